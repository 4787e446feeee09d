// Tests of applying and undoing an answer's changes in a real repository: snapshots, links, partial failures.
#include "chat/ChatChanges.h"

#include "apply/CodeApplyError.h"
#include "apply/FileCheckpointService.h"
#include "base/Error.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/FileModesHold.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <SQLiteCpp/Database.h>

#include <chrono>

namespace chat_changes_test {

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Builds one file's change. The content is the whole new text of the file, not a difference. The
// path is kept as given, relative, absolute or leading out of the project, while fileName is its
// last part only: "../B.swift" gives "B.swift", the name the tests expect in alerts.
CodeChangeSummary fileChange(const QString &filePath, const QString &content, const QString &kind = "edit")
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.filePath = filePath;
    change.fileName = QFileInfo(filePath).fileName();
    change.codeSnippet = content;
    change.suggestionType = kind;
    return change;
}

// Builds a queued edit. The path is not normalised, so a test can send several spellings of one
// file. The id matters later: showProgress copies it into the progress part that stands for this
// block.
QueuedCodeBlock codeBlock(const QString &path, const QString &code)
{
    QueuedCodeBlock block;
    block.id = QUuid::createUuid();
    block.command.filePath = path;
    block.command.type = CodeApplicationCommand::CommandType::edit;
    block.code = code;
    return block;
}

// Reads a file whole. One that cannot be opened gives the marker "<missing>", so a comparison can
// tell an absent file from an empty one, which gives empty bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The conversation as the chat holds it.
class Transcript final : public ChatChanges::Transcript {
public:
    // Public so that showProgress can fill it and a test can read back the parts that replaced the
    // progress.
    QList<ChatMessage> held;
    // The reference is to the held list itself, so whoever keeps it across a setMessages call sees
    // the new messages.
    const QList<ChatMessage> &messages() const override { return held; }
    void setMessages(QList<ChatMessage> messages) override { held = std::move(messages); }
};

// Scripted merges: each block's code is appended to the content so far after
// a delay of its file, and a block whose code is "FAIL" fails. It records
// when each merge starts and ends.
class ScriptedMerger final : public CodeBlockMergerProtocol {
public:
    // The clock is kept by reference and must outlive the merger. It has to be the clock the test
    // advances, or no merge would ever wake.
    explicit ScriptedMerger(test::VirtualClock &clock) : m_clock(clock) {}
    // Keyed by the file's last path part, so all spellings of a path share one delay. A file not
    // listed takes 10 ms for each merge.
    QMap<QString, std::chrono::milliseconds> delays;
    // Entries read "start A.swift a1;" and "end A.swift a1;", in the order they happened across
    // all files.
    QStringList events;

    // The last two parameters are unnamed because the script ignores them: a stop request does not
    // cut a merge short.
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString currentContent, QString,
                                 std::stop_token) override
    {
        const QString name = QFileInfo(command.filePath).fileName();
        events.append(QStringLiteral("start ") + name + QLatin1Char(' ') + command.suggestedCode);
        // Suspends until the virtual clock has moved far enough. This is where merges of other
        // files get their turn, so the order of the events depends on the delays and not on the
        // machine's speed.
        co_await m_clock.sleep(delays.value(name, 10ms));
        events.append(QStringLiteral("end ") + name + QLatin1Char(' ') + command.suggestedCode);
        // Thrown after the end event, so a failed merge also leaves a start and an end. The error
        // carries the path as the command spells it.
        if (command.suggestedCode == u"FAIL")
            throw CodeApplyError::emptyMerge(command.filePath);
        // The result is what came in plus this block's code. With blocks a1; a2; a3; and empty
        // content at first, the merges return "a1;", "a1;a2;" and "a1;a2;a3;", provided each is
        // handed the result of the one before.
        CodeChangeSummary change = fileChange(command.filePath, currentContent + command.suggestedCode);
        ChangeSet merged;
        merged.id = QUuid::createUuid();
        merged.changes = {change};
        co_return merged;
    }

private:
    test::VirtualClock &m_clock;
};

// The changes of a chat over a real project repository, a real snapshot
// store and scripted merges; the alerts it raised, in order.
struct Changes {
    // Members are built in the order they are declared: the snapshot service and the merger take
    // this fixture's clock, and the service also takes the store's context, so both sources must
    // stay above them.
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    // Shared by all objects that make() returns, so a second ChatChanges finds the snapshots the
    // first one took.
    std::shared_ptr<FileCheckpointService> snapshots =
        std::make_shared<FileCheckpointService>(store.context(), fixture.clock);
    std::shared_ptr<ScriptedMerger> merger = std::make_shared<ScriptedMerger>(fixture.clock);
    // Handed to ChatChanges as its view of the conversation. It is declared before the changes so
    // that it outlives them.
    Transcript transcript;
    // Read through a callback at each request, so a test may point it at another folder after
    // construction. Without a value there is no open project.
    std::optional<QString> project;
    // Collects from each object that make() returned, so a test with two of them sees both in one
    // list. Tests clear it between steps to look at one step's alerts alone.
    QStringList alerts;
    int statesChanged = 0;
    // Declared last and so destroyed first, while the transcript, the project and the alert list
    // its callbacks use still exist.
    std::unique_ptr<ChatChanges> changes;

