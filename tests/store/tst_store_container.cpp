// Tests of the store file: first launch, tables, migrations, locks, read-only and unopenable stores.
#include "store/ChatEntities.h"
#include "store/CheckpointEntities.h"
#include "store/DataMigrator.h"
#include "store/SettingsEntities.h"
#include "store/StoreSchema.h"
#include "store/SwiftDataContainer.h"

#include "support/FileModesHold.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

#include <sys/stat.h>

using namespace tandro;

namespace {

// Gives the permission bits of the file or folder, or -1 when stat fails. No real mode equals -1,
// so a missing path fails a comparison with 0700 instead of slipping through.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return int(st.st_mode & 0777);
}

// Hashes the whole content with SHA-256. An empty result means the path could not be opened; an
// empty file still gives a 32-byte hash.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Turns a failed open into a StoreError, so tests that need a store can use the result without
// checking it. A store that opened read-only still has a container and is returned. The caller
// owns the container; a call that ignores the result closes the store again at the end of the
// statement.
std::unique_ptr<SwiftDataContainer> openAt(const QString &folder)
{
    auto result = SwiftDataContainer::open(folder);
    if (!result.container)
        throw StoreError(result.fatalMessage);
    // The container is a member of the result, not a local variable, so it has to be moved out
    // explicitly; a unique_ptr cannot be copied.
    return std::move(result.container);
}

} // namespace

// Qt Test runs the private slots as tests, all on this one object. They share m_dir, so a test
// that needs a store there works in a subfolder with a name of its own; a new test must pick an
// unused name or it will find another test's store.
class TestStoreContainer : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;

