// Tests of the store file's container: a private new file, schema versions, foreign files, a full disk.
#include "platform/sqlite/ModelContainer.h"

#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QFile>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>

using namespace tandro;

namespace {

// The table is the same for each version, so files made with different numbers differ in nothing
// but the version they carry.
StoreSchema schema(int version)
{
    return {version, {R"(CREATE TABLE "Thing" ("id" TEXT NOT NULL UNIQUE) STRICT)"}};
}

// The mask drops the file type and keeps the permission bits. The -1 for a failed stat() equals no
// mode, so a missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// A file that cannot be opened gives an empty array. Two such failures would compare equal, so a
// caller has to check that the first hash is not empty.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// The folder is shared by all the tests here, so each uses file names of its own.
class TestModelContainer : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;

private Q_SLOTS:
    void newFileIsPrivateAndCarriesTheSchemaVersion()
    {
        const QString path = m_dir.filePath("new.store");
        {
            ModelContainer c(path, schema(10000));
            // foreign_keys belongs to a connection and is not stored in the file, so these
            // questions go through the container's own database.
            QCOMPARE(c.database().execAndGet("PRAGMA user_version").getInt(), 10000);
            QVERIFY(c.database().tableExists("Thing"));
            QCOMPARE(c.database().execAndGet("PRAGMA foreign_keys").getInt(), 1);
            // The journal files of a write are as private as the store.
            c.database().exec(R"(INSERT INTO "Thing" VALUES ('x'))");
            // This is asked while the container is open, since SQLite removes the log when the
            // last connection closes cleanly.
            QCOMPARE(modeOf(path + "-wal"), 0600);
        }
        QCOMPARE(modeOf(path), 0600);
    }

    void reopeningTheSameVersionChangesNothing()
    {
        const QString path = m_dir.filePath("same.store");
        { ModelContainer c(path, schema(10000)); }
        // The container is closed by now, so the hash covers a settled file and not one with
        // changes still in its log.
        const QByteArray before = fileHash(path);
        QVERIFY(!before.isEmpty());
        { ModelContainer c(path, schema(10000)); }
        QCOMPARE(fileHash(path), before);
    }

    void filesThatAreNotThisStoreDoNotOpen_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("expected");
        // The number packs three parts, as major * 10000 + minor * 100 + patch: 20000 reads as
        // 2.0.0 and 5001 as 0.50.1.
        QTest::newRow("made by a newer version")
            << QByteArray("version 20000") << "made by a newer version of Tandro, which this one cannot read (made by "
                                               "Tandro 2.0.0; this is 1.0.0)";
        QTest::newRow("made by an older version without a way forward")
            << QByteArray("version 5001") << "made by Tandro 0.50.1, which this version (1.0.0) cannot bring forward";
        QTest::newRow("tables without a version") << QByteArray("foreign table") << "no known schema version";
        QTest::newRow("not a database") << QByteArray("text") << "not a database";
        QTest::newRow("a folder") << QByteArray("folder") << "is a folder";
    }

    void filesThatAreNotThisStoreDoNotOpen()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        if (setup.startsWith("version ")) {
            // A new file accepts any version. The container closes at the end of this branch,
            // before the file is opened again as version 10000.
            ModelContainer c(path, schema(setup.mid(8).toInt()));
        } else if (setup == "foreign table") {
            // Made with plain SQLite, the file has a table but keeps the default user_version of
            // 0.
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE other (x)");
        } else if (setup == "text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        try {
            ModelContainer c(path, schema(10000));
            QFAIL("opened");
        } catch (const StoreError &e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
    }

    // A store that cannot take the copied rows (its disk full) ends the copy
    // at its first refusal with the reason, instead of trying every row left,
    // and keeps nothing of it.
    void copyingIntoAStoreThatCannotGrowFailsAtOnce()
    {
        const QString from = m_dir.filePath("copy-from.store");
        {
            ModelContainer source(from, schema(10000));
            // One transaction around the 2000 inserts avoids a commit for each.
            source.database().exec("BEGIN");
            SQLite::Statement insert(source.database(), R"(INSERT INTO "Thing" VALUES (?))");
            for (int i = 0; i < 2000; ++i) {
                // The row number makes each value unique, as the column demands. The values take
                // 120 to 300 bytes, about 533 KB together, far more than four pages can hold.
                insert.bind(1, QStringLiteral("%1 ").arg(i).repeated(60).toStdString());
                insert.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                insert.reset();
            }
            source.database().exec("COMMIT");
        }
        ModelContainer target(m_dir.filePath("copy-to.store"), schema(10000));
        const int pages = target.database().execAndGet("PRAGMA page_count").getInt();
        // The limit plays the full disk: SQLite reports the same "full" error when it is reached.
        // It applies to this connection only, so it is set on the one that does the copying.
        target.database().exec("PRAGMA max_page_count = " + std::to_string(pages + 4));
        try {
            target.copyReadableRowsFrom(from);
            QFAIL("the copy went through");
        } catch (const StoreError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("full")), qPrintable(e.message()));
        }
        // Some rows fit into the four spare pages before the refusal, so a count of 0 shows that
        // they were rolled back.
        QCOMPARE(target.database().execAndGet(R"(SELECT count(*) FROM "Thing")").getInt(), 0);
        // The store is as usable as before.
        target.database().exec(R"(INSERT INTO "Thing" VALUES ('after'))");
    }
};

TANDRO_TEST_MAIN(TestModelContainer)
#include "tst_model_container.moc"
