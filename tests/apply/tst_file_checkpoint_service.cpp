// Change-set checkpoints: what a snapshot records, restoring it after the
// change set was written, and what survives reopening the store.
#include "ApplyDoubles.h"
#include "apply/CodeApplyError.h"
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "platform/sqlite/ModelContext.h"
#include "store/SwiftDataContainer.h"
#include "support/EscapeFixture.h"
#include "support/FileModesHold.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace persistence;

namespace {

// Returns nullopt for a file that cannot be opened and an empty array for an empty one, so
// comparing the result with QByteArray("") also proves that the file exists.
std::optional<QByteArray> contentOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// The explicit length keeps the zero byte, where a constructor taking a plain C string would stop.
// The byte \xe9 followed by a carriage return is not valid UTF-8, so a snapshot that passed
// through text decoding would not compare equal.
const QByteArray latin1Bytes("caf\xe9\r\n\x00z", 7);

} // namespace

// The tests share one pattern: write files under m_project, take a checkpoint for a change-set id,
// change the files as an apply would, restore, and compare contents on disk. The store lies beside
// the project in the same test folder, so openStore() can be called in mid-test to show that the
// state comes from disk. The helpers checkpoint(), restore() and has() wrap the service calls;
// tests that need the details of a restore call the service directly.
class FileCheckpointServiceTest : public QObject {
    Q_OBJECT
private:
    // A folder per test, kept for the secrets sweep.
    std::unique_ptr<tandro::test::TestFolder> m_dir;
    // A subfolder of the test folder, not the folder itself, which leaves room for files that
    // belong to the test but lie outside the project.
    QString m_project;
    // Declared before the service that is built on its main context, so that the service is
    // destroyed first.
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<FileCheckpointService> m_service;