    explicit Changes(bool openProject = true)
    {
        // With false the project stays without a value, although the repository folder itself
        // exists.
        if (openProject)
            project = repository.path();
        // Called in the constructor's body, when all the members that make() captures or passes on
        // have been built.
        changes = make();
    }

    // Another chat's changes over the same project and snapshot store.
    std::unique_ptr<ChatChanges> make()
    {
        // Starts from the fixture's services and replaces two: the snapshots, so that they go to
        // the real store, and the merger, so that the test decides what a merge returns.
        ChatServices services = fixture.services();
        services.fileCheckpointService = snapshots;
        services.codeBlockMerger = merger;
        // The callback captures this and reads the project anew each time. A Changes must
        // therefore stay where it was built for as long as an object it made is alive.
        auto made = std::make_unique<ChatChanges>(std::move(services), [this] { return project; }, transcript);
        // The made object is sender and context at once, so the connection ends with it and no
        // message reaches the list afterwards.
        QObject::connect(made.get(), &ChatChanges::failed, made.get(),
                         [this](const QString &message) { alerts.append(message); });
        QObject::connect(made.get(), &ChatChanges::statesChanged, made.get(), [this] { ++statesChanged; });
        return made;
    }

    // Applies a change set of the changes (the test checks how it went).
    ChangeSet applied(QList<CodeChangeSummary> changeList)
    {
        ChangeSet set;
        // Snapshots, applied and undone marks, errors and questions are all found by this id, so
        // the returned set must be the one later passed to undo.
        set.id = QUuid::createUuid();
        set.changes = std::move(changeList);
        // Waits for the apply to finish, so the caller can check files and marks at once. A failed
        // apply is not reported here; it shows only in the alerts and the error map.
        test::runSync(changes->apply(set));
        return set;
    }

    // The assistant message holding one progress part per block.
    QUuid showProgress(const QList<QueuedCodeBlock> &blocks)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.isFromUser = false;
        for (const QueuedCodeBlock &block : blocks) {
            CodeApplicationProgress progress;
            // The part takes the block's id, which links the two. Parts also keep the blocks'
            // order, so the outcome of block i is read at index i.
            progress.id = block.id;
            progress.filePath = block.command.filePath;
            message.content.append(MessageContent::codeApplicationProgress(progress));
        }
        // Replaces the whole conversation with this one message. Its id is returned because
        // processQueuedBlocks needs it to know which message holds the parts.
        transcript.held = {message};
        return message.id;
    }

    // Runs the blocks to the end on virtual time. The 40 steps of 10 ms make 400 ms, which must
    // cover the slowest file's merges added together: three of 100 ms need 300 ms.
    void run(const QList<QueuedCodeBlock> &blocks, const QUuid &messageId)
    {
        // The task runs up to its first wait as soon as it is created, so the first merges are
        // already sleeping when the clock starts to move.
        QCoro::Task<void> task = changes->processQueuedBlocks(blocks, messageId, {});
        // Small steps instead of one jump, because a file's next merge starts its own sleep only
        // after the one before it has ended.
        for (int i = 0; i < 40; ++i)
            fixture.clock.advance(10ms);
        // Waits for what is left once the merges are done, such as writing files and storing
        // snapshots, so the test sees the final state.
        test::runSync(std::move(task));
    }
};

} // namespace

