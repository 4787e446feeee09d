#include "platform/sqlite/ModelContainer.h"

#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QFile>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

#include <sys/stat.h>

using namespace tandro;

namespace {

StoreSchema schema(int version)
{
    return {version, {R"(CREATE TABLE "Thing" ("id" TEXT NOT NULL UNIQUE) STRICT)"}};
}

int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestModelContainer : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;

private Q_SLOTS:
    void newFileIsPrivateAndCarriesTheSchemaVersion()
    {
        const QString path = m_dir.filePath("new.store");
        {
            ModelContainer c(path, schema(10000));
            QCOMPARE(c.database().execAndGet("PRAGMA user_version").getInt(), 10000);
            QVERIFY(c.database().tableExists("Thing"));
            QCOMPARE(c.database().execAndGet("PRAGMA foreign_keys").getInt(), 1);
            // The journal files of a write are as private as the store.
            c.database().exec(R"(INSERT INTO "Thing" VALUES ('x'))");
            QCOMPARE(modeOf(path + "-wal"), 0600);
        }
        QCOMPARE(modeOf(path), 0600);
    }

    void reopeningTheSameVersionChangesNothing()
    {
        const QString path = m_dir.filePath("same.store");
        { ModelContainer c(path, schema(10000)); }
        const QByteArray before = fileHash(path);
        QVERIFY(!before.isEmpty());
        { ModelContainer c(path, schema(10000)); }
        QCOMPARE(fileHash(path), before);
    }

    void filesThatAreNotThisStoreDoNotOpen_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("other version") << QByteArray("version 20000") << "schema version 20000";
        QTest::newRow("tables without a version") << QByteArray("foreign table") << "no known schema version";
        QTest::newRow("not a database") << QByteArray("text") << "not a database";
        QTest::newRow("a folder") << QByteArray("folder") << "is a folder";
    }

    void filesThatAreNotThisStoreDoNotOpen()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        if (setup == "version 20000") {
            ModelContainer c(path, schema(20000));
        } else if (setup == "foreign table") {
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
};

TANDRO_TEST_MAIN(TestModelContainer)
#include "tst_model_container.moc"