private Q_SLOTS:
    // Uses the default folder rather than m_dir, and needs a home folder in which no store has
    // been made yet.
    void firstLaunchCreatesTheStoreAndSeedsTheSettingsRow()
    {
        const auto folder = SwiftDataContainer::defaultStoreFolder();
        QVERIFY(folder);
        QVERIFY(folder->endsWith(QStringLiteral("/.local/share/Tandro")));
        // Checked before the open, so the modes compared below are the ones the open itself gave
        // the folder and the file.
        QVERIFY(!QFileInfo::exists(*folder));

        auto result = SwiftDataContainer::open(folder);
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        const QString file = *folder + QStringLiteral("/Tandro.store");
        QCOMPARE(result.container->container().filePath(), file);
        QCOMPARE(modeOf(*folder), 0700);
        QCOMPARE(modeOf(file), 0600);

        ModelContext &context = result.container->mainContext();
        // One millisecond of slack, so that a time read back slightly earlier than it was taken
        // still falls in the range.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        test::runSync(DataMigrator::migrate(&context));
        const auto rows = context.fetch<AppSettingsEntity>();
        QCOMPARE(rows.size(), 1);
        const AppSettingsEntity &s = rows.first();
        QVERIFY(!s.id.isNull());
        QCOMPARE(s.selectedModelId, QStringLiteral("claude-3-5-sonnet-20241022"));
        QCOMPARE(s.selectedModelName, QStringLiteral("Claude 3.5 Sonnet"));
        QVERIFY(s.lastUpdated >= before && s.lastUpdated <= QDateTime::currentDateTimeUtc());
        QCOMPARE(s.thinkingModeEnabled, true);
        QCOMPARE(s.automaticErrorCorrectionEnabled, false);
        QCOMPARE(s.automaticErrorCorrectionShowPreview, false);
        QCOMPARE(s.excludedTypesStorage, QStringLiteral("[]"));
        // The migration has saved its row itself; nothing is left for a later save.
        QVERIFY(!context.hasChanges());
    }

    // Compares the file's real schema with the table declarations, column by column and in order,
    // and pins the default values.
    void everyEntityHasItsTableWithTheDeclaredColumns()
    {
        auto store = openAt(m_dir.filePath("columns"));
        SQLite::Database &db = store->container().database();
        QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), 10700);
        // The loop below walks only the declared tables, so a surplus table in the file would
        // escape it. Counting both sides closes that gap.
        QCOMPARE(db.execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'table'").getInt(), 18);
        QCOMPARE(storeTables().size(), size_t(18));
        for (const auto *table : storeTables()) {
            SQLite::Statement info(db, "SELECT name, dflt_value FROM pragma_table_info(?)");
            info.bind(1, table->name());
            QList<QByteArray> columns;
            while (info.executeStep()) {
                columns << QByteArray(info.getColumn(0).getText());
                // Only the fields with initial values carry a default in the schema.
                const QByteArray column = table->name() + QByteArray(".") + columns.last();
                // A column without a default gives NULL here, which arrives as empty text.
                const QByteArray dflt(info.getColumn(1).getText());
                static const QHash<QByteArray, QByteArray> defaults = {
                    {"ChatEntity.statsInputTokens", "0"},
                    {"ChatEntity.statsOutputTokens", "0"},
                    {"ChatEntity.statsCachedTokens", "0"},
                    {"ChatEntity.statsReasoningTokens", "0"},
                    {"ChatEntity.statsContextSize", "0"},
                    {"AppSettingsEntity.thinkingModeEnabled", "1"},
                    {"AgentsConfigEntity.includeParentAgentsFiles", "0"},
                };
                // Works in both directions. ChatEntity.statsInputTokens must give "0", while a
                // column not in the hash looks up an empty value, so a default added to the schema
                // without an entry here fails too.
                QVERIFY2(dflt == defaults.value(column), column.constData());
            }
            // The lists are compared element by element, so a changed column order fails as well
            // as a missing column.
            QCOMPARE(columns, table->columnNames());
        }
    }

    // Makes a current store, strips it down to the old schema over a separate connection, then
    // opens it again and checks what the upgrade filled in.
    void aStoreOfTheFirstVersionIsBroughtForward()
    {
        // A 1.0.0 file: snapshots had neither the existed flag, the bytes, the
        // permission bits nor what the apply wrote, checkpoints no repository
        // or project, change-set checkpoints no project folder, messages no
        // pieces, and the history no index.
        const QString folder = m_dir.filePath("upgrade");
        const QUuid snapshot = QUuid::createUuid();
        // The returned container is dropped at once, so the store is closed before the schema is
        // altered below.
        openAt(folder);
        {
            // The block closes this connection before the store is opened again.
            SQLite::Database db((folder + QStringLiteral("/Tandro.store")).toStdString(), SQLite::OPEN_READWRITE);
            db.exec(R"(ALTER TABLE "FileSnapshotEntity" DROP COLUMN "existed")");
            db.exec(R"(ALTER TABLE "FileSnapshotEntity" DROP COLUMN "originalBytes")");
            db.exec(R"(ALTER TABLE "FileSnapshotEntity" DROP COLUMN "permissions")");
            db.exec(R"(ALTER TABLE "FileSnapshotEntity" DROP COLUMN "appliedHash")");
            db.exec(R"(ALTER TABLE "CheckpointEntity" DROP COLUMN "repositoryPath")");
            db.exec(R"(ALTER TABLE "CheckpointEntity" DROP COLUMN "projectPath")");
            db.exec(R"(ALTER TABLE "ChangeSetCheckpointEntity" DROP COLUMN "projectDevice")");
            db.exec(R"(ALTER TABLE "ChangeSetCheckpointEntity" DROP COLUMN "projectInode")");
            db.exec(R"(DROP TABLE "MessagePieceEntity")");
            db.exec(R"(DROP INDEX "ChatEntity_history")");
            // The rows are inserted after the columns are dropped, so they hold no value for them;
            // what is read back later comes from the upgrade.
            db.exec(R"(INSERT INTO "ChangeSetCheckpointEntity" ("id", "changeSetId", "createdAt", "isRestored")
                VALUES ('0F0E0D0C-0B0A-0908-0706-050403020101', '0F0E0D0C-0B0A-0908-0706-050403020102', 0, 0))");
            db.exec(R"(INSERT INTO "CheckpointEntity" ("id", "name", "checkpointDescription", "createdAt")
                VALUES ('0F0E0D0C-0B0A-0908-0706-050403020100', 'old', '', 0))");
            // Marks the file as old. Without this it would still carry the current number while
            // lacking columns and a table.
            db.exec("PRAGMA user_version = 10000");
            SQLite::Statement insert(db, R"(INSERT INTO "FileSnapshotEntity" ("id", "filePath", "originalContent",
                "createdAt") VALUES (?, '/p/A.swift', 'let a = "é"', 0))");
            // Ids are written as upper-case text without braces; the comparison of the id after
            // the upgrade relies on this form.
            insert.bind(1, snapshot.toString(QUuid::WithoutBraces).toUpper().toStdString());
            insert.exec();
        }
        auto store = openAt(folder);
        QCOMPARE(store->container().database().execAndGet("PRAGMA user_version").getInt(), 10700);
        QCOMPARE(store->container()
                     .database()
                     .execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'ChatEntity_history'")
                     .getInt(),
                 1);
        // Fetching through the entity reads the re-added columns too, so it also shows that they
        // exist again.
        const auto rows = store->mainContext().fetch<FileSnapshotEntity>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].id, snapshot);
        QVERIFY(rows[0].existed);
        // The bytes are filled from the old text as UTF-8: the é becomes the two bytes C3 A9, so
        // 11 characters give 12 bytes.
        QCOMPARE(rows[0].originalBytes, QByteArray("let a = \"\xc3\xa9\""));
        // What the old file never recorded stays absent instead of getting an invented value.
        QCOMPARE(rows[0].permissions, std::nullopt);
        QCOMPARE(rows[0].appliedHash, std::nullopt);
        const auto checkpoints = store->mainContext().fetch<CheckpointEntity>();
        QCOMPARE(checkpoints.size(), 1);
        QCOMPARE(checkpoints[0].name, QStringLiteral("old"));
        QCOMPARE(checkpoints[0].projectPath, std::nullopt);
        const auto changeSetCheckpoints = store->mainContext().fetch<ChangeSetCheckpointEntity>();
        QCOMPARE(changeSetCheckpoints.size(), 1);
        QCOMPARE(changeSetCheckpoints[0].projectDevice, std::nullopt);
        QCOMPARE(changeSetCheckpoints[0].projectInode, std::nullopt);
        // The table was dropped above, so an empty result here means it has been created again.
        QCOMPARE(store->mainContext().fetch<MessagePieceEntity>().size(), 0);
    }

    // Compares the hash of the store file after the first launch with the hash after a second
    // launch and migration.
    void laterLaunchesChangeNothing()
    {
        const QString folder = m_dir.filePath("later");
        {
            // The block closes the store before the hash is taken, so the file is compared at rest
            // both times.
            auto store = openAt(folder);
            test::runSync(DataMigrator::migrate(&store->mainContext()));
        }
        const QString file = folder + QStringLiteral("/Tandro.store");
        const QByteArray before = fileHash(file);
        // Two unreadable files would both give an empty hash and compare equal; this rules that
        // out.
        QVERIFY(!before.isEmpty());
        {
            auto store = openAt(folder);
            test::runSync(DataMigrator::migrate(&store->mainContext()));
            QCOMPARE(store->mainContext().fetch<AppSettingsEntity>().size(), 1);
        }
        QCOMPARE(fileHash(file), before);
    }

    // The migration adds its first-launch row only to a table without rows. Here there are two,
    // one of them with empty model values, and both must come back as they were saved.
    void existingSettingsRowsAreNeverTouched()
    {
        auto store = openAt(m_dir.filePath("existing"));
        ModelContext &context = store->mainContext();
        // A row another store user made before the migration ran, with empty model values.
        AppSettingsEntity first = AppSettingsEntity::make(QString(), QString());
        // The first-launch row has true here, so false shows whether the migration has overwritten
        // the row.
        first.thinkingModeEnabled = false;
        AppSettingsEntity second = AppSettingsEntity::make("m", "M");
        context.insert(first);
        context.insert(second);
        context.save();

        test::runSync(DataMigrator::migrate(&context));
        const auto rows = context.fetch<AppSettingsEntity>();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].id, first.id);
        QCOMPARE(rows[0].selectedModelId, QString());
        QCOMPARE(rows[0].thinkingModeEnabled, false);
        QCOMPARE(rows[0].lastUpdated, first.lastUpdated);
        QCOMPARE(rows[1].selectedModelId, QStringLiteral("m"));
    }

    // Another program holding the write lock (a backup, a sqlite3 shell)
    // does not hold up the start: a store of this version is only read when
    // it opens. The first save then waits for the lock as saves do.
    void aStoreHeldByAnotherProgramOpensWithoutItsLock()
    {
        const QString folder = m_dir.filePath("held");
        // Creates the store and closes it, so that the open under the lock finds a file of the
        // current version.
        openAt(folder);
        SQLite::Database other((folder + QStringLiteral("/Tandro.store")).toStdString(), SQLite::OPEN_READWRITE);
        // With a write-ahead log, an exclusive transaction keeps other writers out but lets
        // readers in. That is why the open and the fetch below succeed while the save does not.
        other.exec("BEGIN EXCLUSIVE");
        other.exec("CREATE TABLE held_by_another (x)");

        auto store = openAt(folder);
        QVERIFY(store->mainContext().fetch<AppSettingsEntity>().isEmpty());
        store->mainContext().insert(AppSettingsEntity::make(QStringLiteral("m"), QStringLiteral("M")));
        // The failed save keeps the inserted row queued, so the same call succeeds after the
        // rollback without a second insert.
        QVERIFY(!store->mainContext().trySave());
        other.exec("ROLLBACK");
        QVERIFY(store->mainContext().trySave());
    }

    // A store file that can only be read opens read-only and says why; each
    // save fails with that reason until the file can be written again, and
    // the next save then opens it again and writes what was kept queued.
    void aReadOnlyStoreIsWrittenOnceItCanBe()
    {
        const QString folder = m_dir.filePath("read-only");
        const QString storeFile = folder + QStringLiteral("/Tandro.store");
        {
            auto store = openAt(folder);
            test::runSync(DataMigrator::migrate(&store->mainContext()));
        }
        QVERIFY(QFile::setPermissions(storeFile, QFile::ReadOwner));
        // Declared outside the block because the same container must live through both stages:
        // opened while the file is read-only, and saved once it is writable.
        std::unique_ptr<SwiftDataContainer> store;
        {
            const test::FileModesHold modes;
            store = openAt(folder);
            QVERIFY(store->container().isReadOnly());
            QCOMPARE(store->readOnlyReason(),
                     std::optional<QString>(QStringLiteral("The store can only be read, not written: %1 (Permission "
                                                           "denied)")
                                                .arg(storeFile)));
            QVERIFY(SwiftDataContainer::readOnlyStoreNotice(*store->readOnlyReason())
                        .startsWith(*store->readOnlyReason()));
            // Reading still works: the row from the first launch is there.
            QCOMPARE(store->mainContext().fetch<AppSettingsEntity>().size(), 1);
            store->mainContext().insert(AppSettingsEntity::make(QStringLiteral("kept"), QStringLiteral("Kept")));
            // The second attempt shows that a failed save neither drops the queued row nor changes
            // the reason given.
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    store->mainContext().save();
                    QFAIL("a read-only store took a save");
                } catch (const StoreError &e) {
                    QCOMPARE(e.message(), *store->readOnlyReason());
                }
            }
        }
        QVERIFY(QFile::setPermissions(storeFile, QFile::ReadOwner | QFile::WriteOwner));
        {
            const test::FileModesHold modes;
            // The same container is used without a new open by the test; this save itself has to
            // get the store writable again.
            store->mainContext().save();
        }
        QVERIFY(!store->container().isReadOnly());
        // One row from the first launch and the one queued while the store was read-only.
        QCOMPARE(store->mainContext().fetch<AppSettingsEntity>().size(), 2);
        // Closes the store first, so that the count below comes from the file through an
        // independent connection and not from the context.
        store.reset();
        SQLite::Database reread(storeFile.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(reread.execAndGet("SELECT count(*) FROM AppSettingsEntity").getInt(), 2);
        QVERIFY(!openAt(folder)->readOnlyReason());
    }

    // Holds the write lock during the first-launch migration, so its save fails, and checks that
    // the row survives in the queue.
    void aFailedMigrationSaveLeavesTheRowPending()
    {
        const QString folder = m_dir.filePath("locked");
        auto store = openAt(folder);
        // Makes the store's own connection give up at once instead of waiting for the lock.
        store->container().database().setBusyTimeout(0);
        SQLite::Database other((folder + QStringLiteral("/Tandro.store")).toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");

        ModelContext &context = store->mainContext();
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(DataMigrator::migrate(&context)));
        // The row is queued but not in the file: hasChanges sees it, while the fetch on the next
        // line finds no row.
        QVERIFY(context.hasChanges());
        QVERIFY(context.fetch<AppSettingsEntity>().isEmpty());

        other.exec("ROLLBACK");
        context.save(); // any later save writes it
        const auto rows = context.fetch<AppSettingsEntity>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().selectedModelId, DataMigrator::firstLaunchModelId);
    }

    // The kind chooses the setup in the test below and also names the row's subfolder. The reason
    // is only a part of the expected text, because the full one may contain paths.
    void aStoreThatCannotBeOpenedIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file where the store folder belongs") << "folderIsFile" << "could not be created";
        QTest::newRow("a read-only folder without a log")
            << "readOnlyFolder" << "; the folder cannot be written to (Permission denied)";
        QTest::newRow("the store file replaced by a folder") << "storeIsFolder" << "The store file is a folder";
        QTest::newRow("the store file a dangling link") << "danglingLink" << "unable to open database file";
        QTest::newRow("no data folder (HOME unset)") << "noDataFolder" << "No application data folder is available";
    }
    // Prepares one kind of store that cannot be opened, lists everything under the parent folder,
    // tries the open, and compares the listing again.
    void aStoreThatCannotBeOpenedIsLeftAsItIs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString parent = m_dir.filePath(kind);
        QVERIFY(QDir().mkpath(parent));
        // Optional so that the last kind can pass no folder at all. The store file path is built
        // from it right away, before that kind resets it.
        std::optional<QString> folder = parent + QStringLiteral("/Tandro");
        const QString storeFile = *folder + QStringLiteral("/Tandro.store");
        if (kind == QLatin1String("folderIsFile")) {
            QFile blocker(*folder);
            // Opening for writing creates an empty file where the store folder should go.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("readOnlyFolder")) {
            {
                // This kind needs a complete store that was closed normally; the block closes it
                // before the folder loses its write permission.
                auto store = openAt(*folder);
                test::runSync(DataMigrator::migrate(&store->mainContext()));
            }
            // The row is about a folder without a log. SQLite then has to create the log files
            // beside the store, which the read-only folder prevents.
            QVERIFY(!QFileInfo::exists(storeFile + QStringLiteral("-wal")));
            // The folder can still be listed and entered, but no file can be created in it.
            QVERIFY(QFile::setPermissions(*folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (kind == QLatin1String("storeIsFolder")) {
            QVERIFY(QDir().mkpath(storeFile));
        } else if (kind == QLatin1String("danglingLink")) {
            QVERIFY(QDir().mkpath(*folder));
            // The target gone.store is never created, so the link exists while the file behind it
            // does not.
            QVERIFY(QFile::link(*folder + QStringLiteral("/gone.store"), storeFile));
        } else {
            folder.reset();
        }
        // Describes each entry by path, size and content hash, so that a deletion, a move or a
        // write under the parent shows up as a difference.
        const auto listing = [&parent] {
            QStringList entries;
            // Hidden also covers names starting with a dot, and System is what makes Qt list a
            // dangling link.
            QDirIterator it(parent, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                entries.append(it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()) +
                               QLatin1Char(' ') + QString::fromLatin1(fileHash(it.filePath()).toHex()));
            }
            // The iterator promises no order, so two listings are comparable only when sorted.
            entries.sort();
            return entries;
        };
        // Taken after the setup, so only changes made by the open count.
        const QStringList before = listing();

        SwiftDataContainer::OpenResult result;
        {
            const test::FileModesHold modes;
            result = SwiftDataContainer::open(folder);
        }
        // Comes before the checks because a failing check leaves the function, and a folder
        // without write permission could not be emptied afterwards. The result is ignored: for the
        // kind without a data folder this path does not exist.
        QFile::setPermissions(parent + QStringLiteral("/Tandro"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!result.container);
        QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
        QCOMPARE(result.folder, folder.value_or(QString()));
        QVERIFY(result.fatalMessage.startsWith(SwiftDataContainer::fatalMessagePrefix));
        // The folder is added in brackets only when there is one; without it the notice ends after
        // the reason.
        QCOMPARE(SwiftDataContainer::cannotOpenNotice(result.reason, result.folder),
                 folder ? QStringLiteral("Tandro cannot open its data: %1 (%2)").arg(result.reason, *folder)
                        : QStringLiteral("Tandro cannot open its data: %1").arg(result.reason));
        // Nothing was deleted, moved or written.
        QCOMPARE(listing(), before);
    }

    void theStoreFileAloneHoldsEverySaveOnceTheLogIsFolded()
    {
        const QString folder = m_dir.filePath("folded");
        const QString copy = m_dir.filePath("folded-copy");
        QVERIFY(QDir().mkpath(copy));
        auto store = openAt(folder);
        test::runSync(DataMigrator::migrate(&store->mainContext()));
        const QString file = store->container().filePath();
        // Makes sure that the log holds something, as otherwise folding it would prove nothing.
        QVERIFY(store->mainContext().logSize() > 0);
        // The store stays open until after the copy, so it is this call, not the closing, that
        // brings the log into the store file.
        store->foldLogAtQuit();
        QCOMPARE(store->mainContext().logSize(), 0);
        // Only the store file, as a backup would have it.
        QVERIFY(QFile::copy(file, copy + QStringLiteral("/Tandro.store")));
        auto alone = openAt(copy);
        // The row was still in the log earlier; finding it in the copy shows that the file alone
        // is enough.
        QCOMPARE(alone->mainContext().fetch<AppSettingsEntity>().size(), 1);
    }

    // Reads the store with a program that shares none of this code, to show that the file is an
    // ordinary SQLite database.
    void theSqliteToolReadsTheStore()
    {
        const QString folder = m_dir.filePath("outside");
        {
            auto store = openAt(folder);
            test::runSync(DataMigrator::migrate(&store->mainContext()));
        }
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        QVERIFY2(!tool.isEmpty(), "the sqlite3 command-line tool is not installed (scripts/setup installs it)");
        QProcess p;
        // Each argument after the file name is run as one command, in this order, and then the
        // tool exits.
        p.start(tool, {QStringLiteral("-readonly"), folder + QStringLiteral("/Tandro.store"),
                       QStringLiteral(".schema"), QStringLiteral("PRAGMA user_version;"),
                       QStringLiteral("SELECT selectedModelId FROM AppSettingsEntity;")});
        // Also false when the tool could not be started, not only after ten seconds.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The tool may print the statement with or without IF NOT EXISTS, so the pattern accepts
        // both. The quotes around the name keep a table with a longer name from matching.
        for (const auto *table : storeTables())
            QVERIFY2(out.contains(QRegularExpression(
                         QStringLiteral("CREATE TABLE (IF NOT EXISTS )?\"%1\" \\(").arg(QString::fromUtf8(table->name())))),
                     table->name());
        // The line breaks on both sides demand the number on a line of its own, not as part of
        // some schema text.
        QVERIFY(out.contains(QStringLiteral("\n10700\n")));
        QVERIFY(out.contains(QStringLiteral("claude-3-5-sonnet-20241022")));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
TANDRO_TEST_MAIN(TestStoreContainer)
#include "tst_store_container.moc"
