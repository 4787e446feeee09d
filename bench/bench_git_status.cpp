// The commit dialog's listing of a repository with 10,000 changed files
// (7,000 modified in the working tree, 1,500 staged, 1,500 untracked, in a
// repository of 12,000): the git service's status, both numstats and the
// untracked line counts, parsed into changes and counts, beside the same
// three git commands run bare (blocking, output not parsed) in the same run.
// `ratio` is the service's time over the bare commands' time.
#include "apply/GitService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

using namespace tandro;

namespace {

constexpr int trackedCount = 12000;
constexpr int modifiedCount = 7000;
constexpr int stagedCount = 1500;
constexpr int untrackedCount = 1500;

QByteArray runGit(const QString &folder, const QStringList &arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("/usr/bin/git"), arguments);
    git.closeWriteChannel();
    if (!git.waitForFinished(600000) || git.exitCode() != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(u' ')), git.readAllStandardError().constData());
    return git.readAllStandardOutput();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

QByteArray body(int i, int variant)
{
    QByteArray out;
    for (int line = 0; line < 20; ++line)
        out += "let value" + QByteArray::number(line) + " = " + QByteArray::number(i * 31 + line * variant) + "\n";
    return out;
}

const QString &repository()
{
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString path = dir.path();
        for (int folder = 0; folder < 100; ++folder)
            QDir(path).mkpath(QStringLiteral("Sources/Module %1").arg(folder));
        const auto file = [&path](int i) {
            return QStringLiteral("%1/Sources/Module %2/File %3.swift").arg(path).arg(i % 100).arg(i);
        };
        for (int i = 0; i < trackedCount; ++i)
            writeFile(file(i), body(i, 1));
        runGit(path, {QStringLiteral("init"), QStringLiteral("-q")});
        runGit(path, {QStringLiteral("add"), QStringLiteral("-A")});
        runGit(path, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                      QStringLiteral("user.email=bench@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                      QStringLiteral("-m"), QStringLiteral("initial")});
        for (int i = 0; i < modifiedCount + stagedCount; ++i)
            writeFile(file(i), body(i, 2));
        QStringList stage{QStringLiteral("add"), QStringLiteral("--")};
        for (int i = modifiedCount; i < modifiedCount + stagedCount; ++i)
            stage << QDir(path).relativeFilePath(file(i));
        runGit(path, stage);
        for (int i = 0; i < untrackedCount; ++i)
            writeFile(QStringLiteral("%1/Sources/Module %2/New %3.swift").arg(path).arg(i % 100).arg(i), body(i, 3));
        return path;
    }();
    return root;
}

struct Listing {
    QList<GitFileChange> changes;
    GitLineCounts counts;
};

QCoro::Task<Listing> listChanges(QString folder)
{
    GitService git;
    Listing listing;
    listing.changes = GitService::parseStatusOutput(co_await git.executeGitCommand(GitService::statusArguments(), folder));
    listing.counts = co_await git.addLineCounts(folder, listing.changes);
    co_return listing;
}

// Waits in a blocking event loop: a loop that polls would take a processor
// from git while it runs.
QCoro::Task<void> collect(QString folder, std::optional<Listing> *out, QEventLoop *loop, bool *done)
{
    try {
        *out = co_await listChanges(std::move(folder));
    } catch (const std::exception &e) {
        qWarning("listing failed: %s", e.what());
    }
    *done = true;
    loop->quit();
}

std::optional<Listing> listChangesBlocking(const QString &folder)
{
    std::optional<Listing> listing;
    QEventLoop loop;
    bool done = false;
    auto task = collect(folder, &listing, &loop, &done);
    if (!done)
        loop.exec();
    return listing;
}

void bareCommands(const QString &folder)
{
    const QStringList status{QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z")};
    const QStringList unstaged{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z")};
    const QStringList staged{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--numstat"),
                             QStringLiteral("-z")};
    for (const QStringList &arguments : {status, unstaged, staged}) {
        QByteArray out = runGit(folder, arguments);
        benchmark::DoNotOptimize(out);
    }
}

void BM_GitServiceListing(benchmark::State &state)
{
    const QString &folder = repository();
    bareCommands(folder); // warm the file system caches and git's index for both
    double serviceSeconds = 0;
    double bareSeconds = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        // Alternating which goes first keeps caches and git's index refresh
        // from favouring either side.
        QElapsedTimer timer;
        const auto runBare = [&] {
            timer.restart();
            bareCommands(folder);
            bareSeconds += double(timer.nsecsElapsed()) / 1e9;
        };
        if (bareFirst)
            runBare();
        timer.restart();
        const std::optional<Listing> listing = listChangesBlocking(folder);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!bareFirst)
            runBare();
        bareFirst = !bareFirst;
        serviceSeconds += seconds;
        state.SetIterationTime(seconds);
        if (!listing || listing->changes.size() != modifiedCount + stagedCount + untrackedCount ||
            listing->counts.size() != modifiedCount + stagedCount + untrackedCount) {
            state.SkipWithError("unexpected listing");
            return;
        }
    }
    state.counters["files"] = double(modifiedCount + stagedCount + untrackedCount);
    state.counters["bare_ms"] = bareSeconds * 1000 / double(state.iterations());
    state.counters["ratio"] = serviceSeconds / bareSeconds;
}

} // namespace

BENCHMARK(BM_GitServiceListing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char *argv[])
{
    // Never the user's git configuration.
    qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
