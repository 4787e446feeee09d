// The index file as outside readers see it (the sqlite3 and sha256sum tools),
// its records, and the coordinator's cache and switch.

#include "index/EmbeddingRepository.h"
#include "index/IndexDatabase.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include "support/TestFolder.h"
#include <QTest>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>

using namespace tandro;

namespace index_database_test {
namespace {

// Runs an installed tool to its end, feeding it input, and returns what it printed to standard
// output. A missing tool aborts the whole test program, since no check here could mean anything
// without it.
QString runTool(const QString &name, const QStringList &arguments, const QByteArray &input = {})
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        qFatal("%s is not installed (scripts/setup installs it)", qPrintable(name));
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Tools that read standard input, as sha256sum does here, finish only at its end. Left open,
    // the wait below would run into its 20 seconds.
    process.closeWriteChannel();
    process.waitForFinished(20000);
    // Trimming drops the line break that ends the output, so expected texts are written without
    // it.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The schema as the sqlite3 tool prints it, bookkeeping and SQLite's own
// sequence table left out.
QString expectedSchema()
{
    // One statement to a line, each closed by a semicolon, in the order they were created. The
    // same text therefore serves both as the expected output of schemaOf and as a script the
    // sqlite3 tool can run.
    return QStringLiteral(
        "CREATE TABLE project_metadata (id INTEGER PRIMARY KEY AUTOINCREMENT, project_path TEXT NOT NULL UNIQUE, "
        "project_name TEXT NOT NULL, last_indexed_at DATETIME, total_files INTEGER NOT NULL DEFAULT 0, "
        "created_at DATETIME NOT NULL);\n"
        "CREATE TABLE indexed_files (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL UNIQUE, "
        "file_name TEXT NOT NULL, content TEXT NOT NULL, embedding BLOB NOT NULL, file_size INTEGER NOT NULL, "
        "language TEXT, last_modified_at DATETIME NOT NULL, indexed_at DATETIME NOT NULL);\n"
        "CREATE INDEX idx_file_path ON indexed_files(file_path);\n"
        "CREATE INDEX idx_language ON indexed_files(language);\n"
        "CREATE INDEX idx_indexed_at ON indexed_files(indexed_at);");
}

QString schemaOf(const QString &file)
{
    // SQLite keeps the text of each CREATE statement in sqlite_master, so even a change of spacing
    // or column order shows. The name filter also drops the automatic indexes behind the UNIQUE
    // columns, which have no text of their own, and rowid gives the order of creation.
    return runTool(QStringLiteral("sqlite3"),
                   {file, QStringLiteral("SELECT sql || ';' FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND "
                                         "name <> 'schema_migrations' ORDER BY rowid")});
}

// Makes a record without an id, as one is before its insert. The size of 9 is the length of the
// content, and the three floats encode to 12 bytes. Both dates are the same, so a test that has to
// tell them apart sets one itself.
IndexedFileRecord fileRecord(const QString &path, const QDateTime &indexedAt)
{
    IndexedFileRecord record;
    record.filePath = path;
    record.fileName = path.mid(path.lastIndexOf(u'/') + 1);
    record.content = QStringLiteral("let x = 1");
    record.embeddingData = IndexedFileRecord::encodeVector({1, 2, 3});
    record.fileSize = 9;
    record.language = IndexedFileRecord::detectLanguage(path);
    record.lastModifiedAt = indexedAt;
    record.indexedAt = indexedAt;
    return record;
}

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace

class IndexDatabaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schemaAndBookkeepingAsOutsideToolsSeeThem()
    {
        tandro::test::TestFolder dir;
        // Neither folder exists yet, so opening the database has to create both.
        const QString path = dir.path() + QStringLiteral("/deep/folder/project-x.db");
        {
            // The block ends the database object before the sqlite3 tool looks at the file.
            IndexDatabase database(path);
            QCOMPARE(database.dbQueue().appliedMigrations(), QStringList{QStringLiteral("v1_initial_schema")});
        }
        QCOMPARE(schemaOf(path), expectedSchema());
        QCOMPARE(runTool("sqlite3", {path, "SELECT identifier FROM schema_migrations"}), QString("v1_initial_schema"));
        // Folder and file are the user's alone.
        QCOMPARE(QFileInfo(dir.path() + "/deep/folder").permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        // In Qt's permission flags the hex digits stand for owner, user, group and other. The mask
        // leaves out the owner digit and keeps the rest, so 0x0600 means that the user may read
        // and write while group and others have no access.
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::Permissions(0x0600));