// Each test function builds its own Changes, so repository, snapshot store, clock and alerts start
// fresh and the order of the tests does not matter. Functions ending in _data supply the rows for
// the test of the same name.
class ChatChangesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applyThenUndoInARealRepository()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        chat.repository.commitAll(QStringLiteral("start"));
        // The user's own edit, not committed: undo must keep it.
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A { var mine = 1 }\n");

        // Three cases in one set: a relative path to an existing file, a path that climbs out of
        // the project, and an absolute path inside it. The first and third must be written, the
        // second refused without stopping the others.
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var theirs = 2 }\n")),
                       fileChange(QStringLiteral("../B.swift"), QStringLiteral("outside\n")),
                       fileChange(chat.repository.filePath(QStringLiteral("Sources/C.swift")),
                                  QStringLiteral("struct C {}\n"), QStringLiteral("create"))};
        // Attached before the apply so that it catches both changes of the flag, on and off again,
        // which is why the count below is 2.
        QSignalSpy applying(chat.changes.get(), &ChatChanges::isApplyingChanged);
        test::runSync(chat.changes->apply(set));

        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var theirs = 2 }\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/C.swift")), QByteArray("struct C {}\n"));
        QVERIFY(!QFileInfo::exists(QDir(chat.repository.path()).filePath(QStringLiteral("../B.swift"))));
        // value(0) gives an empty string when the list is empty, so a missing alert fails the
        // comparison instead of reading past the end.
        QCOMPARE(chat.alerts.value(0), QStringLiteral("⚠️ Applied 2 of 3. Failed: B.swift"));
        QVERIFY(!chat.alerts.isEmpty());
        // A partly applied set is marked as an error and is not in the applied ids, yet it can
        // still be undone, as the next steps show.
        QCOMPARE(chat.changes->errorMap().value(set.id), true);
        QVERIFY(!chat.changes->appliedIds().contains(set.id));
        QCOMPARE(applying.count(), 2);
        QVERIFY(!chat.changes->isApplying());
        // Only the start was recorded: with one of the three files failed, no completed event
        // follows.
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("code_apply_started 3")});

        // Drops the apply's message so that the empty list checked below speaks for the undo
        // alone.
        chat.alerts.clear();
        test::runSync(chat.changes->undo(set));
        // The text that comes back is the uncommitted one, not the committed "struct A {}", so the
        // undo restores from the snapshot and not from the last commit.
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var mine = 1 }\n"));
        // The file did not exist when the snapshot was taken, so undoing means removing it.
        QVERIFY(!chat.repository.exists(QStringLiteral("Sources/C.swift")));
        QVERIFY(chat.changes->undoneIds().contains(set.id));
        // A successful undo also clears the error mark that the partial apply left.
        QVERIFY(!chat.changes->errorMap().contains(set.id));
        QVERIFY(chat.alerts.isEmpty());

        // The snapshot served its one undo: a second one discards nothing.
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A { var later = 3 }\n");
        test::runSync(chat.changes->undo(set));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("struct A { var later = 3 }\n"));
        QVERIFY(!chat.alerts.isEmpty());
        QCOMPARE(chat.alerts.value(0), QStringLiteral("These changes cannot be undone: no snapshot of the files "
                                                         "was taken before they were applied."));
    }

    // A file the user changed after the apply is not overwritten unasked:
    // Undo names it and writes nothing; the answer decides, and the files
    // the user did not touch are put back either way.
    void undoAsksAboutFilesChangedAfterTheApply_data()
    {
        // The two columns cross how the user changed the file with how the question is answered,
        // giving four rows.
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
        Changes chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        const ChangeSet set =
            chat.applied({fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("applied a\n")),
                          fileChange(QStringLiteral("B.swift"), QStringLiteral("applied b\n")),
                          fileChange(QStringLiteral("C.swift"), QStringLiteral("c\n"), QStringLiteral("create"))});
        QVERIFY(chat.changes->appliedIds().contains(set.id));
        // Only A.swift is touched. B.swift and C.swift stay as the apply wrote them, so they must
        // be undone whichever answer is given.
        if (removed)
            QVERIFY(QFile::remove(chat.repository.filePath(QStringLiteral("Sources/A.swift"))));
        else
            chat.repository.write(QStringLiteral("Sources/A.swift"), "applied a\nmine\n");
        // A removed file is a state of its own here, without a value, so one comparison covers
        // both the edited and the removed rows.
        const auto userState = [&] {
            return chat.repository.exists(QStringLiteral("Sources/A.swift"))
                       ? std::optional(chat.repository.read(QStringLiteral("Sources/A.swift")))
                       : std::nullopt;
        };
        const std::optional<QByteArray> mine = userState();

        test::runSync(chat.changes->undo(set));
        // The question is filed under the change set's id and lists file names without their
        // folders: "Sources/A.swift" appears as "A.swift".
        QCOMPARE(chat.changes->editedFileQuestions(),
                 (QMap<QUuid, QStringList>{{set.id, {QStringLiteral("A.swift")}}}));
        QVERIFY(chat.alerts.isEmpty());
        QVERIFY(!chat.changes->undoneIds().contains(set.id));
        // While the question is open nothing may have moved, not even the files that the user left
        // alone.
        QCOMPARE(userState(), mine);
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("applied b\n"));
        QVERIFY(chat.repository.exists(QStringLiteral("C.swift")));

        test::runSync(chat.changes->answerEditedFiles(set, keepEdits ? EditedFilesChoice::keepEdits
                                                                     : EditedFilesChoice::undoAnyway));
        QVERIFY2(chat.alerts.isEmpty(), qPrintable(chat.alerts.join(u'\n')));
        QVERIFY(chat.changes->editedFileQuestions().isEmpty());
        QVERIFY(chat.changes->undoneIds().contains(set.id));
        // Keeping edits leaves the user's state, which in the removed rows means the file stays
        // absent. Undoing anyway brings back "a\n", the text from before the apply.
        QCOMPARE(userState(), keepEdits ? mine : std::optional(QByteArray("a\n")));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b\n"));
        QVERIFY(!chat.repository.exists(QStringLiteral("C.swift")));
        // The kept file keeps its snapshot, and the answer is kept: a later
        // Undo leaves the file again without asking.
        QCOMPARE(test::runSync(chat.snapshots->hasCheckpoint(set.id)), keepEdits);
        if (keepEdits) {
            test::runSync(chat.changes->undo(set));
            QVERIFY(chat.changes->editedFileQuestions().isEmpty());
            QVERIFY(chat.alerts.isEmpty());
            QCOMPARE(userState(), mine);
        }
    }

    // After the change set was applied its folder became a link leading out:
    // Undo first asks about the files it no longer finds as written; told to
    // go on, it writes and removes nothing there, names the files and is not
    // counted as done.
    void undoThroughAFolderSwappedForALinkLeadingOut()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var b = 1 }\n")),
                       fileChange(QStringLiteral("Sources/New.swift"), QStringLiteral("struct New {}\n"),
                                  QStringLiteral("create"))};
        test::runSync(chat.changes->apply(set));
        QVERIFY(chat.changes->appliedIds().contains(set.id));

        // This folder has files of the same names as the change set, so a write or removal that
        // followed the link would show in their contents.
        tandro::test::TestFolder outside;
        QFile kept(outside.filePath(QStringLiteral("A.swift")));
        // write returns the number of bytes taken: "outside\n" is 8 bytes, and "outside new\n"
        // below is 12.
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("outside\n") == 8);
        kept.close();
        QFile alsoKept(outside.filePath(QStringLiteral("New.swift")));
        QVERIFY(alsoKept.open(QIODevice::WriteOnly) && alsoKept.write("outside new\n") == 12);
        alsoKept.close();
        // The applied files live on under Moved, which frees the name Sources for the link.
        QVERIFY(QDir(chat.repository.path()).rename(QStringLiteral("Sources"), QStringLiteral("Moved")));
        // The target comes first and the name of the link second.
        QVERIFY(QFile::link(outside.path(), chat.repository.filePath(QStringLiteral("Sources"))));

        test::runSync(chat.changes->undo(set));
        // Through the link both paths now give bytes the apply did not write, so both files count
        // as edited.
        QCOMPARE(chat.changes->editedFileQuestions().value(set.id),
                 (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        test::runSync(chat.changes->answerEditedFiles(set, EditedFilesChoice::undoAnyway));
        QVERIFY(!chat.alerts.isEmpty());
        const QString message = chat.alerts.value(0);
        // Only the beginning is compared; the file names that follow are checked one by one, so
        // their order does not matter.
        QVERIFY2(message.startsWith(QLatin1String("Undo failed: some files could not be restored: ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("Sources/A.swift")) &&
                     message.contains(QLatin1String("Sources/New.swift")),
                 qPrintable(message));
        QVERIFY(!chat.changes->undoneIds().contains(set.id));
        // Hidden files are listed too, so a temporary file left behind would also fail the test.
        // The list is sorted by name by default, which fixes the expected order.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/A.swift")), QByteArray("outside\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("Sources/New.swift")), QByteArray("outside new\n"));
    }

    // The project was moved away after the apply and its path made a link to
    // another folder: Undo, and Undo anyway, refuse and write nothing there.
    void undoRefusesAProjectPathThatLeadsToAnotherFolder()
    {
        Changes chat;
        tandro::test::TestFolder folders;
        // A project in a folder of its own, because the test renames the whole project folder and
        // puts a link in its place.
        const QString project = folders.filePath(QStringLiteral("proj"));
        const QString other = folders.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(project) && QDir().mkpath(other));
        QFile doomed(project + QStringLiteral("/g.txt"));
        QVERIFY(doomed.open(QIODevice::WriteOnly) && doomed.write("g\n") == 2);
        doomed.close();
        // Takes effect at once, since ChatChanges asks for the project through the callback that
        // make() gave it.
        chat.project = project;
        const ChangeSet set = chat.applied({fileChange(QStringLiteral("g.txt"), QString(), QStringLiteral("delete"))});
        QVERIFY(chat.changes->appliedIds().contains(set.id));
        QVERIFY(!QFile::exists(project + QStringLiteral("/g.txt")));

        // The deleted g.txt was in the folder that now has another name. Restoring it by the old
        // path would create it in the folder the link points to.
        QVERIFY(QDir().rename(project, folders.filePath(QStringLiteral("proj-old"))));
        QVERIFY(QFile::link(other, project));
        test::runSync(chat.changes->undo(set));
        test::runSync(chat.changes->answerEditedFiles(set, EditedFilesChoice::undoAnyway));
        const QString refusal =
            QStringLiteral("Undo failed: The project folder is no longer the one the change was applied to");
        // One refusal for each of the two calls: the answer "undo anyway" does not get past the
        // check of the project folder.
        QCOMPARE(chat.alerts, (QStringList{refusal, refusal}));
        // Counts hidden entries as well but leaves out "." and "..", without which no folder would
        // be empty.
        QVERIFY(QDir(other).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(!chat.changes->undoneIds().contains(set.id));
    }

    // A file that cannot be recorded for Undo (here deleting one of 1.2 GB)
    // stops the whole change set: the card is red with the reason and no file
    // is written.
    void anApplyWithoutItsSnapshotWritesNothing()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("A.swift"), "old\n");
        chat.repository.write(QStringLiteral("Big.bin"), "");
        // The test folders are kept for the secrets sweep, which would read
        // all 1.2 GB: the file goes when the test ends.
        const auto removeBig =
            qScopeGuard([&chat] { QFile::remove(chat.repository.filePath(QStringLiteral("Big.bin"))); });
        // 1200 times 1024 times 1024 is 1,258,291,200 bytes, well over the 256 MB named in the
        // message. Resizing sets the length without the test writing that much data.
        QVERIFY(QFile(chat.repository.filePath(QStringLiteral("Big.bin"))).resize(qint64(1200) * 1024 * 1024));
        ChangeSet set;
        set.id = QUuid::createUuid();
        // The small file comes first on purpose. Had files been written one after another, each
        // right after its own snapshot, A.swift would already hold "new\n" when Big.bin is
        // refused.
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n")),
                       fileChange(QStringLiteral("Big.bin"), QString(), QStringLiteral("delete"))};
        test::runSync(chat.changes->apply(set));
        QVERIFY(!chat.alerts.isEmpty());
        QCOMPARE(
            chat.alerts.value(0),
            QStringLiteral("Cannot apply changes: \"Big.bin\" could not be saved for Undo: it is larger than 256 MB"));
        QCOMPARE(chat.changes->errorMap().value(set.id), true);
        QVERIFY(!chat.changes->appliedIds().contains(set.id));
        QVERIFY(!chat.changes->isApplying());
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("old\n"));
        QCOMPARE(QFileInfo(chat.repository.filePath(QStringLiteral("Big.bin"))).size(), qint64(1200) * 1024 * 1024);
    }

    // A folder made read-only after the apply: the first Undo names the file
    // it left and keeps its snapshot; once the folder is writable again a
    // second Undo finishes, leaving the file already restored alone.
    void aPartlyFailedUndoCanBeFinished()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("Locked/A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        // One file in a folder that will be locked and one outside it, so a single undo both fails
        // and succeeds.
        const ChangeSet set = chat.applied({fileChange(QStringLiteral("Locked/A.swift"), QStringLiteral("changed a\n")),
                                            fileChange(QStringLiteral("B.swift"), QStringLiteral("changed b\n"))});
        QVERIFY(chat.changes->appliedIds().contains(set.id));

        const QString locked = chat.repository.filePath(QStringLiteral("Locked"));
        // Without write permission on the folder no entry in it can be created, replaced or
        // removed. Reading and entering stay allowed, so the file can still be compared with what
        // was applied.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        {
            // The braces limit this object to the one undo; it is gone before the test makes the
            // folder writable again.
            test::FileModesHold modes;
            test::runSync(chat.changes->undo(set));
        }
        QVERIFY(!chat.alerts.isEmpty());
        const QString message = chat.alerts.value(0);
        // The message must name the file that was left and must not name B.swift, which was
        // restored.
        QVERIFY2(message.startsWith(QLatin1String("Undo failed: some files could not be restored: ")) &&
                     message.contains(QLatin1String("Locked/A.swift")) && !message.contains(QLatin1String("B.swift")),
                 qPrintable(message));
        QVERIFY(!chat.changes->undoneIds().contains(set.id));
        QCOMPARE(chat.repository.read(QStringLiteral("Locked/A.swift")), QByteArray("changed a\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b\n"));

        // The write permission has to come back before the second undo, which otherwise would fail
        // in the same way.
        QVERIFY(
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // B.swift was already restored by the first undo. This new text shows whether the second
        // one writes it again; it must neither overwrite it nor ask about it.
        chat.repository.write(QStringLiteral("B.swift"), "b edited after the undo\n");
        chat.alerts.clear();
        test::runSync(chat.changes->undo(set));
        QVERIFY2(chat.alerts.isEmpty(), qPrintable(chat.alerts.join(u'\n')));
        QVERIFY(chat.changes->undoneIds().contains(set.id));
        QCOMPARE(chat.repository.read(QStringLiteral("Locked/A.swift")), QByteArray("a\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("B.swift")), QByteArray("b edited after the undo\n"));
    }

    void aFullApplicationIsRecordedAndAnUnsnapshottedUndoChangesNothing()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("A.swift"), "old\n");
        chat.repository.commitAll(QStringLiteral("start"));
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n"))};
        test::runSync(chat.changes->apply(set));
        // Compared as a whole set, so a mark for some other id would fail as well.
        QCOMPARE(chat.changes->appliedIds(), QSet<QUuid>{set.id});
        QVERIFY(chat.alerts.isEmpty());
        QCOMPARE(chat.fixture.analytics->events,
                 (QStringList{QStringLiteral("code_apply_started 1"), QStringLiteral("code_apply_completed 1 0 0")}));

        // The same changes under a new id. The snapshot from the apply above exists, but it
        // belongs to the other id, so this undo finds none, raises an alert and leaves "new\n" in
        // place.
        ChangeSet never;
        never.id = QUuid::createUuid();
        never.changes = set.changes;
        test::runSync(chat.changes->undo(never));
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("new\n"));
        QVERIFY(!chat.changes->undoneIds().contains(never.id));
        QVERIFY(!chat.alerts.isEmpty());
    }

    void anEmptyChangeSetCountsAsApplied()
    {
        Changes chat;
        ChangeSet set;
        set.id = QUuid::createUuid();
        test::runSync(chat.changes->apply(set));
        // With no file to write nothing can fail, so the set is marked applied, and both the
        // started and the completed event are recorded with a count of 0.
        QCOMPARE(chat.changes->appliedIds(), QSet<QUuid>{set.id});
        QCOMPARE(chat.fixture.analytics->events,
                 (QStringList{QStringLiteral("code_apply_started 0"), QStringLiteral("code_apply_completed 0 0 0")}));
    }

    void withoutAProjectNothingIsWritten()
    {
        Changes chat(false);
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {fileChange(QStringLiteral("A.swift"), QStringLiteral("new\n"))};
        QSignalSpy applying(chat.changes.get(), &ChatChanges::isApplyingChanged);
        test::runSync(chat.changes->apply(set));
        QCOMPARE(chat.alerts.value(0), QStringLiteral("Cannot apply changes: No active Xcode project detected"));
        QVERIFY(!chat.alerts.isEmpty());
        // The flag never changes, because the missing project is noticed before the applying state
        // is entered.
        QCOMPARE(applying.count(), 0);
        QVERIFY(chat.changes->appliedIds().isEmpty());
        // Unlike a failed snapshot or write, a missing project leaves no error mark on the change
        // set.
        QVERIFY(chat.changes->errorMap().isEmpty());
        // The started event is recorded before the project is looked up, so it appears although
        // nothing was applied.
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("code_apply_started 1")});
    }

    // A chat opened again (after a restart: new changes over the same
    // snapshot store) shows its applied change sets as applied, with Undo
    // while their snapshot is there; one stored applied without a snapshot
    // shows applied without Undo; undone ones and the answers stay as stored.
    void theStoredStatesAreTakenUpWhenTheChatIsOpenedAgain()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("Sources/A.swift"), "struct A {}\n");
        ChangeSet applied = chat.applied(
            {fileChange(QStringLiteral("Sources/A.swift"), QStringLiteral("struct A { var b = 1 }\n"))});
        ChangeSet undone = chat.applied({fileChange(QStringLiteral("Sources/B.swift"), QStringLiteral("struct B {}\n"),
                                                    QStringLiteral("create"))});
        test::runSync(chat.changes->undo(undone));
        // Set on the test's own copy after the undo, as if the answer had come from storage. It is
        // checked at the end.
        undone.editedFilesChoice = EditedFilesChoice::keepEdits;
        ChangeSet olderUnstated = chat.applied(
            {fileChange(QStringLiteral("Sources/C.swift"), QStringLiteral("struct C {}\n"), QStringLiteral("create"))});
        // Never applied in this test, so the store holds no snapshot for its id. The stored state
        // given to it further down is all that says it was applied.
        ChangeSet snapshotGone;
        snapshotGone.id = QUuid::createUuid();
        ChangeSet neverApplied;
        neverApplied.id = QUuid::createUuid();
        QVERIFY(chat.alerts.isEmpty());

        ChatMessage answer;
        answer.id = QUuid::createUuid();
        // The order fixes the indexes used below: the text is 0, applied 1, undone 2,
        // olderUnstated 3, snapshotGone 4 and neverApplied 5.
        answer.content = {MessageContent::text(QStringLiteral("Changed.")), MessageContent::changeSummary(applied),
                          MessageContent::changeSummary(undone), MessageContent::changeSummary(olderUnstated),
                          MessageContent::changeSummary(snapshotGone), MessageContent::changeSummary(neverApplied)};
        // Writes the current marks into the change sets of the messages it returns. A set with no
        // mark stays without a state, as part 5 shows.
        const QList<ChatMessage> stored = chat.changes->withStates({answer});
        const auto state = [&stored](int part) { return stored.first().content.at(part).get<ChangeSet>().state; };
        QCOMPARE(state(1), std::optional(ChangeSetState::applied));
        QCOMPARE(state(2), std::optional(ChangeSetState::undone));
        QCOMPARE(state(5), std::optional<ChangeSetState>());

        QList<ChatMessage> reopenedMessages = stored;
        // Stored before states were stored: without one.
        reopenedMessages.first().content[3] = MessageContent::changeSummary(olderUnstated);
        // Puts the state in by hand to get the case of a set stored as applied whose snapshot is
        // no longer there.
        snapshotGone.state = ChangeSetState::applied;
        reopenedMessages.first().content[4] = MessageContent::changeSummary(snapshotGone);

        // A new object with no marks of its own. What it knows comes from the messages it is given
        // and from the shared snapshot store.
        auto reopened = chat.make();
        test::runSync(reopened->takeStoredStates(reopenedMessages));
        // Three ways to the same set: applied has state and snapshot, olderUnstated only a
        // snapshot, snapshotGone only a state. neverApplied has neither and stays out.
        QCOMPARE(reopened->appliedIds(), (QSet<QUuid>{applied.id, olderUnstated.id, snapshotGone.id}));
        QCOMPARE(reopened->snapshotlessIds(), QSet<QUuid>{snapshotGone.id});
        QCOMPARE(reopened->undoneIds(), QSet<QUuid>{undone.id});
        // The answer is kept apart from the part it came in.
        ChangeSet bare = undone;
        // The part now carries no answer, so the one found after withStates can only come from
        // what takeStoredStates remembered.
        bare.editedFilesChoice.reset();
        reopenedMessages.first().content[2] = MessageContent::changeSummary(bare);
        QCOMPARE(reopened->withStates(reopenedMessages).first().content.at(2).get<ChangeSet>().editedFilesChoice,
                 std::optional(EditedFilesChoice::keepEdits));
    }

    void filesMergeConcurrentlyAndEachFileChainsItsBlocks()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("A.swift"), "orig;");
        // A starts first and finishes last; its three spellings are one file.
        chat.merger->delays = {{QStringLiteral("A.swift"), 100ms}, {QStringLiteral("B.swift"), 10ms}};
        // Blocks 0, 2 and 3 name the same file as a relative path, with "./" and as an absolute
        // path. If they were taken for different files, their merges would run side by side and
        // not build on each other.
        const QList<QueuedCodeBlock> blocks{
            codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
            codeBlock(QStringLiteral("B.swift"), QStringLiteral("b1;")),
            codeBlock(QStringLiteral("./A.swift"), QStringLiteral("a2;")),
            codeBlock(chat.repository.filePath(QStringLiteral("A.swift")), QStringLiteral("a3;"))};
        const QUuid messageId = chat.showProgress(blocks);
        chat.run(blocks, messageId);

        // Both starts come before any end, which shows the files merge side by side. Only the
        // first three events are compared; the rest belong to A.swift.
        QCOMPARE(chat.merger->events.mid(0, 3), (QStringList{QStringLiteral("start A.swift a1;"),
                                                      QStringLiteral("start B.swift b1;"),
                                                      QStringLiteral("end B.swift b1;")}));
        // "orig;" is missing because the merger only appends to what it is handed, and the first
        // block is handed empty content. The later blocks each get the result before them.
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("A.swift"))), QByteArray("a1;a2;a3;"));
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("B.swift"))), QByteArray("b1;"));

        // Every progress part became its change summary, and every change set is marked applied.
        const QList<MessageContent> &parts = chat.transcript.held.first().content;
        // Still four parts: each one was replaced in its place, none added or dropped, so the
        // indexes match the blocks.
        QCOMPARE(parts.size(), 4);
        QList<QUuid> changeSetIds;
        for (const MessageContent &part : parts) {
            QVERIFY(part.as<ChangeSet>());
            changeSetIds.append(part.get<ChangeSet>().id);
        }
        QVERIFY(chat.changes->appliedIds() == QSet<QUuid>(changeSetIds.cbegin(), changeSetIds.cend()));
        QVERIFY(chat.changes->errorMap().isEmpty());

        // Each block's snapshot holds the file as it was before the first write.
        QVERIFY(
            test::runSync(chat.snapshots->restoreCheckpoint(changeSetIds.at(3), chat.repository.path())).succeeded());
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("A.swift"))), QByteArray("orig;"));
        // Index 1 is B.swift, which did not exist before, so restoring its snapshot removes the
        // file.
        QVERIFY(
            test::runSync(chat.snapshots->restoreCheckpoint(changeSetIds.at(1), chat.repository.path())).succeeded());
        QVERIFY(!QFile::exists(chat.repository.filePath(QStringLiteral("B.swift"))));
    }

    void theFirstFailureStopsOnlyItsFile_data()
    {
        // Both rows expect the same parts in the message; they differ in whether files are written
        // and sets marked applied.
        QTest::addColumn<bool>("autoApply");
        QTest::newRow("auto-apply") << true;
        QTest::newRow("manual") << false;
    }

    void theFirstFailureStopsOnlyItsFile()
    {
        QFETCH(bool, autoApply);
        Changes chat;
        // The other tests that run blocks leave this setting as it starts out and expect their
        // files to be written.
        chat.changes->setAutoApply(autoApply);
        // A.swift succeeds, fails and has one block waiting behind the failure; B.swift fails at
        // its only block; C.swift just succeeds. This shows a failure ending one file's chain
        // without touching another's.
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
                                            codeBlock(QStringLiteral("A.swift"), QStringLiteral("FAIL")),
                                            codeBlock(QStringLiteral("A.swift"), QStringLiteral("a3;")),
                                            codeBlock(QStringLiteral("B.swift"), QStringLiteral("FAIL")),
                                            codeBlock(QStringLiteral("C.swift"), QStringLiteral("c1;"))};
        const QUuid messageId = chat.showProgress(blocks);
        chat.run(blocks, messageId);

        // A start event would exist even for a merge that failed later, so its absence proves the
        // third block was never handed to the merger.
        QVERIFY(!chat.merger->events.contains(QStringLiteral("start A.swift a3;")));
        const QList<MessageContent> &parts = chat.transcript.held.first().content;
        QVERIFY(parts.at(0).as<ChangeSet>());
        const auto *failed = parts.at(1).as<CodeApplicationProgress>();
        QVERIFY(failed);
        QVERIFY(failed->status.isError());
        // The expected text is made from the same error the merger throws, so the test holds if
        // the wording changes.
        QCOMPARE(failed->status.errorMessage(),
                 tandro::errorMessage(CodeApplyError::emptyMerge(QStringLiteral("A.swift"))));
        // showProgress did not fill this field, so the failed part received the code of its block
        // during processing.
        QCOMPARE(failed->suggestedCode, QStringLiteral("FAIL"));
        // The block behind the failure is neither failed nor done; its part still says queued.
        QVERIFY(parts.at(2).get<CodeApplicationProgress>().status == CodeApplicationProgress::Status::queued());
        QVERIFY(parts.at(3).get<CodeApplicationProgress>().status.isError());
        QVERIFY(parts.at(4).as<ChangeSet>());

        // A file with a processed block is written even though a later block failed.
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("A.swift"))),
                 autoApply ? QByteArray("a1;") : QByteArray("<missing>"));
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("C.swift"))),
                 autoApply ? QByteArray("c1;") : QByteArray("<missing>"));
        QVERIFY(!QFile::exists(chat.repository.filePath(QStringLiteral("B.swift"))));
        // With auto-apply the sets of A.swift and C.swift are marked, which makes 2. Without it
        // both still became change summaries but none is marked, so 0.
        QCOMPARE(chat.changes->appliedIds().size(), autoApply ? 2 : 0);
    }

    // A file whose snapshot could not be stored is not written: no Undo could
    // bring it back.
    void aFileWithoutItsSnapshotIsNotWritten()
    {
        Changes chat;
        chat.repository.write(QStringLiteral("A.swift"), "orig;");
        // A second connection to the file that the snapshot service uses. It is opened without
        // permission to create, so a wrong path throws instead of making an empty database.
        SQLite::Database db(chat.store.storeFilePath().toStdString(), SQLite::OPEN_READWRITE);
        // The trigger is part of the database's schema, so it also applies to the service's
        // connection. Each insert of a checkpoint is aborted while the merge itself still works.
        db.exec("CREATE TRIGGER refuseCheckpoints BEFORE INSERT ON ChangeSetCheckpointEntity "
                "BEGIN SELECT RAISE(ABORT, 'checkpoints are refused'); END;");
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;"))};
        const QUuid messageId = chat.showProgress(blocks);
        chat.run(blocks, messageId);
        db.exec("DROP TRIGGER refuseCheckpoints;");
        // The merge succeeded, so the part did become a change set; the failure shows under its id
        // in the error map and not in the part.
        const QUuid set = chat.transcript.held.first().content.at(0).get<ChangeSet>().id;
        QVERIFY(chat.changes->errorMap() == (QMap<QUuid, bool>{{set, true}}));
        QVERIFY(chat.changes->appliedIds().isEmpty());
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("A.swift"))), QByteArray("orig;"));
    }

    void aChangeThatCannotBeWrittenMarksItsFileFailed()
    {
        Changes chat;
        // A folder stands where the file would be written.
        QVERIFY(QDir(chat.repository.path()).mkpath(QStringLiteral("A.swift/inside")));
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
                                            codeBlock(QStringLiteral("B.swift"), QStringLiteral("b1;"))};
        const QUuid messageId = chat.showProgress(blocks);
        chat.run(blocks, messageId);
        // Both parts are change sets, since both merges succeeded. Only the write tells them
        // apart: the first id gets the error mark, the second the applied mark.
        const QUuid failedSet = chat.transcript.held.first().content.at(0).get<ChangeSet>().id;
        const QUuid appliedSet = chat.transcript.held.first().content.at(1).get<ChangeSet>().id;
        QVERIFY(chat.changes->errorMap() == (QMap<QUuid, bool>{{failedSet, true}}));
        QVERIFY(chat.changes->appliedIds() == QSet<QUuid>{appliedSet});
        QCOMPARE(fileBytes(chat.repository.filePath(QStringLiteral("B.swift"))), QByteArray("b1;"));
    }
};

} // namespace chat_changes_test

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included here, after the class.
TANDRO_TEST_MAIN(chat_changes_test::ChatChangesTest)
#include "tst_chat_changes.moc"
