// Tests of carrying a file's user attributes to another open file, whatever the size of their values.
#include "base/FileIdentity.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tandro;

// Puts two user attributes on one new file, calls copyFileAttributes() with both open descriptors,
// and reads the attributes back from the second file. The table varies the name and size of one
// attribute, while "user.kept" is set in every row to show that more than one is carried over.
class TestFileIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copiesUserAttributes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("size");
        // An empty value is not a missing attribute: fgetxattr() returns 0 for the first and -1
        // for the second.
        QTest::newRow("empty value") << QByteArray("user.empty") << 0;
        QTest::newRow("one byte") << QByteArray("user.one") << 1;
        QTest::newRow("two bytes") << QByteArray("user.two") << 2;
        QTest::newRow("a thousand bytes") << QByteArray("user.long") << 1000;
    }
    void copiesUserAttributes()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, size);
        test::TestFolder folder;
        const QByteArray from = QFile::encodeName(folder.filePath(QStringLiteral("from")));
        const QByteArray to = QFile::encodeName(folder.filePath(QStringLiteral("to")));
        const int in = ::open(from.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int out = ::open(to.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Set up before the first check, because QVERIFY and QSKIP can leave the function early
        // and both descriptors must still be closed.
        const auto close = qScopeGuard([&] {
            ::close(in);
            ::close(out);
        });
        QVERIFY(in >= 0 && out >= 0);
        const QByteArray value(size, 'v');
        // This write doubles as a probe: where it fails, the row is skipped, so it has to come
        // before the attribute under test.
        if (::fsetxattr(in, "user.kept", "k", 1, 0) != 0)
            QSKIP("this file system keeps no user attributes");
        QCOMPARE(::fsetxattr(in, name.constData(), value.constData(), value.size(), 0), 0);

        QCOMPARE(copyFileAttributes(in, out), 0);
        char got[8192];
        QCOMPARE(::fgetxattr(out, "user.kept", got, sizeof got), ssize_t(1));
        const ssize_t n = ::fgetxattr(out, name.constData(), got, sizeof got);
        // The length is compared first, since a failed read gives -1 and QByteArray would take a
        // negative size as "measure up to the terminator".
        QCOMPARE(n, ssize_t(size));
        QCOMPARE(QByteArray(got, int(n)), value);
    }
};

TANDRO_TEST_MAIN(TestFileIdentity)
#include "tst_file_identity.moc"