        // Reopening keeps schema and rows; the migration is not applied again.
        runTool("sqlite3", {path, "INSERT INTO project_metadata (project_path, project_name, created_at) "
                                  "VALUES ('/p', 'p', '2024-01-02 03:04:05.006')"});
        {
            IndexDatabase database(path);
            QCOMPARE(database.dbQueue().appliedMigrations().size(), 1);
        }
        QCOMPARE(schemaOf(path), expectedSchema());
        // The row added by the tool is still there, so reopening did not rebuild the table.
        QCOMPARE(runTool("sqlite3", {path, "SELECT count(*) FROM project_metadata"}), QString("1"));
    }

    void fileWrittenWithoutBookkeepingIsNotMigratedTwice()
    {
        tandro::test::TestFolder dir;
        const QString path = dir.path() + QStringLiteral("/old.db");
        // Gives the file all tables but no schema_migrations table. Opening it has to record the
        // first migration as applied and leave the tables as they are; a plain CREATE TABLE for a
        // table that exists is an error in SQLite.
        runTool("sqlite3", {path}, expectedSchema().toUtf8());
        IndexDatabase database(path);
        QCOMPARE(database.dbQueue().appliedMigrations(), QStringList{QStringLiteral("v1_initial_schema")});
        QCOMPARE(schemaOf(path), expectedSchema());
    }

    void recordsRoundTripToTheMillisecond()
    {
        tandro::test::TestFolder dir;
        auto database = std::make_shared<IndexDatabase>(dir.path() + QStringLiteral("/r.db"));
        EmbeddingRepositoryImpl repository(database);
        IndexedFileRecord record = fileRecord("/p/View.swift", at(1'700'000'000'123));
        // Differs from indexedAt by less than a second, so swapped columns or lost milliseconds
        // would break the comparison below.
        record.lastModifiedAt = at(1'700'000'000'999);
        test::runSync(repository.insertFile(record));
        auto stored = test::runSync(repository.getFile("/p/View.swift"));
        QVERIFY(stored && stored->id);
        // The database assigns the id, so it is copied over before the two records are compared as
        // a whole.
        record.id = stored->id;
        QCOMPARE(*stored, record);
        // Dates are stored as UTC text with three decimals: 1,700,000,000 seconds and 123 ms give
        // 22:13:20.123. The vector takes 3 floats of 4 bytes, 12 in all. The tool puts "|" between
        // columns.
        QCOMPARE(runTool("sqlite3", {database->path(), "SELECT indexed_at, length(embedding) FROM indexed_files"}),
                 QString("2023-11-14 22:13:20.123|12"));
        // Another build's date texts and plain numbers read too.
        runTool("sqlite3", {database->path(), "UPDATE indexed_files SET indexed_at = 1700000000.5, "
                                              "last_modified_at = '2024-01-02 03:04:05'"});
        stored = test::runSync(repository.getFile("/p/View.swift"));
        // A plain number is read as seconds since 1970 with a fraction, so .5 becomes 500 ms.
        QCOMPARE(stored->indexedAt, at(1'700'000'000'500));
        // Text without a fraction is read as UTC with zero milliseconds.
        QCOMPARE(stored->lastModifiedAt, at(1'704'164'645'000));
        // Paths are matched with their case, so view.swift is not View.swift.
        QVERIFY(!test::runSync(repository.getFile("/p/view.swift")));
    }

