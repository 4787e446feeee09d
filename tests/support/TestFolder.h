// A temporary folder for a test, kept under the test root so the secrets sweep reads what it wrote.
#pragma once

// A temporary folder for a test. Under scripts/test (TANDRO_TEST_ROOT set) it
// lies below that root and is kept when the test ends, so the secrets sweep
// reads every file the test wrote there; otherwise it is removed like any
// QTemporaryDir. Tests make their folders with this, never a bare
// QTemporaryDir.

#include <QDir>
#include <QTemporaryDir>

namespace tandro::test {

// Where test folders go: the temporary folder (the test's own, below the root,
// once isolateEnvironment ran), or the root itself when that one lies outside.
inline QString testFolderTemplate()
{
    const QString keepUnder = qEnvironmentVariable("TANDRO_TEST_ROOT");
    QString base = QDir::tempPath();
    if (!keepUnder.isEmpty()) {
        const QString root = QDir(keepUnder).canonicalPath();
        const QString temp = QDir(base).canonicalPath();
        if (root.isEmpty() || !temp.startsWith(root + QLatin1Char('/')))
            base = keepUnder;
    }
    return base + QStringLiteral("/test-XXXXXX");
}

class TestFolder : public QTemporaryDir {
public:
    TestFolder()
        : QTemporaryDir(testFolderTemplate())
    {
        if (!qEnvironmentVariableIsEmpty("TANDRO_TEST_ROOT"))
            setAutoRemove(false);
    }
};

} // namespace tandro::test
