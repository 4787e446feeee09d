// Tests of file changes under a project root: lookups, private replacements, swaps, git folders, link limits.
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include "support/TestFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace project_root_test {

using namespace tandro;
using namespace Qt::StringLiterals;

namespace {

bool writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray readFd(int fd)
{
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
    return n < 0 ? QByteArray() : bytes.left(n);
}

// Both lookups: the kernel's (openat2) and the layer's own walk.
void addLookups()
{
    QTest::addColumn<bool>("walkOnly");
    if (ProjectRoot::kernelHasOpenat2())
        QTest::newRow("openat2") << false;
    QTest::newRow("walk") << true;
}

} // namespace

// Under a temporary folder T:
//   T/outside/secret.txt
//   T/app/                     the project
//   T/app/Sources/Main.swift
//   T/app/Sources/Lib/Util.swift
//   T/app/in -> Sources        relative link inside
//   T/app/abs -> T/app/Sources absolute link inside
//   T/app/out -> ../outside    link leading out
//   T/app/fd -> /proc/self/fd/<n>   a magic link
class ProjectRootTest : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_tmp;
    QString m_base;
    QString m_app;
    QString m_outside;

    void resetProject()
    {
        QDir(m_base).removeRecursively();
        QVERIFY(QDir().mkpath(m_app + u"/Sources/Lib"_s));
        QVERIFY(QDir().mkpath(m_outside));
        QVERIFY(writeText(m_outside + u"/secret.txt"_s, "outside secret\n"));
        QVERIFY(writeText(m_outside + u"/Main.swift"_s, "outside main\n"));
        QVERIFY(writeText(m_app + u"/Sources/Main.swift"_s, "let main = 1\n"));
        QVERIFY(writeText(m_app + u"/Sources/Lib/Util.swift"_s, "let util = 1\n"));
        QVERIFY(QFile::link(u"Sources"_s, m_app + u"/in"_s));
        QVERIFY(QFile::link(m_app + u"/Sources"_s, m_app + u"/abs"_s));
        QVERIFY(QFile::link(u"../outside"_s, m_app + u"/out"_s));
        QVERIFY(QFile::link(u"/proc/self/fd/0"_s, m_app + u"/fd"_s));
    }

    // What the outside folder holds, to show that nothing there changed.
    QStringList outsideState() const
    {
        QStringList state;
        for (const QString &name : QDir(m_outside).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            state << name + u'=' + QString::fromUtf8(readText(m_outside + u'/' + name));
        return state;
    }

    // At the hook, Sources becomes a link to the outside folder (the real one
    // moves aside within the project).
    void swapSourcesAtHook(const char *wanted)
    {
        ProjectRoot::setStepHookForTesting([this, wanted](const char *step, const QString &) {
            if (qstrcmp(step, wanted) != 0 || QFileInfo(m_app + u"/Sources"_s).isSymLink())
                return;
            QDir(m_app).rename(u"Sources"_s, u"Sources.moved"_s);
            QFile::link(m_outside, m_app + u"/Sources"_s);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_base = QDir(m_tmp.path()).canonicalPath() + u"/t"_s;
        m_app = m_base + u"/app"_s;
        m_outside = m_base + u"/outside"_s;
    }

    void init()
    {
        resetProject();
    }

    void cleanup()
    {
        ProjectRoot::setStepHookForTesting({});
        ProjectRoot::setWalkOnlyForTesting(false);
    }

    // A file that is replaced is written into a new one that only its owner
    // (the replaced file's) may read until it is complete: the folder is
    // open to others, and the text may be a secret. Only then does it take
    // the mode it keeps: the old file's, or a new file's usual one.
    void aReplacementIsPrivateUntilItIsComplete_data()
    {
        QTest::addColumn<int>("existingMode");
        QTest::addColumn<bool>("othersOwn");
        QTest::addColumn<int>("finalMode");
        const mode_t mask = ::umask(022);
        ::umask(mask);
        QTest::newRow("a secret (0600)") << 0600 << false << 0600;
        QTest::newRow("a shared file (0644)") << 0644 << false << 0644;
        QTest::newRow("the group's (0660)") << 0660 << false << 0660;
        QTest::newRow("a new file") << -1 << false << int(0666 & ~mask);
        if (::geteuid() == 0)
            QTest::newRow("another user's secret (0600)") << 0600 << true << 0600;
    }
    void aReplacementIsPrivateUntilItIsComplete()
    {
        QFETCH(int, existingMode);
        QFETCH(bool, othersOwn);
        QFETCH(int, finalMode);
        const QString folder = m_app + u"/Sources"_s;
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        const QString path = folder + u"/secrets.env"_s;
        const QByteArray file = QFile::encodeName(path);
        uid_t owner = ::geteuid();
        if (existingMode >= 0) {
            QVERIFY(writeText(path, "OLD=1\n"));
            QVERIFY(::chmod(file.constData(), mode_t(existingMode)) == 0);
            if (othersOwn) {
                owner = 65534;
                QVERIFY(::chown(file.constData(), owner, owner) == 0);
            }
        }
        // The replacement as it is once made, and once written.
        QList<struct stat> seen;
        ProjectRoot::setStepHookForTesting([&](const char *step, const QString &) {
            if (qstrcmp(step, "made") != 0 && qstrcmp(step, "written") != 0)
                return;
            for (const QString &name : QDir(folder).entryList({u".secrets.env.*"_s}, QDir::Files | QDir::Hidden)) {
                struct stat status {};
                if (::lstat(QFile::encodeName(folder + u'/' + name).constData(), &status) == 0)
                    seen.append(status);
            }
        });
        const auto root = ProjectRoot::open(m_app);
        QVERIFY(root);
        QCOMPARE(root->writeFile(u"Sources/secrets.env"_s, "TOKEN=new\n"), 0);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.first().st_mode & 07777, mode_t(0600));
        QCOMPARE(seen.last().st_mode & 07777, mode_t(0600));
        QCOMPARE(seen.last().st_uid, owner);
        struct stat done {};
        QVERIFY(::lstat(file.constData(), &done) == 0);
        QCOMPARE(int(done.st_mode & 07777), finalMode);
        QCOMPARE(done.st_uid, owner);
        QCOMPARE(readText(path), QByteArray("TOKEN=new\n"));
    }

    void lookups_data()
    {
        addLookups();
    }
    // Paths that stay inside are opened; every way out is refused.
    void lookups()
    {
        QFETCH(bool, walkOnly);
        ProjectRoot::setWalkOnlyForTesting(walkOnly);
        const auto root = ProjectRoot::open(m_app + u"/"_s);
        QVERIFY(root);
        QCOMPARE(root->physicalPath(), m_app);

        const struct {
            QString path;
            QByteArray expected; // empty: refused
        } cases[] = {
            {u"Sources/Main.swift"_s, "let main = 1\n"},
            {u"Sources//Lib/../Main.swift"_s, "let main = 1\n"},
            {u"in/Lib/Util.swift"_s, "let util = 1\n"},
            {u"abs/Lib/Util.swift"_s, "let util = 1\n"},
            {m_app + u"/Sources/Main.swift"_s, "let main = 1\n"},
            {u"out/secret.txt"_s, {}},
            {u"../outside/secret.txt"_s, {}},
            {u"in/../../outside/secret.txt"_s, {}},
            {m_outside + u"/secret.txt"_s, {}},
            {u"/proc/self/cwd/secret.txt"_s, {}},
            {u"fd"_s, {}},
            {u"out/../app/Sources/Main.swift"_s, {}}, // ".." from where the link led
        };
        for (const auto &c : cases) {
            ProjectFd fd = root->openFile(c.path, O_RDONLY | O_NONBLOCK);
            if (c.expected.isEmpty()) {
                QVERIFY2(!fd.isValid(), qPrintable(c.path));
                QVERIFY2(fd.error == EXDEV || fd.error == ELOOP, qPrintable(c.path + u": "_s + ProjectRoot::describe(fd.error)));
            } else {
                QVERIFY2(fd.isValid(), qPrintable(c.path + u": "_s + ProjectRoot::describe(fd.error)));
                QCOMPARE(readFd(fd.fd.get()), c.expected);
            }
        }
        QCOMPARE(root->openFile(u"Sources/none.swift"_s, O_RDONLY).error, ENOENT);
        QCOMPARE(root->openFile(u"Sources/Main.swift/x"_s, O_RDONLY).error, ENOTDIR);
        QCOMPARE(root->openFile(u"Sources/a\0b"_s, O_RDONLY).error, EINVAL);
        QCOMPARE(root->status(u"out"_s, false)->st_mode & S_IFMT, mode_t(S_IFLNK));
        QVERIFY(!root->status(u"out"_s, true));
        QVERIFY(S_ISDIR(root->status(u"."_s, true)->st_mode));
    }

    void changes_data()
    {
        addLookups();
    }
    // Writes, folders and removals stay inside; a link is removed, never
    // what it leads to, and a folder is never removed.
    void changes()
    {
        QFETCH(bool, walkOnly);
        ProjectRoot::setWalkOnlyForTesting(walkOnly);
        const auto root = ProjectRoot::open(m_app);
        QVERIFY(root);
        const QStringList before = outsideState();

        QCOMPARE(root->writeFile(u"New/Deep/File.swift"_s, "new\n"), 0);
        QCOMPARE(readText(m_app + u"/New/Deep/File.swift"_s), "new\n");
        QVERIFY(::chmod(QFile::encodeName(m_app + u"/Sources/Main.swift"_s).constData(), 0750) == 0);
        QCOMPARE(root->writeFile(u"in/Main.swift"_s, "replaced\n"), 0);
        QCOMPARE(readText(m_app + u"/Sources/Main.swift"_s), "replaced\n");
        QCOMPARE(QFileInfo(m_app + u"/Sources/Main.swift"_s).permissions() & QFile::ExeOwner, QFile::ExeOwner);
        QVERIFY(QFileInfo(m_app + u"/in"_s).isSymLink());
        QCOMPARE(root->writeFile(u"Sources"_s, "x"), EISDIR);
        QCOMPARE(root->makeFolders(u"Made/Here"_s), 0);
        QCOMPARE(root->makeFolders(u"Made/Here"_s), 0);
        QVERIFY(QFileInfo(m_app + u"/Made/Here"_s).isDir());

        QCOMPARE(root->writeFile(u"out/secret.txt"_s, "stolen"), EXDEV);
        QCOMPARE(root->writeFile(u"out/new.txt"_s, "stolen"), EXDEV);
        QCOMPARE(root->writeFile(u"../outside/new.txt"_s, "stolen"), EXDEV);
        QCOMPARE(root->makeFolders(u"out/made"_s), EXDEV);
        QCOMPARE(root->removeFile(u"out/secret.txt"_s), EXDEV);
        QCOMPARE(root->removeFile(u"Sources"_s), EISDIR);
        QCOMPARE(root->removeFile(u"Sources/none"_s), ENOENT);
        QCOMPARE(root->removeFile(u"out"_s), 0); // the link itself
        QVERIFY(!QFileInfo(m_app + u"/out"_s).isSymLink());
        QCOMPARE(outsideState(), before);
        const QStringList hidden = QDir(m_app + u"/Sources"_s).entryList(QDir::Hidden | QDir::Files);
        QVERIFY2(hidden == QStringList{u"Main.swift"_s}, qPrintable(hidden.join(u',')));
    }

    void swapBetweenCheckAndUse_data()
    {
        QTest::addColumn<bool>("walkOnly");
        QTest::addColumn<QString>("operation");
        for (const QString &operation : {u"read"_s, u"create"_s, u"replace"_s, u"remove"_s, u"list"_s, u"folder"_s}) {
            if (ProjectRoot::kernelHasOpenat2())
                QTest::addRow("openat2 %s", qPrintable(operation)) << false << operation;
            QTest::addRow("walk %s", qPrintable(operation)) << true << operation;
        }
    }
    // The path is checked, then the folder on the way becomes a link to the
    // outside before it is used: the use still happens in the folder that
    // was checked (now moved aside) or not at all, never outside.
    void swapBetweenCheckAndUse()
    {
        QFETCH(bool, walkOnly);
        QFETCH(QString, operation);
        ProjectRoot::setWalkOnlyForTesting(walkOnly);
        const auto root = ProjectRoot::open(m_app);
        QVERIFY(root);
        const QStringList before = outsideState();
        QVERIFY(resolveInProject(m_app, u"Sources/Main.swift"_s)); // the caller's check

        if (operation == u"read") {
            swapSourcesAtHook("open");
            ProjectFd fd = root->openFile(u"Sources/Main.swift"_s, O_RDONLY);
            QVERIFY(fd.isValid());
            QCOMPARE(readFd(fd.fd.get()), "let main = 1\n");
        } else if (operation == u"create") {
            swapSourcesAtHook("write");
            QCOMPARE(root->writeFile(u"Sources/New.swift"_s, "new\n"), 0);
            QCOMPARE(readText(m_app + u"/Sources.moved/New.swift"_s), "new\n");
        } else if (operation == u"replace") {
            swapSourcesAtHook("write");
            QCOMPARE(root->writeFile(u"Sources/Main.swift"_s, "replaced\n"), 0);
            QCOMPARE(readText(m_app + u"/Sources.moved/Main.swift"_s), "replaced\n");
        } else if (operation == u"remove") {
            swapSourcesAtHook("remove");
            QCOMPARE(root->removeFile(u"Sources/Main.swift"_s), 0);
            QVERIFY(!QFile::exists(m_app + u"/Sources.moved/Main.swift"_s));
        } else if (operation == u"list") {
            swapSourcesAtHook("list");
            const auto entries = root->list(u"Sources"_s);
            QVERIFY(entries);
            QStringList names;
            for (const ProjectFolderEntry &entry : *entries)
                names << QString::fromStdString(entry.name);
            names.sort();
            QCOMPARE(names, (QStringList{u"Lib"_s, u"Main.swift"_s}));
        } else {
            // The command's working folder: opened, then changed into.
            swapSourcesAtHook("open");
            ProjectFd folder = root->openFolder(u"Sources/Lib"_s);
            QVERIFY(folder.isValid());
            QCOMPARE(::faccessat(folder.fd.get(), "Util.swift", R_OK, 0), 0);
        }
        QVERIFY(QFileInfo(m_app + u"/Sources"_s).isSymLink()); // the swap did happen
        QCOMPARE(outsideState(), before);

        // After the swap the same path leads out and is refused.
        ProjectRoot::setStepHookForTesting({});
        QCOMPARE(root->openFile(u"Sources/Main.swift"_s, O_RDONLY).error, EXDEV);
        QCOMPARE(root->writeFile(u"Sources/New.swift"_s, "x"), EXDEV);
        QCOMPARE(root->removeFile(u"Sources/secret.txt"_s), EXDEV);
        QCOMPARE(outsideState(), before);
    }

    // What a folder holds, names and contents, to show that nothing changed.
    static QStringList treeState(const QString &folder)
    {
        QStringList state;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            state << path + u'=' + (QFileInfo(path).isFile() ? QString::fromUtf8(readText(path)) : QString());
        }
        state.sort();
        return state;
    }

    void gitFoldersAreNeverChanged_data()
    {
        addLookups();
    }
    // A ".git" component, written or reached through a link, ends every
    // change before anything is created; reading stays possible, and names
    // that only look alike are ordinary.
    void gitFoldersAreNeverChanged()
    {
        QFETCH(bool, walkOnly);
        ProjectRoot::setWalkOnlyForTesting(walkOnly);
        QVERIFY(QDir().mkpath(m_app + u"/.git/hooks"_s));
        QVERIFY(writeText(m_app + u"/.git/config"_s, "[core]\n"));
        QVERIFY(QDir().mkpath(m_app + u"/sub/.git"_s));
        QVERIFY(writeText(m_app + u"/sub/.git/config"_s, "[core]\n"));
        QVERIFY(QDir().mkpath(m_app + u"/a"_s));
        QVERIFY(writeText(m_app + u"/a/.git"_s, "gitdir: ../.git\n"));
        QVERIFY(QFile::link(u".git"_s, m_app + u"/meta"_s));
        QVERIFY(QFile::link(m_app + u"/.git/hooks"_s, m_app + u"/hooklink"_s));
        QVERIFY(QFile::link(u"../.git/config"_s, m_app + u"/Sources/config.swift"_s));
        QVERIFY(QFile::link(u"missing/.git/x"_s, m_app + u"/late"_s));
        const auto root = ProjectRoot::open(m_app);
        QVERIFY(root);
        const QStringList gitBefore = treeState(m_app + u"/.git"_s) + treeState(m_app + u"/sub"_s) + treeState(m_app + u"/a"_s);

        const QString refused[] = {u".git/config"_s,        u".git/hooks/pre-commit"_s, u".git/new/deep/x"_s,
                                   u"sub/.git/config"_s,    u"a/.git"_s,                u"x/../.git/config"_s,
                                   u"./.git/config"_s,      m_app + u"/.git/config"_s,  u"meta/config"_s,
                                   u"meta/new/x"_s,         u"hooklink/post-checkout"_s, u"Sources/config.swift"_s,
                                   u"late/y"_s};
        for (const QString &path : refused) {
            QVERIFY2(root->leadsIntoGitFolder(path), qPrintable(path));
            QCOMPARE(root->writeFile(path, "changed\n"), ProjectRoot::gitFolderRefused);
            QCOMPARE(root->makeFolders(path), ProjectRoot::gitFolderRefused);
            // A final link is removed itself, never what it leads to.
            if (!QFileInfo(m_app + u'/' + path).isSymLink())
                QCOMPARE(root->removeFile(path), ProjectRoot::gitFolderRefused);
        }
        QCOMPARE(root->removeFile(u"Sources/config.swift"_s), 0);
        QCOMPARE(treeState(m_app + u"/.git"_s) + treeState(m_app + u"/sub"_s) + treeState(m_app + u"/a"_s), gitBefore);
        QVERIFY(!QFileInfo::exists(m_app + u"/x"_s));
        QVERIFY(!QFileInfo::exists(m_app + u"/missing"_s));
        QCOMPARE(ProjectRoot::describe(ProjectRoot::gitFolderRefused), u"The path leads into a .git folder"_s);
        // Removing the link itself changes nothing inside.
        QCOMPARE(root->removeFile(u"meta"_s), 0);
        QVERIFY(root->openFile(u".git/config"_s, O_RDONLY).isValid());

        for (const QString &path : {u".gitx/ok"_s, u".GIT/config"_s, u"git/config"_s, u"x.git/y"_s, u".git.bak/z"_s}) {
            QVERIFY2(!root->leadsIntoGitFolder(path), qPrintable(path));
            QCOMPARE(root->writeFile(path, "fine\n"), 0);
            QCOMPARE(readText(m_app + u'/' + path), "fine\n");
        }

        // The folder on the way becomes a link into .git after the lookup:
        // the write stays in the folder that was looked up.
        ProjectRoot::setStepHookForTesting([this](const char *step, const QString &) {
            if (qstrcmp(step, "write") != 0 || QFileInfo(m_app + u"/Sources"_s).isSymLink())
                return;
            QDir(m_app).rename(u"Sources"_s, u"Sources.moved"_s);
            QFile::link(u".git"_s, m_app + u"/Sources"_s);
        });
        QCOMPARE(root->writeFile(u"Sources/config"_s, "swapped\n"), 0);
        ProjectRoot::setStepHookForTesting({});
        QCOMPARE(readText(m_app + u"/Sources.moved/config"_s), "swapped\n");
        QCOMPARE(readText(m_app + u"/.git/config"_s), "[core]\n");
        QCOMPARE(root->writeFile(u"Sources/config"_s, "again\n"), ProjectRoot::gitFolderRefused);
    }

    void linkLimits_data()
    {
        addLookups();
    }
    // 40 links resolve, the 41st is refused; a fan-out of links, each naming
    // the next level twice, is refused at once by the layer and by the
    // path check alike.
    void linkLimits()
    {
        QFETCH(bool, walkOnly);
        ProjectRoot::setWalkOnlyForTesting(walkOnly);
        const auto root = ProjectRoot::open(m_app);
        QVERIFY(root);
        QVERIFY(QDir().mkpath(m_app + u"/chain"_s));
        QVERIFY(QFile::link(u"../Sources"_s, m_app + u"/chain/c0"_s));
        for (int i = 1; i <= 41; ++i)
            QVERIFY(QFile::link(u"c%1"_s.arg(i - 1), m_app + u"/chain/c%1"_s.arg(i)));
        QVERIFY(root->openFile(u"chain/c39/Main.swift"_s, O_RDONLY).isValid());
        QCOMPARE(root->openFile(u"chain/c40/Main.swift"_s, O_RDONLY).error, ELOOP);
        QCOMPARE(root->openFile(u"chain/c41"_s, O_RDONLY | O_DIRECTORY).error, ELOOP);

        const int levels = 20;
        QVERIFY(QDir().mkpath(m_app + u"/fan"_s));
        QVERIFY(QFile::link(u"."_s, m_app + u"/fan/l%1"_s.arg(levels)));
        for (int i = levels - 1; i >= 0; --i)
            QVERIFY(QFile::link(u"l%1/l%1"_s.arg(i + 1), m_app + u"/fan/l%1"_s.arg(i)));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(root->openFile(u"fan/l0/x"_s, O_RDONLY).error, ELOOP);
        QCOMPARE(root->writeFile(u"fan/l0/x"_s, "x"), ELOOP);
        QVERIFY(!resolveInProject(m_app, u"fan/l0/x"_s));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // A loop ends the same way.
        QVERIFY(QFile::link(u"loopB"_s, m_app + u"/loopA"_s));
        QVERIFY(QFile::link(u"loopA"_s, m_app + u"/loopB"_s));
        QCOMPARE(root->openFile(u"loopA"_s, O_RDONLY).error, ELOOP);
    }
};

} // namespace project_root_test

TANDRO_TEST_MAIN(project_root_test::ProjectRootTest)
#include "tst_project_root.moc"
