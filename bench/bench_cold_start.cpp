// Cold start: from starting the process to its first painted window (the
// splash, signed out, against the local stand-in backend), beside a bare Qt
// window program built with the same flags, of the same size, that reports
// its first frame at the same moment (once painted and sent to the screen).
// Both run in a home of their own on the display of the benchmark (the
// offscreen platform paints nothing):
// xvfb-run -a build/release/bench/bench_cold_start. Counter "ratio": ours /
// bare; the goal is at most 1.2. Counter "session_ms": from start to the
// session check's first line ("[SESSION]"), the moment the application is at
// work in the window; it must not grow.
#include "standin/StandinBackend.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {

struct StartTimes {
    double firstFrameMs = 0;
    std::optional<double> sessionMs; // the bare window has no session check
};

// Milliseconds from start to the program's "First window painted" line (and,
// for the app, to its first "[SESSION]" line); nullopt when the frame never came.
std::optional<StartTimes> millisecondsToFirstFrame(const QString &program, const QProcessEnvironment &environment,
                                                   bool waitForSession)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray output;
    std::optional<double> elapsed;
    std::optional<double> session;
    while ((!elapsed || (waitForSession && !session)) && timer.elapsed() < 20000) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
        output += process.readAllStandardOutput();
        const double now = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!elapsed && output.contains("First window painted"))
            elapsed = now;
        if (!session && output.contains("[SESSION]"))
            session = now;
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    // The next program starts on a settled machine: the end of this one (the
    // display server tearing down its connection) would otherwise land in
    // the next one's start. The bare window ends at once on the signal, the
    // app through its quit path, so without the pause only the app's start
    // would pay for the other's end.
    QThread::msleep(500);
    if (!elapsed || (waitForSession && !session))
        return std::nullopt;
    return StartTimes{*elapsed, session};
}

void BM_ColdStart(benchmark::State &state)
{
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    environment.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    environment.insert("XDG_RUNTIME_DIR", runtime);
    if (!environment.contains("DISPLAY") && !environment.contains("WAYLAND_DISPLAY")) {
        state.SkipWithError("needs a display: run it under xvfb-run -a");
        return;
    }
    // No session bus: the keychain answers "nothing stored" at once, for both.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));

    // The app's backend is the stand-in, as scripts/run sets it up.
    tandro::standin::StandinBackend backend({});
    {
        QSettings preferences(home.filePath(".config/Tandro/Tandro.ini"), QSettings::IniFormat);
        preferences.setValue("backendBaseURL", backend.url());
    }

    double ours = 0;
    double bare = 0;
    double session = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::optional<StartTimes> baseline = millisecondsToFirstFrame(TANDRO_BARE_WINDOW_BINARY, environment, false);
        const std::optional<StartTimes> app = millisecondsToFirstFrame(TANDRO_APP_BINARY, environment, true);
        if (!baseline || !app) {
            state.SkipWithError(baseline ? "the app never painted its first window or never checked the session"
                                         : "the bare window never painted its first window");
            return;
        }
        bare += baseline->firstFrameMs;
        ours += app->firstFrameMs;
        session += *app->sessionMs;
        ++runs;
        state.SetIterationTime(app->firstFrameMs / 1000.0);
    }
    state.counters["app_ms"] = ours / runs;
    state.counters["bare_ms"] = bare / runs;
    state.counters["session_ms"] = session / runs;
    state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_ColdStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
