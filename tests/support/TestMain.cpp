#include "support/TestMain.h"

#include "base/Async.h"
#include "base/Process.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace tandro::test {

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
    return status == 0 ? 1 : status;
}

} // namespace tandro::test
