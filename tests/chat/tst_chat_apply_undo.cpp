/*
 * Drives a chat view model through applying change sets to files on disk and undoing them, then
 * checks the files, the error texts, the state kept per change set and the analytics events.
 * ApplyChat joins a fixture, a project repository and a snapshot service behind one view model.
 * Applying takes a snapshot under the change set's id and undo looks it up by that id, so both
 * calls need the same set. If files changed after the apply, undo stops with a question, and
 * answerEditedFiles carries on from there. The calls are asynchronous, so each is run to its end
 * before its results are read.
 */
#include "chat/ChatViewModel.h"

#include "apply/FileCheckpointService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/FileModesHold.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

namespace chat_apply_undo_test {

using namespace tandro;

namespace {

// Builds one change with a fresh id. The path may be relative to the project or absolute; the
// tests use both.
CodeChangeSummary fileChange(const QString &filePath, const QString &content, const QString &kind = "edit")
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.filePath = filePath;
    // Messages can show this last path component alone: "../B.swift" is reported as "B.swift".
    change.fileName = QFileInfo(filePath).fileName();
    // The snippet is the whole new text of the file, not a patch: after an apply the tests compare
    // the file with exactly this string.
    change.codeSnippet = content;
    change.suggestionType = kind;
    return change;
}

// A chat over a real project repository and a real snapshot store.
struct ApplyChat {
    // Members are initialised in the order they are declared. The snapshot service takes its
    // folder from store and its clock from fixture, so both must stay above it.
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    // Shared rather than owned by the view model, so a test can ask it for a checkpoint or hand
    // the same snapshots to a second view model.
    std::shared_ptr<FileCheckpointService> snapshots =
        std::make_shared<FileCheckpointService>(store.context(), fixture.clock);
    // Declared last and so destroyed first, while the service, the store and the repository still
    // exist.
    std::unique_ptr<ChatViewModel> vm;

    // With openProject false the observer gets no context here, which gives the case of a chat
    // without a project.
    explicit ApplyChat(bool openProject = true)
    {
        if (openProject) {
            CodeContext context;
            context.projectPath = repository.path();
            fixture.observer->context = context;
        }
        ChatServices services = fixture.services();
        services.fileCheckpointService = snapshots;
        vm = std::make_unique<ChatViewModel>(std::move(services));
        // Lets the view model's start-up work finish before the events are cleared. In the other
        // order a late start-up event could slip into the lists that the tests compare as a whole.
        test::ChatFixture::settle();
        fixture.analytics->events.clear();
    }

    // Applies a change set of the changes (the test checks how it went).
    ChangeSet applied(QList<CodeChangeSummary> changes)
    {
        // The id made here is the key to the snapshot and to the view model's state, so the caller
        // needs the returned set to undo it.
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = std::move(changes);
        test::runSync(vm->applyChanges(set));
        return set;
    }
};

} // namespace