    void constraintsAndMissingRowsLeaveStoredRowsAlone()
    {
        tandro::test::TestFolder dir;
        auto database = std::make_shared<IndexDatabase>(dir.path() + QStringLiteral("/c.db"));
        EmbeddingRepositoryImpl repository(database);
        test::runSync(repository.insertFile(fileRecord("/p/A.swift", at(1000))));
        IndexedFileRecord duplicate = fileRecord("/p/A.swift", at(2000));
        duplicate.content = QStringLiteral("other");
        // The UNIQUE file_path refuses a second row for the path, and the error reaches the caller
        // instead of the old row being replaced.
        QVERIFY_THROWS_EXCEPTION(IndexDatabaseError, test::runSync(repository.insertFile(duplicate)));
        // This record was never read from the database and has no id, so the update is refused
        // even though a row with its path exists.
        QVERIFY_THROWS_EXCEPTION(IndexDatabaseError, test::runSync(repository.updateFile(duplicate)));
        IndexedFileRecord missing = duplicate;
        // The table holds a single row and its id is not 99, so this update meets no row. That has
        // an error kind of its own, which is why the kind is checked here and not just the type.
        missing.id = 99;
        try {
            test::runSync(repository.updateFile(missing));
            QFAIL("an update of a missing row succeeded");
        } catch (const IndexDatabaseError &e) {
            QCOMPARE(e.kind(), IndexDatabaseErrorKind::recordNotFound);
        }
        QCOMPARE(test::runSync(repository.getFile("/p/A.swift"))->content, QString("let x = 1"));

        // A read-changed-written record updates its row.
        auto stored = *test::runSync(repository.getFile("/p/A.swift"));
        // The record read back carries its id, which is what lets the update find the row.
        stored.content = QStringLiteral("changed");
        test::runSync(repository.updateFile(stored));
        QCOMPARE(test::runSync(repository.getFile("/p/A.swift"))->content, QString("changed"));
    }

    void listsDeletesAndCounts()
    {
        tandro::test::TestFolder dir;
        ProjectDatabaseCoordinator coordinator(dir.path());
        auto database = coordinator.switchToProject("/p");
        EmbeddingRepositoryImpl repository(database);
        QVERIFY(test::runSync(repository.getAllFiles()).isEmpty());
        // The dates repeat after three files: F0 and F3 get 0 ms, F1 gets 1000 and F2 gets 2000.
        // Newest first, this puts F2 ahead of F1, with the other two last.
        for (int i = 0; i < 4; ++i)
            test::runSync(repository.insertFile(fileRecord(QStringLiteral("/p/F%1.swift").arg(i), at(1000 * (i % 3)))));
        QStringList order;
        for (const auto &record : test::runSync(repository.getAllFiles()))
            order.append(record.fileName);
        QCOMPARE(order.first(), QString("F2.swift"));
        // F0 and F3 share a date, so which of them comes last is left open.
        QCOMPARE(order.last().left(1), QString("F"));
        QVERIFY(order.indexOf("F2.swift") < order.indexOf("F1.swift"));

        // Deleting a path that has no row is no error and removes nothing: of four files, only F0
        // goes, which leaves three.
        test::runSync(repository.deleteFile("/p/none.swift"));
        test::runSync(repository.deleteFile("/p/F0.swift"));
        QCOMPARE(test::runSync(repository.getFileCount()), qint64(3));
        QCOMPARE(test::runSync(repository.deleteAllFiles()), qint64(3));
        QCOMPARE(test::runSync(repository.getFileCount()), qint64(0));
        // The project's metadata row lives in a table of its own and outlasts the deletion of all
        // files.
        QCOMPARE(test::runSync(repository.getProjectMetadata())->projectPath, QString("/p"));
    }

    // The settings page's listing: the rows of getAllFiles in their order,
    // without content and vector, read over several pages.
    void listingReadsThePagesOfTheShownColumns()
    {
        tandro::test::TestFolder dir;
        ProjectDatabaseCoordinator coordinator(dir.path());
        auto database = coordinator.switchToProject("/p");
        EmbeddingRepositoryImpl repository(database);
        QVERIFY(test::runSync(repository.getFileListing()).isEmpty());
        // Two full pages and a third of 7 rows, so the listing has to go on past a full page and
        // stop after a short one.
        constexpr int rows = EmbeddingRepositoryImpl::listingPageRows * 2 + 7;
        // Inserts all rows in one write on the queue. With only five different dates among them,
        // many rows tie, and pages cut by date alone could skip or repeat rows where a tie crosses
        // a page edge.
        database->dbQueue().write([](SQLite::Database &db) {
            for (int i = 0; i < rows; ++i)
                fileRecord(QStringLiteral("/p/F%1.swift").arg(i), at(1000 * (i % 5))).insert(db);
        });
        QList<IndexedFileRecord> expected = test::runSync(repository.getAllFiles());
        // The listing leaves these two fields empty, so they are emptied here as well. All other
        // fields, the id among them, must match.
        for (IndexedFileRecord &record : expected) {
            record.content.clear();
            record.embeddingData.clear();
        }
        const QList<IndexedFileRecord> listed = test::runSync(repository.getFileListing());
        QCOMPARE(listed.size(), rows);
        QVERIFY(listed == expected);
    }