    // Opens the store, or closes and reopens the one in the same folder. Entities held in memory
    // by the old context are gone afterwards, so later reads depend on what was saved. If opening
    // fails, QVERIFY2 returns from this helper with both pointers still empty.
    void openStore()
    {
        // The service goes before the store whose context it was given, and the old store is
        // closed before the same folder is opened again.
        m_service.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir->filePath(QStringLiteral("store")));
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_service = std::make_unique<FileCheckpointService>(m_store->mainContext());
    }

    // Gives the full path under the project, which is also the form in which snapshots report
    // filePath.
    QString file(const QString &relative) const { return m_project + u'/' + relative; }

    // Exceptions from the service pass through to the caller; the tests for unrecordable files and
    // for a refused save rely on that.
    FileCheckpoint checkpoint(const QUuid &changeSet, const QStringList &paths)
    {
        return test::runSync(m_service->createCheckpoint(changeSet, paths, m_project));
    }
    // Reduces the result to one bool: false may mean that no checkpoint was left to restore or
    // that some file failed. Where the difference matters, a test calls restoreCheckpoint() itself
    // and reads found and failedFiles.
    bool restore(const QUuid &changeSet) { return test::runSync(m_service->restoreCheckpoint(changeSet, m_project)).succeeded(); }
    // True as long as something is left to restore. A fully restored change set gives false even
    // though its row stays in the store.
    bool has(const QUuid &changeSet) { return test::runSync(m_service->hasCheckpoint(changeSet)); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no test sees another's
    // files or checkpoints.
    void init()
    {
        m_dir = std::make_unique<tandro::test::TestFolder>();
        m_project = m_dir->filePath(QStringLiteral("p"));
        QVERIFY(QDir().mkpath(m_project));
        openStore();
    }

    // Also runs after a failed test. The store is closed here, but the folder is left in place.
    void cleanup()
    {
        m_service.reset();
        m_store.reset();
    }

    void snapshotsAreRestoredAfterReopeningTheStore()
    {
        test::writeFixtureFile(file(QStringLiteral("Sources/A.swift")), "abc");
        test::writeFixtureFile(file(QStringLiteral("Sources/Empty.swift")), "");
        test::writeFixtureFile(file(QStringLiteral("Sources/Latin1.txt")), latin1Bytes);
        test::writeFixtureFile(m_dir->filePath(QStringLiteral("outside.swift")), "keep");
        const QUuid changeSet = QUuid::createUuid();
        // The paths come in different spellings: relative, with a leading "./", absolute, and
        // climbing out with "..". The first three must end up as the same kind of full path, in
        // the order given.
        const FileCheckpoint cp =
            checkpoint(changeSet, {QStringLiteral("Sources/A.swift"), QStringLiteral("./Sources/New.swift"),
                                   file(QStringLiteral("Sources/Empty.swift")), QStringLiteral("Sources/Latin1.txt"),
                                   QStringLiteral("../outside.swift")});

        QCOMPARE(cp.checkpoint.changeSetId, changeSet);
        QVERIFY(!cp.checkpoint.isRestored);
        QCOMPARE(cp.fileSnapshots.size(), 4); // the path outside the project is not recorded
        const QStringList expectedPaths{file(QStringLiteral("Sources/A.swift")), file(QStringLiteral("Sources/New.swift")),
                                        file(QStringLiteral("Sources/Empty.swift")),
                                        file(QStringLiteral("Sources/Latin1.txt"))};
        // Checks order and ownership together: snapshot i belongs to requested path i and carries
        // the id of this checkpoint.
        for (qsizetype i = 0; i < cp.fileSnapshots.size(); ++i) {
            QCOMPARE(cp.fileSnapshots[i].filePath, expectedPaths[i]);
            QCOMPARE(cp.fileSnapshots[i].checkpointId, std::optional<QUuid>(cp.checkpoint.id));
        }
        QCOMPARE(cp.fileSnapshots[0].originalBytes, QByteArray("abc"));
        // The existed flag separates two cases that both have no bytes. New.swift was absent, so a
        // restore removes it; Empty.swift was there, so a restore writes it back empty.
        QCOMPARE(cp.fileSnapshots[1].existed, false);
        QCOMPARE(cp.fileSnapshots[2].existed, true);
        QCOMPARE(cp.fileSnapshots[3].originalBytes, latin1Bytes);

        // The change set is written.
        test::writeFixtureFile(file(QStringLiteral("Sources/A.swift")), "changed");
        test::writeFixtureFile(file(QStringLiteral("Sources/New.swift")), "new");
        test::writeFixtureFile(file(QStringLiteral("Sources/Empty.swift")), "filled");
        test::writeFixtureFile(file(QStringLiteral("Sources/Latin1.txt")), "text");
        // Changed as well, so that the check after the restore can tell an untouched file from one
        // put back to "keep".
        test::writeFixtureFile(m_dir->filePath(QStringLiteral("outside.swift")), "changed elsewhere");

        // From here on the snapshots can only come from the database file, not from the objects
        // the checkpoint call created.
        openStore();
        QVERIFY(has(changeSet));
        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("Sources/A.swift"))), QByteArray("abc"));
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("Sources/New.swift"))));
        QCOMPARE(contentOf(file(QStringLiteral("Sources/Empty.swift"))), QByteArray(""));
        QCOMPARE(contentOf(file(QStringLiteral("Sources/Latin1.txt"))), latin1Bytes);
        QCOMPARE(contentOf(m_dir->filePath(QStringLiteral("outside.swift"))), QByteArray("changed elsewhere"));

        openStore();
        // Restoring marks the checkpoint and does not delete it: one row is still found, with
        // isRestored set, and has() looks past it.
        const auto stored = m_store->mainContext().fetch<ChangeSetCheckpointEntity>({equals("changeSetId", changeSet), {}, {}});
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored.first().isRestored);
        QVERIFY(!has(changeSet));
        // A second restore finds nothing and touches nothing.
        test::writeFixtureFile(file(QStringLiteral("Sources/A.swift")), "again");
        QVERIFY(!restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("Sources/A.swift"))), QByteArray("again"));
    }

    // Covers the edges of success. An empty path list still creates a checkpoint that can be found
    // and restored, and a file that was absent before and is absent now counts as restored. An id
    // without a checkpoint gives false.
    void restoringWhatNeverChangedSucceeds()
    {
        const QUuid noPaths = QUuid::createUuid();
        QCOMPARE(checkpoint(noPaths, {}).fileSnapshots.size(), 0);
        QVERIFY(has(noPaths));
        QVERIFY(restore(noPaths));

        const QUuid neverCreated = QUuid::createUuid();
        checkpoint(neverCreated, {QStringLiteral("New.swift")});
        QVERIFY(restore(neverCreated));
        QVERIFY(!restore(QUuid::createUuid()));
    }

    // Runs two restores of one checkpoint. The first is stopped at "Made", now a folder; the
    // second, after that obstacle is cleared, has to finish the rest without redoing what was
    // done. Nothing here recreates "Sub", yet the second restore must succeed, so a lost parent
    // folder must not remain a failure.
    void aFileThatCannotBeRestoredDoesNotStopTheOthers()
    {
        test::writeFixtureFile(file(QStringLiteral("Sub/A.swift")), "a");
        test::writeFixtureFile(file(QStringLiteral("B.swift")), "b");
        const QUuid changeSet = QUuid::createUuid();
        // B.swift is listed last, behind both paths that were disturbed, so its return to "b"
        // shows that the restore went on after a failure.
        checkpoint(changeSet, {QStringLiteral("Sub/A.swift"), QStringLiteral("Made"), QStringLiteral("B.swift")});
        // A's folder disappears; where a new file was expected a folder appears.
        QVERIFY(QDir(file(QStringLiteral("Sub"))).removeRecursively());
        test::writeFixtureFile(file(QStringLiteral("Made/inside.txt")), "x");
        test::writeFixtureFile(file(QStringLiteral("B.swift")), "changed");

        QVERIFY(!restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("B.swift"))), QByteArray("b"));
        QCOMPARE(contentOf(file(QStringLiteral("Made/inside.txt"))), QByteArray("x")); // folders are never removed
        // The file left keeps its snapshot; those restored are spent.
        QVERIFY(has(changeSet));
        // B.swift was already restored, so its snapshot must not be used again: the second restore
        // has to leave this text, not write "b" over it.
        test::writeFixtureFile(file(QStringLiteral("B.swift")), "edited after the undo");
        QVERIFY(QDir(file(QStringLiteral("Made"))).removeRecursively());
        // A plain file now stands where the folder was. As the snapshot says that nothing existed
        // there, the restore has to delete it.
        test::writeFixtureFile(file(QStringLiteral("Made")), "made again");
        QVERIFY(restore(changeSet));
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("Made"))));
        QCOMPARE(contentOf(file(QStringLiteral("B.swift"))), QByteArray("edited after the undo"));
        QVERIFY(!has(changeSet));
    }

    // An existing file that cannot be recorded stops the checkpoint with the
    // reason, and nothing of it is stored: the change set must not be written.
    void aFileThatCannotBeRecordedStopsTheCheckpoint_data()
    {
        // The kind selects how the target file is made below; the reason is text that must appear
        // within the error message.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unreadable") << QStringLiteral("unreadable") << QStringLiteral("Permission denied");
        QTest::newRow("pipe") << QStringLiteral("pipe") << QStringLiteral("not a regular file");
        // The file is made 1200 MB long, well over the 256 MB named in the expected reason.
        QTest::newRow("1.2 GB") << QStringLiteral("huge") << QStringLiteral("it is larger than 256 MB");
    }
    void aFileThatCannotBeRecordedStopsTheCheckpoint()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // This file could be recorded without trouble and is listed before the target, so the
        // empty snapshot table at the end shows that a refusal also discards what was gathered
        // before it.
        test::writeFixtureFile(file(QStringLiteral("A.swift")), "a");
        const QString target = file(QStringLiteral("Target"));
        // The test folders are kept for the secrets sweep, which would read
        // all of a huge file: it goes when the test ends.
        const auto removeTarget = qScopeGuard([target] { QFile::remove(target); });
        if (kind == u"pipe") {
            // Opening a pipe for reading waits until something opens it for writing. Nothing does
            // so here, so a service that simply opened the target would hang instead of reporting
            // the reason.
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0644), 0);
        } else {
            test::writeFixtureFile(target, "secret");
            // Growing the file with resize() sets its length without writing that much data. The
            // other case leaves write permission alone, so reading is denied while the file still
            // exists.
            if (kind == u"huge")
                QVERIFY(QFile(target).resize(qint64(1200) * 1024 * 1024));
            else
                QVERIFY(QFile::setPermissions(target, QFileDevice::WriteOwner));
        }
        const QUuid changeSet = QUuid::createUuid();
        test::FileModesHold modes;
        // Caught by hand and not with QVERIFY_THROWS_EXCEPTION, because the kind and the message
        // of the error are checked too.
        try {
            checkpoint(changeSet, {QStringLiteral("A.swift"), QStringLiteral("Target")});
            QFAIL("a file that could not be recorded was let through");
        } catch (const CodeApplyError &e) {
            QCOMPARE(e.kind(), CodeApplyErrorKind::notSnapshotted);
            // The message has to name the file as well as the reason, since the change set may
            // hold many paths.
            QVERIFY2(e.message().contains(QLatin1String("Target")) && e.message().contains(reason), qPrintable(e.message()));
        }
        // Looks at both sides: no checkpoint is found for the change set, and no snapshot row of
        // any checkpoint is left in the table.
        QVERIFY(!has(changeSet));
        QVERIFY(m_store->mainContext().fetch<FileSnapshotEntity>().isEmpty());
    }

    // An Apply that partly fails and is retried: Undo brings back what the
    // files held before the first attempt, not the first attempt's output.
    void undoAfterARetriedApplyRestoresTheFirstSnapshot()
    {
        const QByteArray original("let a = 1\n");
        test::writeFixtureFile(file(QStringLiteral("A.swift")), original);
        // A plain file where the second path needs a folder makes creating Blocker/New.swift fail,
        // while the edit of A.swift goes through.
        test::writeFixtureFile(file(QStringLiteral("Blocker")), "in the way");
        const QUuid changeSet = QUuid::createUuid();
        const QStringList paths{QStringLiteral("A.swift"), QStringLiteral("Blocker/New.swift")};
        CodeFileApplier applier(m_project, nullptr, nullptr);
        // One full attempt: take the checkpoint, then apply both changes and count the failures
        // without stopping at one. Since the checkpoint is taken on each call, the retry asks for
        // a second one under the same change-set id.
        const auto applyAll = [&] {
            checkpoint(changeSet, paths);
            int failures = 0;
            // The first path is an edit of a file that exists, the second a creation; both write
            // the same snippet.
            for (const auto &[path, kind] : {std::pair{paths[0], "edit"}, std::pair{paths[1], "create"}}) {
                CodeChangeSummary change;
                change.filePath = path;
                change.fileName = QFileInfo(path).fileName();
                change.suggestionType = QString::fromLatin1(kind);
                change.codeSnippet = QStringLiteral("let a = 2\n");
                try {
                    test::runSync(applier.apply(change));
                } catch (const CodeApplyError &) {
                    ++failures;
                }
            }
            return failures;
        };
        // After this attempt A.swift already holds "let a = 2\n" and New.swift is missing, hence
        // one failure.
        QCOMPARE(applyAll(), 1);
        QVERIFY(QFile::remove(file(QStringLiteral("Blocker"))));
        // The checkpoint taken inside this call sees A.swift with the first attempt's output. If
        // it replaced the earlier snapshot, the restore below would bring back "let a = 2\n" and
        // not the original.
        QCOMPARE(applyAll(), 0);
        QCOMPARE(contentOf(file(QStringLiteral("A.swift"))), QByteArray("let a = 2\n"));

        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("A.swift"))), original);
        // Recorded as absent on the first attempt, so the file created by the retry is removed.
        QVERIFY(!QFile::exists(file(QStringLiteral("Blocker/New.swift"))));
        QVERIFY(!has(changeSet));

        // After the Undo, a new Apply records the files afresh.
        test::writeFixtureFile(file(QStringLiteral("A.swift")), "v3");
        // Uses the same change-set id once more. The earlier snapshots are spent, so "v3" has to
        // be recorded; keeping the old one would bring back "let a = 1\n".
        checkpoint(changeSet, {QStringLiteral("A.swift")});
        test::writeFixtureFile(file(QStringLiteral("A.swift")), "v4");
        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("A.swift"))), QByteArray("v3"));
    }

    // A deleted script comes back executable; an edited file gets its mode back.
    void permissionBitsComeBack()
    {
        const QString script = file(QStringLiteral("run.sh"));
        const QString data = file(QStringLiteral("data.txt"));
        test::writeFixtureFile(script, "#!/bin/sh\n");
        test::writeFixtureFile(data, "private");
        // Mode 0750 for the script and 0600 for the data file: two modes that a file created with
        // default permissions would not normally get.
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner));
        // Read back from the disk instead of reusing the flags set above, because
        // QFile::permissions() also reports the bits of the current user.
        const QFile::Permissions scriptMode = QFile::permissions(script);
        const QFile::Permissions dataMode = QFile::permissions(data);
        const QUuid changeSet = QUuid::createUuid();
        checkpoint(changeSet, {QStringLiteral("run.sh"), QStringLiteral("data.txt")});
        openStore(); // the bits survive the store
        // The two files take different routes back: the script has to be created anew with its
        // mode, while the data file still has its bytes and differs only in its permissions.
        QVERIFY(QFile::remove(script));
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(script), QByteArray("#!/bin/sh\n"));
        QCOMPARE(QFile::permissions(script), scriptMode);
        QCOMPARE(QFile::permissions(data), dataMode);
    }

    // A checkpoint that cannot be saved leaves nothing queued behind: the next
    // save of someone else succeeds, and the failed one is not written by it.
    void aFailedSaveLeavesNothingBehind()
    {
        test::writeFixtureFile(file(QStringLiteral("A.swift")), "a");
        SQLite::Database &db = m_store->container().database();
        // The trigger makes SQLite reject the checkpoint's row during the save, which gives a real
        // failure inside the store without a test double.
        db.exec("CREATE TRIGGER refuseCheckpoints BEFORE INSERT ON ChangeSetCheckpointEntity "
                "BEGIN SELECT RAISE(ABORT, 'checkpoints are refused'); END;");
        const QUuid failed = QUuid::createUuid();
        QVERIFY_THROWS_EXCEPTION(StoreError, checkpoint(failed, {QStringLiteral("A.swift")}));
        // Pending inserts left in the shared main context would be written by whatever saves next.
        QVERIFY(!m_store->mainContext().hasChanges());
        // Saving works again from here. Had the failed checkpoint stayed queued, the next one
        // would store it too: has(failed) would be true and the table would hold two snapshots,
        // not one.
        db.exec("DROP TRIGGER refuseCheckpoints;");

        const QUuid later = QUuid::createUuid();
        checkpoint(later, {QStringLiteral("A.swift")});
        QVERIFY(!has(failed));
        QVERIFY(has(later));
        QCOMPARE(m_store->mainContext().fetch<FileSnapshotEntity>().size(), 1);
    }

    // The changed files' folder became a link leading out after the change
    // set was applied: Undo writes and removes nothing there, and names
    // every file it left alone.
    void undoThroughAFolderSwappedForALinkLeadingOut()
    {
        test::writeFixtureFile(file(QStringLiteral("Sources/A.swift")), "a");
        const QUuid changeSet = QUuid::createUuid();
        // A.swift exists, so undoing means writing it; New.swift and B.swift do not exist yet, so
        // undoing means deleting them. Both kinds of action are thus tried through the link, and
        // one outside its reach.
        checkpoint(changeSet, {QStringLiteral("Sources/A.swift"), QStringLiteral("Sources/New.swift"),
                               QStringLiteral("B.swift")});
        test::writeFixtureFile(file(QStringLiteral("Sources/A.swift")), "changed");
        test::writeFixtureFile(file(QStringLiteral("Sources/New.swift")), "created");
        test::writeFixtureFile(file(QStringLiteral("B.swift")), "created");

        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        // The outside folder holds files of the same names. A restore that followed the link would
        // overwrite A.swift with "a" and delete New.swift.
        test::writeFixtureFile(outside + QStringLiteral("/A.swift"), "outside a");
        test::writeFixtureFile(outside + QStringLiteral("/New.swift"), "outside new");
        QVERIFY(QDir(m_project).rename(QStringLiteral("Sources"), QStringLiteral("Sources.moved")));
        QVERIFY(QFile::link(outside, file(QStringLiteral("Sources"))));

        // Calls the service directly, as the list of failed files is needed; the local name hides
        // the helper of the same name.
        const CheckpointRestore restore = test::runSync(m_service->restoreCheckpoint(changeSet, m_project));
        QVERIFY(restore.found);
        // B.swift is not among the failures, and the two that are come in the order in which they
        // were recorded.
        QCOMPARE(restore.failedFiles.size(), 2);
        QVERIFY2(restore.failedFiles.at(0).contains(QLatin1String("/Sources/A.swift")), qPrintable(restore.failedFiles.at(0)));
        QVERIFY2(restore.failedFiles.at(1).contains(QLatin1String("/Sources/New.swift")), qPrintable(restore.failedFiles.at(1)));
        QVERIFY(!restore.succeeded());
        QCOMPARE(contentOf(outside + QStringLiteral("/A.swift")), QByteArray("outside a"));
        QCOMPARE(contentOf(outside + QStringLiteral("/New.swift")), QByteArray("outside new"));
        // Hidden files are counted too, so a temporary file left behind in the outside folder
        // would show up as a third entry.
        QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // What still lies inside is restored.
        QVERIFY(!QFile::exists(file(QStringLiteral("B.swift"))));

        // Restoring into another project than the one recorded touches nothing either.
        test::writeFixtureFile(file(QStringLiteral("C.swift")), "c");
        const QUuid other = QUuid::createUuid();
        checkpoint(other, {QStringLiteral("C.swift")});
        test::writeFixtureFile(file(QStringLiteral("C.swift")), "changed");
        // A project path other than the recorded one is refused as a whole with an exception,
        // unlike the failures above, which are reported file by file.
        QVERIFY_THROWS_EXCEPTION(CodeApplyError, test::runSync(m_service->restoreCheckpoint(other, outside)));
        QCOMPARE(contentOf(file(QStringLiteral("C.swift"))), QByteArray("changed"));
    }

    // The project folder was moved away after the apply and its path made a
    // link to another folder: Undo compares and restores nothing there, as
    // the project's path now names that other folder. Put back, the same
    // folder is restored; a checkpoint stored without the folder's record
    // (before it was kept) is restored by its path as before.
    void undoActsOnlyOnTheFolderTheChangeWasAppliedTo()
    {
        test::writeFixtureFile(file(QStringLiteral("g.txt")), "g");
        const QUuid changeSet = QUuid::createUuid();
        // One file the change deletes and one it creates, so that undoing would have to write
        // g.txt and remove new.txt.
        checkpoint(changeSet, {QStringLiteral("g.txt"), QStringLiteral("new.txt")});
        QVERIFY(QFile::remove(file(QStringLiteral("g.txt"))));
        test::writeFixtureFile(file(QStringLiteral("new.txt")), "new");
        // Has to come after the files are in their applied state, because changedSinceApplied()
        // later compares the disk with what is recorded here.
        test::runSync(m_service->recordApplied(changeSet, m_project));

        const QString moved = m_dir->filePath(QStringLiteral("p-old"));
        const QString other = m_dir->filePath(QStringLiteral("other"));
        // Has the name of the file the change created, so an Undo that went by path alone would
        // delete it.
        test::writeFixtureFile(other + QStringLiteral("/new.txt"), "other's own");
        QVERIFY(QDir().rename(m_project, moved));
        QVERIFY(QFile::link(other, m_project));
        const QString refusal = QStringLiteral("The project folder is no longer the one the change was applied to");
        // The question and the restore must both refuse, with the same kind and message. A
        // question that compared files in the other folder would already give a misleading answer.
        for (const bool asking : {true, false}) {
            try {
                if (asking)
                    test::runSync(m_service->changedSinceApplied(changeSet, m_project));
                else
                    test::runSync(m_service->restoreCheckpoint(changeSet, m_project));
                QFAIL("another folder was taken for the project");
            } catch (const CodeApplyError &e) {
                QCOMPARE(e.kind(), CodeApplyErrorKind::projectFolderChanged);
                QCOMPARE(e.message(), refusal);
            }
        }
        // g.txt was not written into the other folder, and new.txt was not removed from it.
        QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("new.txt")});
        QCOMPARE(contentOf(other + QStringLiteral("/new.txt")), QByteArray("other's own"));
        // A refused restore uses nothing up; the same checkpoint is restored further down.
        QVERIFY(has(changeSet));

        // Removes the link and not the folder it points to. Renaming the real folder back keeps
        // its identity on the file system, so it is recognized as the one recorded.
        QVERIFY(QFile::remove(m_project));
        QVERIFY(QDir().rename(moved, m_project));
        // The deleted g.txt and the created new.txt match what recordApplied() saw, so neither
        // counts as edited.
        QVERIFY(test::runSync(m_service->changedSinceApplied(changeSet, m_project)).isEmpty());
        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("g.txt"))), QByteArray("g"));
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("new.txt"))));

        // Stored before the folder was recorded.
        const QUuid older = QUuid::createUuid();
        checkpoint(older, {QStringLiteral("g.txt")});
        test::writeFixtureFile(file(QStringLiteral("g.txt")), "changed");
        // The loop variable is a copy, so the cleared fields have to be handed back with update()
        // before save() can write them.
        for (ChangeSetCheckpointEntity stored :
             m_store->mainContext().fetch<ChangeSetCheckpointEntity>({equals("changeSetId", older), {}, {}})) {
            // Makes sure that a new checkpoint does carry both values; otherwise clearing them
            // would prove nothing.
            QVERIFY(stored.projectDevice && stored.projectInode);
            stored.projectDevice.reset();
            stored.projectInode.reset();
            m_store->mainContext().update(stored);
        }
        m_store->mainContext().save();
        // The new folder at the same path is a different one on the disk. With the record present
        // this would be refused as above; without it, the path is enough and g.txt is restored
        // there.
        QVERIFY(QDir().rename(m_project, moved));
        QVERIFY(QDir().mkpath(m_project));
        test::writeFixtureFile(file(QStringLiteral("g.txt")), "in a new folder");
        QVERIFY(restore(older));
        QCOMPARE(contentOf(file(QStringLiteral("g.txt"))), QByteArray("g"));
    }

    // A change applied by a version whose store (1.3.0) kept no record of
    // what the apply wrote: Undo asks about every file that no longer holds
    // its snapshot, and "Keep my edits" leaves the edited one alone.
    void undoOfAChangeFromA130StoreAsksAboutEditedFiles()
    {
        test::writeFixtureFile(file(QStringLiteral("edited.swift")), "after the apply, then edited");
        test::writeFixtureFile(file(QStringLiteral("unchanged.swift")), "as before");
        test::writeFixtureFile(file(QStringLiteral("created.swift")), "made by the change");
        const QUuid changeSet = QUuid::createUuid();
        // Formats ids as uppercase text without braces, the form in which the reopened store has
        // to find these rows by change set.
        const auto text = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); };
        // The store created by init() is closed first, so the raw connection below is the only one
        // while the tables are altered. Its flags do not include creation, so the file must
        // already exist.
        m_service.reset();
        m_store.reset();
        {
            // The 1.3.0 file: no applied digest, no project folder, no message pieces, no history index.
            SQLite::Database db(QFile::encodeName(m_dir->filePath(QStringLiteral("store/Tandro.store"))).toStdString(),
                                SQLite::OPEN_READWRITE);
            db.exec(R"(DROP INDEX "ChatEntity_history")");
            db.exec(R"(DROP TABLE "MessagePieceEntity")");
            db.exec(R"(ALTER TABLE "FileSnapshotEntity" DROP COLUMN "appliedHash")");
            db.exec(R"(ALTER TABLE "ChangeSetCheckpointEntity" DROP COLUMN "projectDevice")");
            db.exec(R"(ALTER TABLE "ChangeSetCheckpointEntity" DROP COLUMN "projectInode")");
            // Marks the file as a 1.3.0 store, in keeping with the columns and tables dropped
            // above, so that openStore() meets an old store and not a damaged new one.
            db.exec("PRAGMA user_version = 10300");
            const QUuid checkpointId = QUuid::createUuid();
            SQLite::Statement checkpoint(db, R"(INSERT INTO "ChangeSetCheckpointEntity" ("id", "changeSetId",
                "createdAt", "isRestored") VALUES (?, ?, 0, 0))");
            checkpoint.bind(1, text(checkpointId));
            checkpoint.bind(2, text(changeSet));
            checkpoint.exec();
            // One row per outcome: edited.swift differs from its snapshot, unchanged.swift equals
            // it, created.swift exists though it was absent before, and never-made.swift was
            // absent and still is.
            const struct {
                const char *name;
                bool existed;
                const char *bytes;
            } snapshots[] = {{"edited.swift", true, "before"},
                             {"unchanged.swift", true, "as before"},
                             {"created.swift", false, ""},
                             {"never-made.swift", false, ""}};
            for (const auto &row : snapshots) {
                // The permissions value 420 is decimal for octal 0644: 6 * 64 + 4 * 8 + 4.
                SQLite::Statement insert(db, R"(INSERT INTO "FileSnapshotEntity" ("id", "filePath", "originalContent",
                    "existed", "originalBytes", "createdAt", "checkpointId", "permissions") VALUES (?, ?, ?, ?, ?, 0, ?, 420))");
                insert.bind(1, text(QUuid::createUuid()));
                insert.bind(2, file(QString::fromLatin1(row.name)).toStdString());
                insert.bind(3, row.bytes);
                insert.bind(4, row.existed ? 1 : 0);
                // Bound with a length and therefore stored as a blob, while the same characters go
                // into originalContent as text.
                insert.bind(5, row.bytes, int(qstrlen(row.bytes)));
                insert.bind(6, text(checkpointId));
                insert.exec();
            }
        }
        // Sets 0644, the mode recorded in the row, so that this file differs from its snapshot in
        // neither bytes nor permissions, whatever the umask was when it was written.
        QVERIFY(QFile::setPermissions(file(QStringLiteral("unchanged.swift")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        openStore();

        const QStringList edited = test::runSync(m_service->changedSinceApplied(changeSet, m_project));
        // With no record of the applied state, the snapshot itself is the yardstick. The unchanged
        // file and the one that was never made both match theirs, so two of the four are asked
        // about.
        QCOMPARE(edited, (QStringList{file(QStringLiteral("edited.swift")), file(QStringLiteral("created.swift"))}));
        // The third argument lists files to leave as they are. Keeping one is not a failure, so
        // the restore still reports success.
        const CheckpointRestore kept =
            test::runSync(m_service->restoreCheckpoint(changeSet, m_project, {file(QStringLiteral("edited.swift"))}));
        QVERIFY(kept.succeeded());
        QCOMPARE(contentOf(file(QStringLiteral("edited.swift"))), QByteArray("after the apply, then edited"));
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("created.swift"))));
        QCOMPARE(contentOf(file(QStringLiteral("unchanged.swift"))), QByteArray("as before"));
        // The kept file is still asked about, and Undo anyway restores it.
        QCOMPARE(test::runSync(m_service->changedSinceApplied(changeSet, m_project)),
                 QStringList{file(QStringLiteral("edited.swift"))});
        // The kept file's snapshot was not spent by the first restore, so this one can still write
        // "before".
        QVERIFY(restore(changeSet));
        QCOMPARE(contentOf(file(QStringLiteral("edited.swift"))), QByteArray("before"));
    }

    // A file in a git folder is never recorded, and an Undo never writes or
    // removes one, even when a folder became a link into it after its
    // snapshot was taken: ".git" by its name, a folder of another name
    // (git init --separate-git-dir) found by asking git.
    void gitFoldersAreNeitherRecordedNorRestored_data()
    {
        // Each row pairs a folder with the refusal expected for it, since the two kinds of git
        // folder are reported with different texts.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("refusal");
        QTest::newRow(".git") << QStringLiteral(".git") << QStringLiteral("Changes inside .git are not applied: ");
        QTest::newRow("a separate git folder")
            << QStringLiteral(".repo") << QStringLiteral("Changes inside a git repository's own folder are not applied: ");
    }
    void gitFoldersAreNeitherRecordedNorRestored()
    {
        QFETCH(QString, folder);
        QFETCH(QString, refusal);
        if (folder == u".git") {
            // The name alone has to be enough here, so a lone config file stands in for a
            // repository.
            test::writeFixtureFile(file(QStringLiteral(".git/config")), "[core]\n");
        } else {
            // Needs the git program. The repository's data goes into the named folder inside the
            // project, where nothing in the name gives it away.
            QProcess git;
            git.setWorkingDirectory(m_project);
            git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--separate-git-dir=") + folder});
            QVERIFY(git.waitForFinished() && git.exitCode() == 0);
        }
        // Dereferenced without a check: both branches above leave a config file in the folder.
        const QByteArray config = *contentOf(file(folder + QStringLiteral("/config")));
        test::writeFixtureFile(file(QStringLiteral("A.swift")), "a");
        // Asks for a file that exists in the git folder, one that does not, and an ordinary one.
        // The first two are left out quietly; they do not stop the checkpoint as an unreadable
        // file would.
        const FileCheckpoint taken =
            checkpoint(QUuid::createUuid(), {folder + QStringLiteral("/config"), folder + QStringLiteral("/hooks/x"), QStringLiteral("A.swift")});
        QCOMPARE(taken.fileSnapshots.size(), 1);
        QCOMPARE(taken.fileSnapshots.first().filePath, file(QStringLiteral("A.swift")));

        test::writeFixtureFile(file(QStringLiteral("Sources/config")), "old");
        const QUuid swapped = QUuid::createUuid();
        checkpoint(swapped, {QStringLiteral("Sources/config"), QStringLiteral("Sources/made")});
        QVERIFY(QDir(m_project).rename(QStringLiteral("Sources"), QStringLiteral("Sources.moved")));
        // The link's target is relative and so resolves from the project folder, where the link
        // lies.
        QVERIFY(QFile::link(folder, file(QStringLiteral("Sources"))));
        // Written after the snapshot, which recorded Sources/made as absent. Through the link, an
        // Undo would delete this file and overwrite the git config with "old".
        test::writeFixtureFile(file(folder + QStringLiteral("/made")), "git's own");
        const CheckpointRestore restore = test::runSync(m_service->restoreCheckpoint(swapped, m_project));
        // Both paths have to be refused for the right reason, which the loop checks, and not for
        // some other failure.
        QCOMPARE(restore.failedFiles.size(), 2);
        for (const QString &failure : restore.failedFiles)
            QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(contentOf(file(folder + QStringLiteral("/config"))), config);
        QCOMPARE(contentOf(file(folder + QStringLiteral("/made"))), QByteArray("git's own"));
    }

    // A delete of a link removes the link, never the file it leads to; Undo
    // puts the link back as it was (an edit through a link still writes and
    // records the file it leads to). Checked also after reopening the store.
    void aDeletedLinkGoesAsALinkAndComesBackOne()
    {
        test::writeFixtureFile(file(QStringLiteral("Shared/Util.swift")), "shared\n");
        QVERIFY(QDir().mkpath(file(QStringLiteral("App"))));
        // The relative target is resolved from the App folder, so it leads to Shared/Util.swift
        // within the project.
        QVERIFY(QFile::link(QStringLiteral("../Shared/Util.swift"), file(QStringLiteral("App/Util.swift"))));
        CodeChangeSummary removal;
        removal.id = QUuid::createUuid();
        removal.filePath = QStringLiteral("App/Util.swift");
        removal.suggestionType = QStringLiteral("delete");
        const QUuid changeSet = QUuid::createUuid();
        // The last argument names the paths that are to be deleted. For these the link itself is
        // recorded, under App/Util.swift and not under the file it leads to.
        const FileCheckpoint taken = test::runSync(
            m_service->createCheckpoint(changeSet, {removal.filePath}, m_project, {removal.filePath}));
        QCOMPARE(taken.fileSnapshots.size(), 1);
        QCOMPARE(taken.fileSnapshots.first().filePath, file(QStringLiteral("App/Util.swift")));

        CodeFileApplier applier(m_project, nullptr, nullptr);
        test::runSync(applier.apply(removal));
        // Two checks are needed because exists() follows links: it would also be false for a link
        // left behind with its target gone.
        QVERIFY(!QFileInfo(file(QStringLiteral("App/Util.swift"))).isSymLink());
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("App/Util.swift"))));
        QCOMPARE(contentOf(file(QStringLiteral("Shared/Util.swift"))), QByteArray("shared\n"));

        // What the link pointed to has to come from the store, since the link is no longer on the
        // disk.
        openStore();
        QVERIFY(restore(changeSet));
        const QFileInfo link(file(QStringLiteral("App/Util.swift")));
        QVERIFY(link.isSymLink());
        QCOMPARE(QFile::symLinkTarget(link.filePath()), file(QStringLiteral("Shared/Util.swift")));
        // symLinkTarget() gives a full path and would hide a relative link that came back as an
        // absolute one, so the raw text is read as well. readlink() adds no terminator; the zeroed
        // buffer and the byte held back supply it.
        char target[256] = {};
        QVERIFY(::readlink(QFile::encodeName(link.filePath()).constData(), target, sizeof target - 1) > 0);
        QCOMPARE(QByteArray(target), QByteArray("../Shared/Util.swift"));
        QCOMPARE(contentOf(file(QStringLiteral("Shared/Util.swift"))), QByteArray("shared\n"));
        // A link to a folder goes as a link too; the folder stays.
        QVERIFY(QFile::link(QStringLiteral("../Shared"), file(QStringLiteral("App/SharedLink"))));
        // Reuses the same removal with another path and applies it without a checkpoint, as only
        // the delete itself is of interest here.
        removal.filePath = QStringLiteral("App/SharedLink");
        test::runSync(applier.apply(removal));
        QVERIFY(!QFileInfo(file(QStringLiteral("App/SharedLink"))).isSymLink());
        // Looks at a file within the folder, so a delete that followed the link and emptied the
        // folder would be noticed too.
        QVERIFY(QFileInfo::exists(file(QStringLiteral("Shared/Util.swift"))));
    }

    // Snapshots never read or record a file through a link leading out, so an
    // Undo cannot write outside the project either.
    void linksLeadingOutAreNotRecorded()
    {
        // Works in the fixture's own project and not in m_project, which is why the service is
        // called directly for the checkpoint.
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        const QUuid changeSet = QUuid::createUuid();
        const FileCheckpoint taken = test::runSync(m_service->createCheckpoint(
            changeSet, fixture.outsideFiles() + fixture.outsideNewFiles(), fixture.project()));
        // Refused paths do not stop the checkpoint; they leave it empty. Restoring it then
        // succeeds, just as for an empty path list.
        QVERIFY(taken.fileSnapshots.isEmpty());
        QVERIFY(restore(changeSet));
        QVERIFY(fixture.outsideUnchanged());
    }
};

TANDRO_TEST_MAIN(FileCheckpointServiceTest)
#include "tst_file_checkpoint_service.moc"