// Each slot builds its own chat, so no files, snapshots or flags pass from one test to the next. A
// slot ending in _data supplies the rows for the slot of the same name, which runs once per row.
class ChatApplyUndoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows a change set that succeeds only in part: apply, undo, and then an undo too many. A
    // partial apply is flagged as an error, yet what it did write can still be undone.
    void applyThenUndoInARealRepository()
    {
        ApplyChat chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        chat.repository.commitAll(QStringLiteral("start"));
        // The user's own edit, not committed: undo must keep it.
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A { var mine = 1 }\n");

        ChangeSet set;
        set.id = QUuid::createUuid();
        // One change edits by a relative path, one tries to leave the repository, and one creates
        // a file by an absolute path inside it. The second must fail without stopping the third.
        set.changes = {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var theirs = 2 }\n")),
                       fileChange(QStringLiteral("../B.swift"), QStringLiteral("outside\n")),
                       fileChange(chat.repository.filePath(QStringLiteral("Sources/C.swift")),
                                  QStringLiteral("struct C {}\n"), QStringLiteral("create"))};
        // Created before the apply, so that it sees the flag go up as well as come down.
        QSignalSpy applying(chat.vm.get(), &ChatViewModel::isApplyingChangesChanged);
        test::runSync(chat.vm->applyChanges(set));

        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var theirs = 2 }\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/C.swift")), QByteArray("struct C {}\n"));
        // Looks where the path would lead, beside the repository, to show that the refused change
        // was not written there.
        QVERIFY(!QFileInfo::exists(QDir(chat.repository.path()).filePath(QStringLiteral("../B.swift"))));
        // Three changes less the refused one give "2 of 3".
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("⚠️ Applied 2 of 3. Failed: B.swift"));
        QVERIFY(chat.vm->showErrorAlert());
        // A partly applied set goes into the error map and stays out of the applied ids.
        QCOMPARE(chat.vm->changeSetErrorMap().value(set.id), true);
        QVERIFY(!chat.vm->appliedChangeSetIds().contains(set.id));
        // One signal for true and one for false. The check after it shows that the flag ended at
        // false.
        QCOMPARE(applying.count(), 2);
        QVERIFY(!chat.vm->isApplyingChanges());
        // The number is the count of requested changes, here 3. No completion event follows an
        // apply that failed in part.
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("code_apply_started 3")});

        // Lowers the alert left by the apply, so that the check after the undo speaks of the undo
        // alone.
        chat.vm->setShowErrorAlert(false);
        test::runSync(chat.vm->undoChanges(set));
        // The text comes from the snapshot of the working file. Going back to the commit would
        // give "struct A {}" and lose the user's edit.
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var mine = 1 }\n"));
        // The file did not exist before the apply, so undoing its creation means removing it.
        QVERIFY(!chat.repository.exists(QStringLiteral("Sources/C.swift")));
        QVERIFY(chat.vm->undoneChangeSetIds().contains(set.id));
        // A finished undo also takes back the error mark that the partial apply had set.
        QVERIFY(!chat.vm->changeSetErrorMap().contains(set.id));
        QVERIFY(!chat.vm->showErrorAlert());

        // The snapshot served its one undo: a second one discards nothing.
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A { var later = 3 }\n");
        test::runSync(chat.vm->undoChanges(set));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var later = 3 }\n"));
        QVERIFY(chat.vm->showErrorAlert());
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("These changes cannot be undone: no snapshot of the files "
                                                         "was taken before they were applied."));
    }

    // A file the user changed after the apply is not overwritten unasked:
    // Undo names it and writes nothing; the answer decides, and the files
    // the user did not touch are put back either way.
    void undoAsksAboutFilesChangedAfterTheApply_data()
    {
        // The first column picks what the user does to the file after the apply, the second what
        // they answer. The four rows are all the combinations.
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("keepEdits");
        QTest::newRow("edited, keep my edits") << false << true;
        QTest::newRow("edited, undo anyway") << false << false;
        QTest::newRow("removed, keep my edits") << true << true;
        QTest::newRow("removed, undo anyway") << true << false;
    }
    void undoAsksAboutFilesChangedAfterTheApply()
    {
        QFETCH(bool, removed);
        QFETCH(bool, keepEdits);
        ApplyChat chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        // Three files with different fates: A will be touched by the user, B is edited only by the
        // apply, and C exists only because of it.
        const ChangeSet set =
            chat.applied({fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("applied a\n")),
                          fileChange(QStringLiteral("B.swift"), QStringLiteral("applied b\n")),
                          fileChange(QStringLiteral("C.swift"), QStringLiteral("c\n"), QStringLiteral("create"))});
        QVERIFY(chat.vm->appliedChangeSetIds().contains(set.id));
        if (removed)
            QVERIFY(QFile::remove(chat.repository.filePath(QStringLiteral("Sources/A.swift"))));
        else
            chat.repository.write(QStringLiteral("Sources/A.swift"), "applied a\nmine\n");
        // Gives no value for a file that is not there, so a removed file can be compared like an
        // edited one and is not confused with an empty file.
        const auto userState = [&] {
            return chat.repository.exists(QStringLiteral("Sources/A.swift"))
                       ? std::optional(chat.repository.read(QStringLiteral("Sources/A.swift")))
                       : std::nullopt;
        };
        // Recorded before the undo, as the state that must survive both the question and a "keep
        // my edits" answer.
        const std::optional<QByteArray> mine = userState();

        test::runSync(chat.vm->undoChanges(set));
        // Only the touched file is asked about, by its bare name. B and C are still as the apply
        // left them and are not listed.
        QCOMPARE(chat.vm->editedFileQuestions(), (QMap<QUuid, QStringList>{{set.id, {QStringLiteral("A.swift")}}}));
        QVERIFY(!chat.vm->showErrorAlert());
        QVERIFY(!chat.vm->undoneChangeSetIds().contains(set.id));
        // The question holds back the whole undo: A keeps the user's state, and B and C, which
        // could be put back at once, stay as applied until the answer comes.
        QCOMPARE(userState(), mine);
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("applied b\n"));
        QVERIFY(chat.repository.exists(QStringLiteral("C.swift")));

        test::runSync(chat.vm->answerEditedFiles(set, keepEdits ? EditedFilesChoice::keepEdits : EditedFilesChoice::undoAnyway));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.vm->editedFileQuestions().isEmpty());
        // The set counts as undone with either answer, even when A was left as the user had it.
        QVERIFY(chat.vm->undoneChangeSetIds().contains(set.id));
        // Undoing anyway brings back "a\n" even where the user had removed the file. Keeping the
        // edits leaves a removed file removed.
        QCOMPARE(userState(), keepEdits ? mine : std::optional(QByteArray("a\n")));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b\n"));
        QVERIFY(!chat.repository.exists(QStringLiteral("C.swift")));
        // The kept file keeps its snapshot, and the answer is kept: a later
        // Undo leaves the file again without asking.
        QCOMPARE(test::runSync(chat.snapshots->hasCheckpoint(set.id)), keepEdits);
        if (keepEdits) {
            test::runSync(chat.vm->undoChanges(set));
            QVERIFY(chat.vm->editedFileQuestions().isEmpty());
            QVERIFY(!chat.vm->showErrorAlert());
            QCOMPARE(userState(), mine);
        }
    }

    // A chat opened again (after a restart: a new view model over the same
    // snapshot store) shows its applied changes as applied, with Undo while
    // their snapshot is there; an undone one does not.
    void appliedChangesStayAppliedWhenTheChatIsOpenedAgain()
    {
        ApplyChat chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        ChangeSet applied;
        applied.id = QUuid::createUuid();
        applied.changes = {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var b = 1 }\n"))};
        // This set is applied and then undone, which uses up its snapshot, while the first set's
        // snapshot stays.
        ChangeSet undone;
        undone.id = QUuid::createUuid();
        undone.changes = {fileChange(QStringLiteral("Sources/B.swift"), QStringLiteral("struct B {}\n"),
                                     QStringLiteral("create"))};
        test::runSync(chat.vm->applyChanges(applied));
        test::runSync(chat.vm->applyChanges(undone));
        test::runSync(chat.vm->undoChanges(undone));
        QVERIFY(chat.vm->appliedChangeSetIds().contains(applied.id));

        ChatSession session;
        session.id = QUuid::createUuid();
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        // Both change sets sit in one message and look alike there, so the message cannot tell
        // which of them is still applied; the snapshots have to.
        answer.content = {MessageContent::text(QStringLiteral("Changed.")), MessageContent::changeSummary(applied),
                          MessageContent::changeSummary(undone)};
        session.messages = {answer};

        ChatServices services = chat.fixture.services();
        services.fileCheckpointService = chat.snapshots;
        ChatViewModel reopened(std::move(services));
        test::ChatFixture::settle();
        // A new view model starts with no applied ids. Those found further down can only come from
        // loading the session.
        QVERIFY(reopened.appliedChangeSetIds().isEmpty());
        reopened.loadChatSession(session);
        // The snapshots are looked up in tasks that outlive loadChatSession, so the result is read
        // only after they have ended.
        test::spinUntilSpawnedTasksEnd();
        QCOMPARE(reopened.appliedChangeSetIds(), QSet<QUuid>{applied.id});
    }

    // After the change set was applied its folder became a link leading out:
    // Undo first asks about the files it no longer finds as written; told to
    // go on, it writes and removes nothing there, names the files and is not
    // counted as done.
    void undoThroughAFolderSwappedForALinkLeadingOut()
    {
        // The apply goes through a real folder first, so a valid snapshot exists before the folder
        // is swapped.
        ApplyChat chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var b = 1 }\n")),
                       fileChange(QStringLiteral("Sources/New.swift"), QStringLiteral("struct New {}\n"),
                                  QStringLiteral("create"))};
        test::runSync(chat.vm->applyChanges(set));
        QVERIFY(chat.vm->appliedChangeSetIds().contains(set.id));

        // Holds files of the same names as the change set, so an undo that followed the link would
        // find something to overwrite or remove, and the checks below would show it.
        tandro::test::TestFolder outside;
        QFile kept(outside.filePath(QStringLiteral("A.swift")));
        // "outside\n" is 8 bytes, so a short write fails here and not in the later comparison.
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("outside\n") == 8);
        kept.close();
        QFile alsoKept(outside.filePath(QStringLiteral("New.swift")));
        QVERIFY(alsoKept.open(QIODevice::WriteOnly) && alsoKept.write("outside new\n") == 12);
        alsoKept.close();
        // Moves the real folder aside to free its name for the link, which then takes the place of
        // "Sources".
        QVERIFY(QDir(chat.repository.path()).rename(QStringLiteral("Sources"), QStringLiteral("Moved")));
        QVERIFY(QFile::link(outside.path(), chat.repository.filePath(QStringLiteral("Sources"))));

        test::runSync(chat.vm->undoChanges(set));
        // Behind the link both files hold other text than was applied, so both count as changed by
        // the user.
        QCOMPARE(chat.vm->editedFileQuestions().value(set.id),
                 (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        // The answer takes the undo past its question and on to the writing itself, which must
        // then refuse the link on its own.
        test::runSync(chat.vm->answerEditedFiles(set, EditedFilesChoice::undoAnyway));
        QVERIFY(chat.vm->showErrorAlert());
        const QString message = chat.vm->errorMessage();
        // The failure gives paths within the project, unlike the question before it, which uses
        // bare file names.
        QVERIFY2(message.startsWith(QLatin1String("Undo failed: some files could not be restored: ")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("Sources/A.swift")) && message.contains(QLatin1String("Sources/New.swift")),
                 qPrintable(message));
        QVERIFY(!chat.vm->undoneChangeSetIds().contains(set.id));
        // Hidden entries are listed too, so a temporary dot file left behind by a failed write
        // would also be noticed.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        // These reads do go through the link, so they show the outside files with their first
        // contents.
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("outside\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/New.swift")), QByteArray("outside new\n"));
    }

    // A file that cannot be recorded for Undo (here deleting one of 1.2 GB)
    // stops the whole change set: the card is red with the reason and no file
    // is written.
    void anApplyWithoutItsSnapshotWritesNothing()
    {
        ApplyChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "old\n");
        chat.repository.write(QStringLiteral("Big.bin"), "");
        // The test folders are kept for the secrets sweep, which would read
        // all 1.2 GB: the file goes when the test ends.
        const auto removeBig = qScopeGuard([&chat] { QFile::remove(chat.repository.filePath(QStringLiteral("Big.bin"))); });
        // Sets the length without writing data. 1200 × 1024 × 1024 is 1,258,291,200 bytes, well
        // past the 256 MB named in the message below.
        QVERIFY(QFile(chat.repository.filePath(QStringLiteral("Big.bin"))).resize(qint64(1200) * 1024 * 1024));
        ChangeSet set;
        set.id = QUuid::createUuid();
        // The harmless edit comes first in the list. That A.swift still reads "old" afterwards
        // shows that recording for undo comes before the first write, not file by file.
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n")),
                       fileChange(QStringLiteral("Big.bin"), QString(), QStringLiteral("delete"))};
        test::runSync(chat.vm->applyChanges(set));
        QVERIFY(chat.vm->showErrorAlert());
        QCOMPARE(chat.vm->errorMessage(),
                 QStringLiteral("Cannot apply changes: \"Big.bin\" could not be saved for Undo: it is larger than 256 MB"));
        QCOMPARE(chat.vm->changeSetErrorMap().value(set.id), true);
        QVERIFY(!chat.vm->appliedChangeSetIds().contains(set.id));
        QVERIFY(!chat.vm->isApplyingChanges());
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("old\n"));
        // The full size is still there, so the delete was not carried out either.
        QCOMPARE(QFileInfo(chat.repository.filePath(QStringLiteral("Big.bin"))).size(), qint64(1200) * 1024 * 1024);
    }

    // A folder made read-only after the apply: the first Undo names the file
    // it left and keeps its snapshot; once the folder is writable again a
    // second Undo finishes, leaving the file already restored alone.
    void aPartlyFailedUndoCanBeFinished()
    {
        ApplyChat chat;
        chat.repository.write(QStringLiteral("Locked/A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        const ChangeSet set = chat.applied({fileChange(QStringLiteral("Locked/A.swift"), QStringLiteral("changed a\n")),
                                            fileChange(QStringLiteral("B.swift"), QStringLiteral("changed b\n"))});
        QVERIFY(chat.vm->appliedChangeSetIds().contains(set.id));

        const QString locked = chat.repository.filePath(QStringLiteral("Locked"));
        // Owner may read and enter the folder but not write to it: files in it can be read, while
        // none can be created, renamed or removed.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        {
            test::FileModesHold modes;
            test::runSync(chat.vm->undoChanges(set));
        }
        QVERIFY(chat.vm->showErrorAlert());
        const QString message = chat.vm->errorMessage();
        // Only the file that stayed behind is named. B was restored, so its name must not appear.
        QVERIFY2(message.startsWith(QLatin1String("Undo failed: some files could not be restored: ")) &&
                     message.contains(QLatin1String("Locked/A.swift")) && !message.contains(QLatin1String("B.swift")),
                 qPrintable(message));
        QVERIFY(!chat.vm->undoneChangeSetIds().contains(set.id));
        // One failure does not stop the other file: A keeps the applied text while B is already
        // back, and the set is not counted as undone.
        QCOMPARE(chat.repository.read(QStringLiteral("Locked/A.swift")), QByteArray("changed a\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b\n"));

        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // B was restored by the first undo and is edited again here. The second undo must neither
        // put "b" back over this text nor ask about it.
        chat.repository.write(QStringLiteral("B.swift"), "b edited after the undo\n");
        // The alert is still up from the first undo and has to be lowered for the check after the
        // second one to mean anything.
        chat.vm->setShowErrorAlert(false);
        test::runSync(chat.vm->undoChanges(set));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.vm->undoneChangeSetIds().contains(set.id));
        QCOMPARE(chat.repository.read(QStringLiteral("Locked/A.swift")), QByteArray("a\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b edited after the undo\n"));
    }

    // A complete apply enters the applied ids and logs a start and a completion. The second half
    // then tries to undo a set that was never applied.
    void aFullApplicationIsRecordedAndAnUnsnapshottedUndoChangesNothing()
    {
        ApplyChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "old\n");
        chat.repository.commitAll(QStringLiteral("start"));
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n"))};
        test::runSync(chat.vm->applyChanges(set));
        QCOMPARE(chat.vm->appliedChangeSetIds(), QSet<QUuid>{set.id});
        QVERIFY(!chat.vm->showErrorAlert());
        QCOMPARE(chat.fixture.analytics->events,
                 (QStringList{QStringLiteral("code_apply_started 1"), QStringLiteral("code_apply_completed 1 0 0")}));

        // Same changes under a new id. Snapshots are found by id and not by file, so the one taken
        // for the first set is not used and A.swift keeps "new".
        ChangeSet never;
        never.id = QUuid::createUuid();
        never.changes = set.changes;
        test::runSync(chat.vm->undoChanges(never));
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("new\n"));
        QVERIFY(!chat.vm->undoneChangeSetIds().contains(never.id));
        QVERIFY(chat.vm->showErrorAlert());
    }

    // With no changes nothing can fail, so the set is recorded as applied and both events are
    // logged with zero counts.
    void anEmptyChangeSetCountsAsApplied()
    {
        ApplyChat chat;
        ChangeSet set;
        set.id = QUuid::createUuid();
        test::runSync(chat.vm->applyChanges(set));
        QCOMPARE(chat.vm->appliedChangeSetIds(), QSet<QUuid>{set.id});
        QCOMPARE(chat.fixture.analytics->events,
                 (QStringList{QStringLiteral("code_apply_started 0"), QStringLiteral("code_apply_completed 0 0 0")}));
    }

    // Without a project the apply ends before it reaches any file, and the alert gives the reason.
    void withoutAProjectNothingIsWritten()
    {
        ApplyChat chat(false);
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n"))};
        QSignalSpy applying(chat.vm.get(), &ChatViewModel::isApplyingChangesChanged);
        test::runSync(chat.vm->applyChanges(set));
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Cannot apply changes: No active Xcode project detected"));
        QVERIFY(chat.vm->showErrorAlert());
        // The flag is never raised on this path, so the spy sees neither of the two signals of a
        // normal apply.
        QCOMPARE(applying.count(), 0);
        QVERIFY(chat.vm->appliedChangeSetIds().isEmpty());
        // The set is not marked as failed, unlike one that was refused for want of a snapshot.
        QVERIFY(chat.vm->changeSetErrorMap().isEmpty());
        // The start is logged before the project is looked for, so the event appears although
        // nothing was applied.
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("code_apply_started 1")});
    }

    // Needs no project or snapshots, so it uses the plain fixture.
    void stopClearsBothFlags()
    {
        test::ChatFixture f;
        auto vm = f.make();
        QSignalSpy sending(vm.get(), &ChatViewModel::isSendingMessageChanged);
        QSignalSpy applying(vm.get(), &ChatViewModel::isApplyingChangesChanged);
        vm->stopStreaming();
        // Stopping an idle chat changes neither flag and therefore emits no signal.
        QCOMPARE(sending.count(), 0);
        QCOMPARE(applying.count(), 0);

        // The flags are raised by hand, with no send or apply behind them, so only stopStreaming
        // can lower them.
        vm->setIsSendingMessage(true);
        vm->setIsApplyingChanges(true);
        vm->stopStreaming();
        QVERIFY(!vm->isSendingMessage());
        QVERIFY(!vm->isApplyingChanges());
    }
};

} // namespace chat_apply_undo_test

// The class has Q_OBJECT and is defined in this source file, so the generated moc code is included
// below it.
TANDRO_TEST_MAIN(chat_apply_undo_test::ChatApplyUndoTest)
#include "tst_chat_apply_undo.moc"