    void languageDetection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("language");
        QTest::newRow("swift upper case") << "/p/View.SWIFT" << "swift";
        QTest::newRow("objective-c") << "/p/A.m" << "objective-c";
        QTest::newRow("header") << "/p/A.h" << "objective-c";
        // A header counts as objective-c++ when its path has a folder ending in .mm. That check
        // minds case, as the next row shows, while the extension itself does not, as with
        // View.SWIFT.
        QTest::newRow("header below .mm") << "/p/Bridge.mm/A.h" << "objective-c++";
        QTest::newRow("header below .MM") << "/p/Bridge.MM/A.h" << "objective-c";
        QTest::newRow("objective-c++") << "/p/A.mm" << "objective-c++";
        QTest::newRow("cxx") << "/p/a.cxx" << "c++";
        QTest::newRow("cc") << "/p/a.cc" << "c++";
        QTest::newRow("c") << "/p/a.c" << "c";
        // An empty text stands for no language at all.
        QTest::newRow("python") << "/p/a.py" << "";
        QTest::newRow("no extension") << "/p/Makefile" << "";
        // The dot belongs to a folder, so "2/Makefile" must not be taken for an extension.
        QTest::newRow("dot in folder only") << "/p/v1.2/Makefile" << "";
    }
    void languageDetection()
    {
        QFETCH(QString, path);
        QFETCH(QString, language);
        // Turns a missing language into the empty text used by the rows above.
        QCOMPARE(IndexedFileRecord::detectLanguage(path).value_or(QString()), language);
    }

