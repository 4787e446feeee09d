// Apply and Undo write a file's text, not a new file: other hard links see
// the change, attributes and access lists stay, the owner stays (or the file
// is refused), and a file the process may not change is left as it is.
#include "ApplyDoubles.h"
#include "apply/CodeApplyError.h"
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "store/SwiftDataContainer.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tandro;

namespace {

// Serves as the other owner and the other group in the chown calls, and as the user named in the
// access list.
constexpr uid_t nobody = 65534;

// While it lives, the calling thread holds no right to give files away.
class ChownDropped {
public:
    // Saves the thread's capability sets, then writes them back without CAP_CHOWN. If either
    // system call fails, m_held stays false and the destructor leaves the sets alone.
    ChownDropped()
    {
        // Version 3 of this interface fills two data structs, hence the arrays of two. The pid
        // left at zero means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // The sets are split into 32-bit words, so the division picks the word and the remainder
        // the bit. Only the effective set loses the right: it stays in the permitted set, which is
        // what lets the destructor raise it again.
        reduced[CAP_CHOWN / 32].effective &= ~(1u << (CAP_CHOWN % 32));
        m_held = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~ChownDropped()
    {
        if (m_held)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would write the saved sets back a second time, perhaps while the right should still
    // be dropped.
    ChownDropped(const ChownDropped &) = delete;
    ChownDropped &operator=(const ChownDropped &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_held = false;
};

// An access list granting user `nobody` reading, in the kernel's xattr form.
QByteArray accessList()
{
    // The fields take 2 + 2 + 4 bytes with no padding, so the array can be copied out byte for
    // byte.
    struct Entry {
        quint16 tag;
        quint16 perm;
        quint32 id;
    };
    const quint32 version = 2;
    // Five entries of 8 bytes follow the 4-byte version, 44 bytes in all. Only the entry for
    // `nobody` carries an id; the others hold ~0u there.
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, nobody}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 4, ~0u}};
    QByteArray out(reinterpret_cast<const char *>(&version), sizeof version);
    out.append(reinterpret_cast<const char *>(entries), sizeof entries);
    return out;
}

// An absent attribute, a failed read and a value longer than 256 bytes all come back as nullopt.
std::optional<QByteArray> attributeOf(const QString &path, const char *name)
{
    char value[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return QByteArray(value, n);
}

struct stat fileStatus(const QString &path)
{
    // Zeroed first because the result of stat is not checked: a file that vanished then differs
    // from the recorded status.
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// The marker equals neither "old\n" nor "new\n", so a file that cannot be opened fails the content
// checks.
QByteArray heldBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Each row takes one file through a checkpoint, an apply and a restore. Contents are compared
// after both steps, and owner, mode and attributes are compared with the status recorded just
// before.
class FileIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `kind` names what the file has; `preparedAfterApply` gives it that only
    // once the change is written (so Undo meets it); `refusal` is the error
    // the step that meets it gives ("" when the file is written).
    void applyAndUndoKeepTheFile_data()
    {
        // The test matches `kind` by its beginning and its end, so a new name must fit those
        // checks: "read-only hard link" gets both the link and the chmod, and "foreign, no chown"
        // both the new owner and the dropped right.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("preparedAfterApply");
        QTest::addColumn<QString>("refusal");
        const QString readOnly = QStringLiteral("f.txt is read-only; nothing was changed");
        QTest::newRow("hard link") << QStringLiteral("hard link") << false << QString();
        QTest::newRow("user attribute") << QStringLiteral("user attribute") << false << QString();
        QTest::newRow("access list") << QStringLiteral("access list") << false << QString();
        QTest::newRow("read-only") << QStringLiteral("read-only") << false << readOnly;
        QTest::newRow("read-only after the apply") << QStringLiteral("read-only") << true << readOnly;
        QTest::newRow("read-only hard link") << QStringLiteral("read-only hard link") << false << readOnly;
        QTest::newRow("another user's, given back") << QStringLiteral("foreign") << false << QString();
        QTest::newRow("another user's, no right to give it") << QStringLiteral("foreign, no chown") << false
                                                             << readOnly;
        QTest::newRow("a group the process may not give") << QStringLiteral("group, no chown") << false << QString();
    }

    void applyAndUndoKeepTheFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, preparedAfterApply);
        QFETCH(QString, refusal);
        const bool needsRoot = kind.startsWith(u"foreign") || kind.startsWith(u"group");
        if (needsRoot && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");

        tandro::test::TestFolder dir;
        const QString project = dir.filePath(QStringLiteral("p"));
        const QString path = project + QStringLiteral("/f.txt");
        const QString twin = project + QStringLiteral("/twin.txt");
        test::writeFixtureFile(path, "old\n");
        // Sets 0644 explicitly, so the umask has no say in the mode that is compared later.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray name = QFile::encodeName(path);

        // Holds the value read back from the file, not the one written. It stays empty for the
        // other kinds, and sameFile then skips the attribute check.
        std::optional<QByteArray> attributeKept;
        const char *attributeName = kind == u"access list" ? "system.posix_acl_access" : "user.origin";
        // Gives the file what the row names: 0, ENOTSUP when the file system
        // does not keep such attributes, or another errno value.
        const auto prepare = [&]() -> int {
            int done = 0;
            if (kind.endsWith(u"hard link")) {
                done = ::link(name.constData(), QFile::encodeName(twin).constData());
            } else if (kind == u"user attribute" || kind == u"access list") {
                const QByteArray value = kind == u"access list" ? accessList() : QByteArray("kept");
                done = ::setxattr(name.constData(), attributeName, value.constData(), size_t(value.size()), 0);
                attributeKept = attributeOf(path, attributeName);
            } else if (kind.startsWith(u"foreign")) {
                done = ::chown(name.constData(), nobody, nobody);
            } else if (kind.startsWith(u"group")) {
                // Passing the process's own user keeps the owner, so only the group changes.
                done = ::chown(name.constData(), ::geteuid(), nobody);
            }
            return done == 0 ? 0 : errno;
        };
        // The row prepared late needs nothing but the chmod that follows the apply, so prepare is
        // not called for it.
        if (!preparedAfterApply) {
            const int prepared = prepare();
            if (prepared == ENOTSUP)
                QSKIP("this file system does not keep such attributes");
            QVERIFY2(prepared == 0, std::strerror(prepared));
        }
        if (kind.startsWith(u"read-only") && !preparedAfterApply)
            QVERIFY(::chmod(name.constData(), 0444) == 0);
        // Taken after the preparation, so a foreign owner or mode 0444 is part of what must stay.
        const struct stat before = fileStatus(path);

        auto opened = SwiftDataContainer::open(dir.filePath(QStringLiteral("store")));
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        FileCheckpointService checkpoints(opened.container->mainContext());
        // Filled only after prepare has used the right to give the file away. It then covers both
        // the apply and the undo, and every return gives the right back.
        std::optional<ChownDropped> noChown;
        if (kind.endsWith(u"no chown"))
            noChown.emplace();

        // Applied as the chat applies a change set.
        const QUuid changeSet = QUuid::createUuid();
        // The checkpoint must come before the apply, while the file still holds the text that Undo
        // brings back.
        test::runSync(checkpoints.createCheckpoint(changeSet, {QStringLiteral("f.txt")}, project));
        CodeChangeSummary change;
        change.filePath = QStringLiteral("f.txt");
        change.fileName = QStringLiteral("f.txt");
        change.suggestionType = QStringLiteral("edit");
        change.codeSnippet = QStringLiteral("new\n");
        CodeFileApplier applier(project, nullptr, nullptr);
        QString applyError;
        try {
            test::runSync(applier.apply(change));
        } catch (const CodeApplyError &e) {
            applyError = e.message();
        }
        test::runSync(checkpoints.recordApplied(changeSet, project));

        const bool refusedAtApply = !preparedAfterApply && !refusal.isEmpty();
        QCOMPARE(applyError, refusedAtApply ? refusal : QString());
        QCOMPARE(heldBytes(path), QByteArray(refusedAtApply ? "old\n" : "new\n"));
        const auto sameFile = [&](const char *step) {
            const struct stat now = fileStatus(path);
            QVERIFY2(now.st_uid == before.st_uid && now.st_gid == before.st_gid, step);
            QVERIFY2((now.st_mode & 07777) == (before.st_mode & 07777), step);
            // The inode is compared just for these kinds; the other rows check owner, mode and
            // attributes but not that the file is the same one.
            if (kind.endsWith(u"hard link") || kind.startsWith(u"group")) {
                QVERIFY2(now.st_ino == before.st_ino, step);
                if (kind.endsWith(u"hard link"))
                    QCOMPARE(heldBytes(twin), heldBytes(path));
            }
            if (attributeKept)
                QCOMPARE(attributeOf(path, attributeName), attributeKept);
        };
        sameFile("after the apply");
        // A failed check inside the lambda returns from the lambda alone, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;

        if (preparedAfterApply)
            QVERIFY(::chmod(name.constData(), 0444) == 0);
        const CheckpointRestore undone = test::runSync(checkpoints.restoreCheckpoint(changeSet, project));
        if (preparedAfterApply) {
            QCOMPARE(undone.failedFiles.size(), 1);
            // Compared by its ending, since the entry may have more text in front of the reason.
            QVERIFY2(undone.failedFiles.first().endsWith(refusal), qPrintable(undone.failedFiles.first()));
            QCOMPARE(heldBytes(path), QByteArray("new\n"));
            return;
        }
        // A file the apply left as it was is left alone by Undo too.
        QVERIFY2(undone.succeeded(), qPrintable(undone.failedFiles.join(u'\n')));
        QCOMPARE(heldBytes(path), QByteArray("old\n"));
        sameFile("after the undo");
        // Hidden files are counted too, so a temporary file left in the project by either step
        // fails the row.
        QCOMPARE(QDir(project).entryList(QDir::Files | QDir::Hidden).size(), kind.endsWith(u"hard link") ? 2 : 1);
    }
};

TANDRO_TEST_MAIN(FileIdentityTest)
#include "tst_file_identity.moc"
