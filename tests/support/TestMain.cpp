// How a test program isolates itself before it runs: its own home, XDG folders, session bus and keyring.
#include "support/TestMain.h"

#include "base/Async.h"
#include "base/Background.h"
#include "base/Process.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tandro::test {

namespace {

// Runs a program found on PATH with the given standard input, waits for it and
// returns the first `lines` lines it printed (none: its output is dropped);
// empty when it could not run or failed. Reading stops after those lines: a
// daemon's child may keep the pipe open.
std::string runForOutput(const std::vector<std::string> &argv, const std::string &input, int lines)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return {};
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (lines > 0)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned == 0 && !input.empty())
        (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    std::string output;
    char buffer[512];
    ssize_t n = 0;
    while (spawned == 0 && lines > 0 && std::count(output.begin(), output.end(), '\n') < lines &&
           (n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return output;
}

pid_t ownBusPid = 0;

void stopOwnBus()
{
    // The keyring daemon leaves when its bus goes away.
    if (ownBusPid > 0)
        kill(ownBusPid, SIGTERM);
}

// The session bus is how the keychain reaches a Secret Service. scripts/test
// runs every test on a private bus with a keyring of its own and names that
// bus in TANDRO_TEST_SESSION_BUS. Run any other way (from a desktop session,
// say), a test never reaches the session's own bus and keyring: it starts a
// bus and an unlocked keyring of its own for its lifetime, or, where that
// cannot be done, points at no bus at all (the Secret Service tests skip).
void isolateSessionBus(const QString &base)
{
    const QByteArray current = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!current.isEmpty() && current == qgetenv("TANDRO_TEST_SESSION_BUS"))
        return;
    const QString socket = base + QStringLiteral("/runtime/bus");
    const std::string printed =
        runForOutput({"dbus-daemon", "--session", "--fork", "--nosyslog", "--print-address=1", "--print-pid=1",
                      "--address=unix:path=" + socket.toStdString()},
                     {}, 2);
    const QStringList lines = QString::fromStdString(printed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    bool pidRead = false;
    const pid_t pid = lines.size() == 2 ? static_cast<pid_t>(lines[1].trimmed().toInt(&pidRead)) : 0;
    if (!pidRead || pid <= 0) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + base + QStringLiteral("/no-bus")).toUtf8());
        qputenv("TANDRO_TEST_SESSION_BUS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        return;
    }
    ownBusPid = pid;
    std::atexit(stopOwnBus);
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().toUtf8());
    // Children (the program under test, peers) keep this bus too.
    qputenv("TANDRO_TEST_SESSION_BUS", lines[0].trimmed().toUtf8());
    // The keyring lives in this test's own data folder; the line feed is its
    // empty password, which creates and unlocks it.
    runForOutput({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "\n", 0);
}

} // namespace

QString isolateEnvironment()
{
    // TANDRO_TEST_ROOT keeps every test's folders after it ends (under that
    // folder), so scripts/test can sweep what the tests wrote for secrets.
    const QString keepUnder = qEnvironmentVariable("TANDRO_TEST_ROOT");
    static QTemporaryDir root((keepUnder.isEmpty() ? QDir::tempPath() : keepUnder) + QStringLiteral("/tandro-test-XXXXXX"));
    if (!keepUnder.isEmpty())
        root.setAutoRemove(false);
    const QString base = root.path();
    const auto point = [&](const char *name, const QString &sub) {
        const QString path = base + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    };
    point("HOME", QStringLiteral("home"));
    point("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    point("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    point("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    point("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    point("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    point("TMPDIR", QStringLiteral("tmp"));
    qputenv("XDG_DATA_DIRS", (base + QStringLiteral("/share")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (base + QStringLiteral("/etc")).toUtf8());
    isolateSessionBus(base);
    return base;
}

int finishTest(int status)
{
    // The limit only bounds a fault: stopped work ends in far less.
    if (finishBackgroundWork(std::chrono::seconds(60)))
        return status;
    std::fprintf(stderr, "FAIL: the test ended with work still in flight:\n");
    for (const QString &label : runningSpawnedTasks())
        std::fprintf(stderr, "  %s\n", qPrintable(label));
    if (const int children = heldChildProcessCount())
        std::fprintf(stderr, "  %d child process(es) not yet ended\n", children);
    if (const int jobs = runningBackgroundWork())
        std::fprintf(stderr, "  %d background job(s) not yet run\n", jobs);
    return status == 0 ? 1 : status;
}

} // namespace tandro::test