    void vectorDecoding_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("elements");
        // Whole floats only: 7 bytes hold one float and the 3 left over are dropped, while 1 or 3
        // bytes give an empty vector.
        for (int bytes : {0, 1, 3, 4, 7, 12})
            QTest::addRow("%d bytes", bytes) << bytes << bytes / 4;
    }
    void vectorDecoding()
    {
        QFETCH(int, bytes);
        QFETCH(int, elements);
        // Cuts the 12 bytes of three floats down to the length under test.
        const QByteArray data = IndexedFileRecord::encodeVector({1.5f, -2.0f, 3.25f}).left(bytes);
        IndexedFileRecord record;
        record.embeddingData = data;
        const QList<float> vector = record.embeddingVector();
        QCOMPARE(vector.size(), elements);
        // Calling first() on an empty list is not allowed, so the value is checked only when there
        // is one.
        if (elements > 0)
            QCOMPARE(vector.first(), 1.5f);
        QCOMPARE(IndexedFileRecord::encodeVector({1, 2, 3}).size(), 12);
        // Little-endian 32-bit floats: 1.0 is 00 00 80 3f.
        QCOMPARE(IndexedFileRecord::encodeVector({1.0f}).toHex(), QByteArray("0000803f"));
    }

    void fileNameIsTheHashOfThePath()
    {
        for (const QString &path : {QStringLiteral("abc"), QStringLiteral("/Users/me/Projects/My App/"),
                                    QStringLiteral("/tmp/ünïcode")}) {
            // The tool hashes the UTF-8 bytes of the path from its standard input and prints the
            // digest first. The file name uses the first 16 hex digits, which are 8 of the 32
            // bytes.
            const QString digest = runTool("sha256sum", {}, path.toUtf8()).left(16);
            QCOMPARE(ProjectDatabaseCoordinator::databaseFileName(path), "project-" + digest + ".db");
        }
        // A fixed value beside the computed ones: the SHA-256 of "abc" is a published test value,
        // so this holds whatever the tool prints.
        QCOMPARE(ProjectDatabaseCoordinator::databaseFileName("abc"), QString("project-ba7816bf8f01cfea.db"));
    }

    void switchingCachesAndNotifies()
    {
        tandro::test::TestFolder dir;
        ProjectDatabaseCoordinator coordinator(dir.path() + "/Indexes");
        // Both spies are set up before the first switch, so its signals are counted too.
        QSignalSpy pathChanges(&coordinator, &ProjectDatabaseCoordinator::currentProjectPathChanged);
        QSignalSpy databaseChanges(&coordinator, &ProjectDatabaseCoordinator::currentDatabaseChanged);
        auto a = coordinator.switchToProject("/p/MyApp/");
        // The path is hashed exactly as given, trailing slash included.
        QCOMPARE(QFileInfo(a->path()).fileName(), ProjectDatabaseCoordinator::databaseFileName("/p/MyApp/"));
        QCOMPARE(QFileInfo(dir.path() + "/Indexes").permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        const auto metadata = test::runSync(EmbeddingRepositoryImpl(a).getProjectMetadata());
        // The name is the last part of the path that is not empty, so the trailing slash does not
        // leave it blank.
        QCOMPARE(metadata->projectName, QString("MyApp"));
        QCOMPARE(metadata->totalFiles, 0);
        QVERIFY(!metadata->lastIndexedAt);
        QCOMPARE(pathChanges.size(), 1);

        // Switching to the current project hands back the same object and emits neither signal
        // again, as the counts that stay at 1 show.
        QCOMPARE(coordinator.switchToProject("/p/MyApp/"), a);
        QCOMPARE(pathChanges.size(), 1);
        QCOMPARE(databaseChanges.size(), 1);

        // A trailing slash makes another project.
        auto b = coordinator.switchToProject("/p/MyApp");
        QVERIFY(b != a);
        QVERIFY(b->path() != a->path());
        // Going back returns the object from the cache instead of opening the file a second time.
        QCOMPARE(coordinator.switchToProject("/p/MyApp/"), a);
        QCOMPARE(*coordinator.currentProjectPath(), QString("/p/MyApp/"));
        QCOMPARE(coordinator.databaseCache().size(), 2);

        // A later launch reopens the file and keeps its metadata row.
        ProjectDatabaseCoordinator later(dir.path() + "/Indexes");
        // This coordinator starts with an empty cache, so it has to open the file itself. A
        // metadata row written anew would carry a new creation time.
        const auto reopened = test::runSync(EmbeddingRepositoryImpl(later.switchToProject("/p/MyApp/")).getProjectMetadata());
        QCOMPARE(reopened->createdAt, metadata->createdAt);
    }

    void aFailedOpenChangesNothing()
    {
        tandro::test::TestFolder dir;
        ProjectDatabaseCoordinator coordinator(dir.path());
        auto a = coordinator.switchToProject("/p/A");
        QFile garbage(dir.path() + "/" + ProjectDatabaseCoordinator::databaseFileName("/p/B"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // A database file starts with SQLite's own header text, so 4096 bytes of "x" under the
        // name expected for /p/B cannot be opened as one.
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        QVERIFY_THROWS_EXCEPTION(IndexDatabaseError, coordinator.switchToProject("/p/B"));
        // The current path, the current database and the cache all stay with /p/A, so a switch may
        // change them only once the new file has opened.
        QCOMPARE(*coordinator.currentProjectPath(), QString("/p/A"));
        QCOMPARE(coordinator.currentDatabase(), a);
        QCOMPARE(coordinator.databaseCache().size(), 1);

        // Without a folder for the index nothing is opened anywhere.
        ProjectDatabaseCoordinator nowhere{QString()};
        QVERIFY_THROWS_EXCEPTION(IndexDatabaseError, nowhere.switchToProject("/p/A"));
        QVERIFY(!nowhere.currentProjectPath());
    }
};

} // namespace index_database_test

TANDRO_TEST_MAIN(index_database_test::IndexDatabaseTest)
#include "tst_index_database.moc"
