// Tests of the chat rows through whole answers: apply and undo with edits in between, reopened change sets.
#include "apply/FileCheckpointService.h"
#include "chat/ChatAgentLoop.h"
#include "services/ErrorService.h"
#include "store/SwiftDataContainer.h"
#include "support/AppConfigDoubles.h"
#include "support/ChatFixture.h"
#include "support/EncodedImage.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/CodeApplicationProgressView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/FloatingPlanView.h"
#include "ui/chat/MessageImageView.h"
#include "ui/chat/PlanStepUpdateView.h"
#include "ui/chat/ThinkingView.h"
#include "ui/chat/ToolCallRowView.h"
#include "ui/common/Accessible.h"
#include "ui/common/Popover.h"
#include "ui/common/Toolkit.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include "support/TestFolder.h"
#include <QTest>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_rows_flow_test {

namespace {

// Four rounds, so that events queued while others are handled get their turn too. It waits for
// nothing that takes time, such as file work; use waitForFlow() for that.
void settleFlow()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Waits for what the flow checks, not for a time: the deadline only ends a
// wait that would never finish, so it is long enough for a machine under a
// full sanitizer test run (an apply took over 10 s there).
bool waitForFlow(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the deadline, so a condition that already holds returns at
    // once and one met late still counts as success.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Events are handled for at most 20 ms a round, so a steady stream of them cannot keep the
        // loop from looking at the condition and the deadline again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Each call gives a new id. To change a message that is already in the list, keep the object and
// edit its content, as the first test does with its answer; a rebuilt message would be a different
// one.
ChatMessage flowMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = std::move(parts);
    message.timestamp = QDateTime::currentDateTimeUtc();
    return message;
}

// The same struct stands inside the code block of flowAnswerText(), so the answer on screen and
// the applied file agree. Change both together.
QString flowNewCode() { return QStringLiteral("struct Greeting {\n    let text = \"Hello\"\n}\n"); }
QString flowAnswerText()
{
    return QStringLiteral("Here is the greeting:\n```swift\nstruct Greeting {\n    let text = \"Hello\"\n}\n```\n");
}
QString flowArguments() { return QStringLiteral("{\"paths\":[\"Sources/Greeting.swift\"]}"); }

// Five steps, each in a different state, so one card shows each of these marks at once. The plan
// step rows in the screenshot test name steps 2 and 3, which are in progress and skipped here;
// reordering the states would make those rows contradict the plan.
Plan flowPlan(PlanStatus status)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Add a greeting screen");
    plan.status = status;
    // States and titles are read by the same index, so both arrays need as many entries as the
    // loop has passes.
    const PlanStepStatus states[] = {PlanStepStatus::completed, PlanStepStatus::inProgress, PlanStepStatus::skipped,
                                     PlanStepStatus::failed, PlanStepStatus::pending};
    const char *titles[] = {"Read the current view", "Add the greeting model", "Write tests", "Update the README",
                            "Build and run"};
    for (int i = 0; i < 5; ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        step.stepNumber = i + 1;
        step.title = QString::fromUtf8(titles[i]);
        step.status = states[i];
        plan.steps.append(step);
    }
    return plan;
}

// A chat window with this area's header, empty state and plan card over a
// view model whose project is a temporary folder with real snapshots.
struct RowsWindow {
    // Declared first because the error service and the snapshots are built with its clock. Members
    // are destroyed in reverse order, so the clock also goes last.
    test::ChatFixture chat;
    tandro::test::TestFolder project;
    // Must stand before snapshots, whose initializer asks it for a context when the caller gave
    // none.
    test::StoreFolderFixture store;
    std::shared_ptr<FileCheckpointService> snapshots;
    // Stands before the view, which gets a reference to it: the view is then destroyed first. The
    // same holds for observer and errors.
    std::unique_ptr<ChatViewModel> vm;
    test::FakeChatWindowObserver observer;
    ErrorService errors{chat.clock};
    std::unique_ptr<ChatView> view;
    // Handed to the view in the constructor; the pointer is kept so that tests can read the
    // header's labels.
    ChatHeaderView *header = nullptr;

    // The snapshots live in storeContext when given (else in a fresh store
    // of the window's own), the chats in chats when given.
    explicit RowsWindow(ModelContext *storeContext = nullptr, std::shared_ptr<ChatRepository> chats = nullptr)
        : snapshots(std::make_shared<FileCheckpointService>(storeContext ? *storeContext : store.context(), chat.clock))
    {
        // One context for both observers, the one behind the view model and the one behind the
        // window, so that both name the same project and target.
        CodeContext context;
        context.projectPath = project.path();
        context.targetName = QStringLiteral("GreetingApp");
        chat.observer->context = context;
        ChatServices services = chat.services();
        // Replaces the fixture's service before the view model is made, so that Apply and Undo
        // work with real snapshots of the files in the temporary folder.
        services.fileCheckpointService = snapshots;
        if (chats)
            services.chatRepository = std::move(chats);
        vm = std::make_unique<ChatViewModel>(std::move(services));
        // Runs what the view model's construction has queued before its settings are changed.
        settleFlow();
        vm->changes()->setAutoApply(false); // the user applies with the button
        observer.context = context;
        ChatView::Dependencies deps(*vm, observer, errors);
        deps.clock = &chat.clock;
        view = std::make_unique<ChatView>(std::move(deps));
        header = new ChatHeaderView(*vm, observer);
        view->setHeaderView(header);
        // The lambda stores the plain pointer, which stays valid because the view that holds the
        // lambda is destroyed before the view model.
        ChatViewModel *model = vm.get();
        view->setEmptyChatView(new ChatEmptyStateView([model](const QString &draft) { model->setNewMessage(draft); }));
        // Index 0 puts the slot at the top of the bottom section.
        view->bottomSection()->insertWidget(0, new FloatingPlanSlot(*vm, chat.clock));
        view->resize(460, 900);
    }

    // Creates missing folders and replaces the whole file. The bytes are on disk when the function
    // returns, as the QFile closes at its end. A failing QVERIFY leaves this function alone: the
    // test is marked as failed but its body goes on.
    void write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = project.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Gives empty bytes for a file that cannot be opened, so a missing file and an empty one look
    // the same to the caller.
    QByteArray read(const QString &name) const
    {
        QFile file(project.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    template <class View>
    View *only() const
    {
        // The result is null for no match and also for several, so a QVERIFY on it checks that the
        // list holds exactly one such view.
        const QList<View *> views = view->messageList()->findChildren<View *>();
        return views.size() == 1 ? views.first() : nullptr;
    }
    // The card of the change set, when the list shows one.
    CodeChangesSummaryView *card(const QUuid &changeSetId) const
    {
        // Looks for the change set's id and not for a position, as a chat can show several cards
        // at once.
        for (CodeChangesSummaryView *summary : view->messageList()->findChildren<CodeChangesSummaryView *>())
            if (summary->changeSet().id == changeSetId)
                return summary;
        return nullptr;
    }
};

// One edit of a file under Sources/.
ChangeSet flowChangeSet(const QString &name, const QString &newCode)
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = name;
    change.filePath = u"Sources/"_qs + name;
    // The counts are fixed and not worked out from the code. originalCode is left unset; the test
    // about Apply asking fills it in itself.
    change.additions = 1;
    change.deletions = 1;
    change.codeSnippet = newCode;
    change.suggestionType = QStringLiteral("edit");
    ChangeSet set;
    // A new id on each call: applied, undone and snapshot lookups go by this id, so a test must
    // keep the set it applied.
    set.id = QUuid::createUuid();
    set.changes = {change};
    return set;
}

// A host on the window background for screenshots of single views.
std::unique_ptr<QWidget> flowStage(QList<QWidget *> views, int width = 460)
{
    // Setting the layout makes the stage the parent of the views, so those created with plain new
    // are deleted along with it.
    auto stage = std::make_unique<QWidget>();
    auto *layout = vstack(12, padding(16));
    for (QWidget *view : views)
        layout->addWidget(view);
    // Takes up the 20 extra pixels added to the height below, so the views keep their own heights.
    layout->addStretch(1);
    stage->setLayout(layout);
    stage->resize(width, stage->sizeHint().height() + 20);
    return stage;
}

} // namespace

// These tests run a whole chat window over a real folder: messages are set on the view model,
// refreshMessages() brings them into the list, and a click on a card goes through the view model
// to the file and back into the card's flags. What counts is therefore checked on both sides, on
// the card and in the bytes on disk. As apply and undo take real time, the tests wait for a
// recorded result, such as the change set's id among the applied ones, before they read the file.
class ChatRowsFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Goes through one answer from the empty chat to the undone change. The rows are looked up
    // once and held, so later checks also show that the list kept them while the messages changed.
    void answerWithAToolCallAndCodeIsAppliedThenUndone()
    {
        RowsWindow window;
        window.write(u"Sources/Greeting.swift"_qs, "struct Greeting {}\n");
        window.view->show();
        settleFlow();
        QVERIFY(window.view->messageList()->isEmptyState());
        QCOMPARE(window.header->targetLabel()->text(), u"GreetingApp"_qs);
        test::saveScreenshots(window.view.get(), u"rows-empty-chat"_qs);

        ToolCall call;
        // The tool result further down names this id; that is what turns the row from running to
        // completed.
        call.id = QStringLiteral("call-1");
        call.function.name = QStringLiteral("read_files");
        call.function.arguments = flowArguments();
        ChangeSet set;
        set.id = QUuid::createUuid();
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.fileName = QStringLiteral("Greeting.swift");
        change.filePath = QStringLiteral("Sources/Greeting.swift");
        // Matches the texts: the one-line struct is replaced by three lines.
        change.additions = 3;
        change.deletions = 1;
        change.codeSnippet = flowNewCode();
        change.suggestionType = QStringLiteral("edit");
        set.changes = {change};

        const ChatMessage question = flowMessage(true, {MessageContent::text(u"Add a greeting to the app"_qs)});
        // Not const, unlike the question: its first part is replaced later while the message id
        // stays, the way a streamed answer grows.
        ChatMessage answer = flowMessage(false, {MessageContent::thinking(u"The user wants a greeting. "_qs, true),
                                                 MessageContent::text(u"Let me read the file first."_qs),
                                                 MessageContent::toolCall(call)});
        window.vm->setChatMessages({question, answer});
        // Setting the messages on the view model is the first half; this call makes the list take
        // them over before the rows are looked up.
        window.view->refreshMessages();
        settleFlow();
        ToolCallRowView *toolRow = window.only<ToolCallRowView>();
        QVERIFY(toolRow);
        QCOMPARE(toolRow->row()->execution().status, CommandExecution::Status::running);
        QVERIFY(toolRow->row()->statusIcon()->isTurning());

        // The tool answers, the reasoning ends, the code arrives.
        const ChatMessage toolAnswer = flowMessage(false, {MessageContent::toolResult(u"struct Greeting {}"_qs, u"call-1"_qs)});
        // The same part with its flag now false: the reasoning has ended, so the card's title
        // changes to "Thought process".
        answer.content[0] = MessageContent::thinking(u"The user wants a greeting. The file has an empty struct."_qs, false);
        const ChatMessage code = flowMessage(false, {MessageContent::text(flowAnswerText()), MessageContent::changeSummary(set)});
        window.vm->setChatMessages({question, answer, toolAnswer, code});
        window.view->refreshMessages();
        settleFlow();
        // Still the same widget, although the messages were set anew with two more behind them.
        QCOMPARE(window.only<ToolCallRowView>(), toolRow);
        QCOMPARE(toolRow->row()->execution().status, CommandExecution::Status::completed);
        QVERIFY(!toolRow->row()->statusIcon()->isTurning());
        QCOMPARE(window.only<ThinkingView>()->titleLabel()->text(), u"Thought process"_qs);
        CodeChangesSummaryView *summary = window.only<CodeChangesSummaryView>();
        QVERIFY(summary);
        QCOMPARE(summary->actionLabel()->text(), u"Apply"_qs);
        test::saveScreenshots(window.view.get(), u"rows-answer-proposed"_qs);

        // Apply through the button: the file changes, the button offers Undo.
        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        // Waits for the change set to be recorded as applied. If that never happens, the message
        // prints the view model's error and the state of the button.
        QVERIFY2(waitForFlow([&] { return window.vm->changes()->appliedIds().contains(set.id); }),
                 qPrintable(window.vm->errorMessage() + u" visible "_qs + QString::number(summary->actionButton()->isVisible()) +
                            u" applying "_qs + QString::number(summary->isApplying())));
        settleFlow();
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), flowNewCode().toUtf8());
        // The record may come before the card has caught up, so the button is waited for
        // separately. A click on a disabled button would be lost.
        QVERIFY(waitForFlow([&] { return !summary->isApplying() && summary->actionButton()->isEnabled(); }));
        QCOMPARE(summary->actionLabel()->text(), u"Undo"_qs);
        test::saveScreenshots(window.view.get(), u"rows-answer-applied"_qs);

        // Undo through the button: the file is back, the button is gone.
        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        QVERIFY(waitForFlow([&] { return window.vm->changes()->undoneIds().contains(set.id); }));
        settleFlow();
        // The exact bytes from the start of the test, including the line end.
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), QByteArray("struct Greeting {}\n"));
        QVERIFY(!summary->actionButton()->isVisible());
        // A second undo of the same change set does nothing.
        window.write(u"Sources/Greeting.swift"_qs, "struct Greeting { var mine = 1 }\n");
        // The card is told it is applied, which brings the button back although the view model has
        // the set down as undone. The click thus gets past the card, and the user's newer text
        // must survive it.
        summary->setFlags({false, true, false, false});
        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        settleFlow();
        QVERIFY(waitForFlow([&] { return !summary->isUndoing(); }));
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), QByteArray("struct Greeting { var mine = 1 }\n"));
    }

    // The user edited the file after the apply: Undo asks in the card and
    // writes nothing until answered; "Keep my edits" leaves the file (its
    // snapshot stays), "Undo anyway" puts it back.
    void undoAsksAboutAFileEditedAfterTheApply_data()
    {
        // Qt Test runs the test below once for each row added here, with a new window each time.
        QTest::addColumn<bool>("keepEdits");
        QTest::newRow("keep my edits") << true;
        QTest::newRow("undo anyway") << false;
    }
    void undoAsksAboutAFileEditedAfterTheApply()
    {
        QFETCH(bool, keepEdits);
        RowsWindow window;
        window.write(u"Sources/Greeting.swift"_qs, "struct Greeting {}\n");
        window.view->show();
        const ChangeSet set = flowChangeSet(u"Greeting.swift"_qs, flowNewCode());
        window.vm->setChatMessages({flowMessage(true, {MessageContent::text(u"Add a greeting"_qs)}),
                                    flowMessage(false, {MessageContent::text(flowAnswerText()),
                                                        MessageContent::changeSummary(set)})});
        window.view->refreshMessages();
        settleFlow();
        CodeChangesSummaryView *summary = window.only<CodeChangesSummaryView>();
        QVERIFY(summary);
        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        QVERIFY(waitForFlow([&] { return window.vm->changes()->appliedIds().contains(set.id); }));
        // The card must be idle before Undo is clicked, else the click would meet a disabled
        // button.
        QVERIFY(waitForFlow([&] { return !summary->isApplying(); }));
        QVERIFY(!summary->questionPanel()->isVisible());

        // Differs from both the first text and the applied one, so each of the three versions can
        // be told apart afterwards.
        const QByteArray mine = "struct Greeting {\n    let text = \"Hi\"\n}\n";
        window.write(u"Sources/Greeting.swift"_qs, mine);
        // Undo by keyboard or by mouse: either way the question takes the
        // focus on "Keep my edits" and is announced.
        window.view->activateWindow();
        // A widget gets the keyboard focus only in an active window, so the focus check below
        // depends on this.
        QVERIFY(QTest::qWaitForWindowActive(window.view.get()));
        // Each row takes one way in: the keyboard for keeping the edits, the mouse for undoing
        // anyway.
        if (keepEdits) {
            summary->actionButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(summary->actionButton(), Qt::Key_Space);
        } else {
            QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        }
        QVERIFY(waitForFlow([&] { return summary->questionPanel()->isVisible(); }));
        // Asking ends the run: the card no longer counts as undoing while it waits for the answer.
        QVERIFY(waitForFlow([&] { return !summary->isUndoing(); }));
        settleFlow();
        QCOMPARE(summary->questionLabel()->text(), u"Greeting.swift changed after the change was applied"_qs);
        QCOMPARE(QApplication::focusWidget(), summary->keepEditsButton());
        QCOMPARE(window.view->statusAnnouncer()->lastAnnouncement(), summary->questionLabel()->text());
        QVERIFY(window.view->statusAnnouncer()->isVisible());
        QVERIFY(!summary->actionButton()->isVisible());
        // The question alone changes nothing: the title still says applied and the file still
        // holds the user's text.
        QCOMPARE(summary->titleLabel()->text(), u"Applied"_qs);
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), mine);
        // The edited file is handled as a question in the card, not as an error.
        QVERIFY(!window.vm->showErrorAlert());
        if (keepEdits)
            test::saveScreenshots(window.view.get(), u"rows-undo-edited-question"_qs);

        QTest::mouseClick(keepEdits ? summary->keepEditsButton() : summary->undoAnywayButton(), Qt::LeftButton);
        // Both answers settle the change set as undone, also the one that leaves the file alone.
        QVERIFY(waitForFlow([&] { return window.vm->changes()->undoneIds().contains(set.id); }));
        settleFlow();
        QVERIFY(!summary->questionPanel()->isVisible());
        QCOMPARE(summary->titleLabel()->text(), u"Undone"_qs);
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), keepEdits ? mine : QByteArray("struct Greeting {}\n"));
        // The snapshot is used up when the file is put back and stays when the edits are kept, so
        // its presence equals keepEdits.
        QCOMPARE(test::runSync(window.snapshots->hasCheckpoint(set.id)), keepEdits);
    }

    // The file changed after the change was suggested: Apply asks in the
    // card, with the focus on "Keep my edits", and "Apply anyway" writes.
    void applyAsksAboutAFileEditedSinceTheChangeWasSuggested()
    {
        RowsWindow window;
        window.write(u"Sources/Greeting.swift"_qs, "struct Greeting {}\n");
        window.view->show();
        ChangeSet set = flowChangeSet(u"Greeting.swift"_qs, flowNewCode());
        // The text the file had when the change was suggested. The file is given other content
        // further down, and this difference is what makes Apply ask.
        set.changes.first().originalCode = u"struct Greeting {}\n"_qs;
        window.vm->changes()->setAutoApply(false);
        window.vm->setChatMessages({flowMessage(true, {MessageContent::text(u"Add a greeting"_qs)}),
                                    flowMessage(false, {MessageContent::text(flowAnswerText()),
                                                        MessageContent::changeSummary(set)})});
        window.view->refreshMessages();
        settleFlow();
        CodeChangesSummaryView *summary = window.only<CodeChangesSummaryView>();
        QVERIFY(summary);
        const QByteArray mine = "struct Greeting { let mine = 1 }\n";
        window.write(u"Sources/Greeting.swift"_qs, mine);
        window.view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.view.get()));
        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        QVERIFY(waitForFlow([&] { return summary->questionPanel()->isVisible(); }));
        // As with Undo, the run is over while the question stands.
        QVERIFY(waitForFlow([&] { return !summary->isApplying(); }));
        settleFlow();
        QCOMPARE(summary->questionLabel()->text(), u"Greeting.swift changed after this change was suggested"_qs);
        QVERIFY(summary->applyAnywayButton()->isVisible());
        // Both questions use the same panel, so the button of the other one must be hidden.
        QVERIFY(!summary->undoAnywayButton()->isVisible());
        QCOMPARE(QApplication::focusWidget(), summary->keepEditsButton());
        QVERIFY(!summary->actionButton()->isVisible());
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), mine);
        test::saveScreenshots(window.view.get(), u"rows-apply-edited-question"_qs);

        QTest::mouseClick(summary->applyAnywayButton(), Qt::LeftButton);
        QVERIFY(waitForFlow([&] { return window.vm->changes()->appliedIds().contains(set.id); }));
        settleFlow();
        QVERIFY(!summary->questionPanel()->isVisible());
        QCOMPARE(summary->titleLabel()->text(), u"Applied"_qs);
        // The new code has replaced the user's line as a whole; nothing is merged.
        QCOMPARE(window.read(u"Sources/Greeting.swift"_qs), flowNewCode().toUtf8());
    }

    // Reopened from the store file after a restart, each card shows where
    // its change set was left: applied with Undo, undone, and applied
    // without Undo once its snapshot is gone; the answer about edited files
    // is kept with its change set.
    void changeSetsReopenAsTheyWereLeft()
    {
        // Declared outside the inner block, as the store file must survive the first container and
        // be there for the second.
        tandro::test::TestFolder storeFolder;
        // Both repositories get the same user, so the second one looks for the chats under the id
        // they were stored with.
        test::CurrentUserDouble user;
        user.userId = QStringLiteral("alice");
        const ChangeSet applied = flowChangeSet(u"Applied.swift"_qs, u"struct Applied { var b = 1 }\n"_qs);
        const ChangeSet undone = flowChangeSet(u"Undone.swift"_qs, u"struct Undone { var b = 1 }\n"_qs);
        const ChangeSet spent = flowChangeSet(u"Spent.swift"_qs, u"struct Spent { var b = 1 }\n"_qs);
        {
            // Container and window live in this block alone, which plays the part of the first
            // run. The window is declared later and so is destroyed before the store it works on.
            auto opened = SwiftDataContainer::open(storeFolder.path());
            QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
            ModelContext &store = opened.container->mainContext();
            RowsWindow window(&store, std::make_shared<test::StoredChatRepository>(store, user));
            // baseName() drops the ending, so Applied.swift starts out as "struct Applied {}".
            for (const QString &name : {u"Applied.swift"_qs, u"Undone.swift"_qs, u"Spent.swift"_qs})
                window.write(u"Sources/"_qs + name, "struct " + QFileInfo(name).baseName().toUtf8() + " {}\n");
            window.vm->setChatMessages(
                {flowMessage(true, {MessageContent::text(u"Change three files"_qs)}),
                 flowMessage(false, {MessageContent::text(u"Here they are."_qs), MessageContent::changeSummary(applied),
                                     MessageContent::changeSummary(undone), MessageContent::changeSummary(spent)})});
            // Applied through the view model without any click, since what matters here is what
            // gets stored.
            for (const ChangeSet &set : {applied, undone, spent})
                test::runSync(window.vm->changes()->apply(set));
            // An edit after the apply, so that the undo asks about this file instead of writing
            // it.
            window.write(u"Sources/Undone.swift"_qs, "struct Undone { var mine = 2 }\n");
            test::runSync(window.vm->changes()->undo(undone));
            QCOMPARE(window.vm->changes()->editedFileQuestions().value(undone.id), QStringList{u"Undone.swift"_qs});
            // Keeping the edits settles the set as undone. The choice is stored with it and read
            // back at the end of the test.
            test::runSync(window.vm->changes()->answerEditedFiles(undone, EditedFilesChoice::keepEdits));
            QVERIFY2(!window.vm->showErrorAlert(), qPrintable(window.vm->errorMessage()));
            // The snapshot of one change set is lost.
            for (const ChangeSetCheckpointEntity &checkpoint : store.fetch<ChangeSetCheckpointEntity>())
                if (checkpoint.changeSetId == spent.id)
                    store.remove(checkpoint);
            store.save();
            // Work started in the background must be done before the block closes, as it could
            // still use the store that goes away with it.
            QVERIFY(test::spinUntilSpawnedTasksEnd());
        }

        // Opens the same folder again. From here on everything shown comes from the file, as the
        // first window and container are gone.
        auto reopened = SwiftDataContainer::open(storeFolder.path());
        QVERIFY2(reopened.container, qPrintable(reopened.fatalMessage));
        ModelContext &store = reopened.container->mainContext();
        auto chats = std::make_shared<test::StoredChatRepository>(store, user);
        RowsWindow window(&store, chats);
        test::runSync(window.vm->sessions()->loadHistory());
        // One chat, so the three applies, the undo and the answer did not store copies of it.
        QCOMPARE(window.vm->sessions()->history().size(), 1);
        test::runSync(window.vm->openStoredChat(window.vm->sessions()->history().first().id));
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        window.view->show();
        window.view->refreshMessages();
        settleFlow();

        // What each card must show. The last line is the special one: the set is still applied,
        // but without its snapshot there is nothing to go back to, so no Undo is offered.
        const struct {
            QUuid id;
            QString title;
            bool undo;
        } expected[] = {{applied.id, u"Applied"_qs, true}, {undone.id, u"Undone"_qs, false}, {spent.id, u"Applied"_qs, false}};
        for (const auto &card : expected) {
            CodeChangesSummaryView *summary = window.card(card.id);
            QVERIFY(summary);
            QCOMPARE(summary->titleLabel()->text(), card.title);
            QCOMPARE(summary->actionButton()->isVisible(), card.undo);
            if (card.undo)
                QCOMPARE(summary->actionLabel()->text(), u"Undo"_qs);
        }
        // Reads the chat from the repository and not from the card, to see that the answer itself
        // was stored.
        const QList<ChatMessage> stored = test::runSync(chats->getChatHistory()).first().messages;
        // Stays empty when the change set is not found or has no choice, and the comparison then
        // fails.
        std::optional<EditedFilesChoice> choice;
        for (const MessageContent &part : stored.last().content)
            if (const auto *set = part.as<ChangeSet>(); set && set->id == undone.id)
                choice = set->editedFilesChoice;
        QCOMPARE(choice, std::optional(EditedFilesChoice::keepEdits));
        test::saveScreenshots(window.view.get(), u"rows-reopened-changes"_qs);
    }

    // The plan is set before the window is shown, so the slot has its card from the first display.
    // The second plan then replaces it while the window is open.
    void planCardSitsAboveTheInput()
    {
        RowsWindow window;
        window.vm->setChatMessages({flowMessage(true, {MessageContent::text(u"Plan a greeting screen"_qs)})});
        window.vm->plans()->setActivePlan(flowPlan(PlanStatus::awaitingApproval));
        window.view->show();
        window.view->refreshMessages();
        settleFlow();
        auto *slot = window.view->findChild<FloatingPlanSlot *>();
        QVERIFY(slot && slot->card());
        QVERIFY(slot->card()->isExpanded());
        test::saveScreenshots(window.view.get(), u"rows-plan-awaiting"_qs);
        window.vm->plans()->setActivePlan(flowPlan(PlanStatus::executing));
        settleFlow();
        test::saveScreenshots(slot, u"rows-plan-executing"_qs);
    }

    // A turn whose every round ran tools ends at the round limit with the
    // mark saying so under its rows, not in silence.
    void theRoundLimitShowsItsMark()
    {
        RowsWindow window;
        QList<MessageContent> parts{MessageContent::text(u"Let me look through the project."_qs)};
        // Builds one finished run for each permitted round. The rows are made by hand and the
        // agent loop does not run, so this shows how such a turn looks, not that the loop stops.
        for (int round = 1; round <= ChatAgentLoop::maxToolRounds; ++round) {
            CommandExecution run;
            run.id = QUuid::createUuid();
            run.command = QStringLiteral("grep_project");
            run.status = CommandExecution::Status::completed;
            run.timestamp = window.chat.clock.now();
            // A separate id for each round, as tool rows and their results are matched by id.
            run.toolCallId = QStringLiteral("call-%1").arg(round);
            run.type = CommandExecution::ExecutionType::tool(
                u"grep_project"_qs, QStringLiteral("{\"query\":\"Greeting%1\"}").arg(round));
            parts.append(MessageContent::commandExecution(run));
        }
        // The number in this text is written out and not taken from maxToolRounds.
        const QString mark = ChatMessage::incompleteMark(QStringLiteral("Stopped after 10 tool rounds."));
        parts.append(MessageContent::text(mark));
        window.vm->setChatMessages(
            {flowMessage(true, {MessageContent::text(u"Where is the greeting used?"_qs)}), flowMessage(false, parts)});
        window.view->show();
        window.view->refreshMessages();
        settleFlow();
        // The rows are taller than the window, and the mark is the last of them; scrolling down
        // brings it into the picture.
        Q_EMIT window.vm->scrollToBottomRequested();
        settleFlow();
        QVERIFY(!window.view->messageList()->findChildren<CommandExecutionView *>().isEmpty());
        test::saveScreenshots(window.view.get(), u"rows-round-limit"_qs);
    }

    // Puts the rows on plain stages in the states that are hard to reach in one chat, and saves
    // pictures of them. There are few checks here, as the result is meant to be looked at; the git
    // notices are the exception.
    void screenshotsOfEachRow()
    {
        // Declared before keep, whose stages hold views that were given this clock; they are
        // destroyed first.
        test::VirtualClock clock;
        std::vector<std::unique_ptr<QWidget>> keep;

        QList<QWidget *> progress;
        using Status = CodeApplicationProgress::Status;
        // Read by the same index as the commands below, so both arrays need five entries.
        const Status statuses[] = {Status::queued(), Status::accumulating(), Status::processing(), Status::completed(),
                                   Status::error(u"The file changed on disk while the merge ran; nothing was written."_qs)};
        const char *commands[] = {"create", "edit", "rewrite", "delete", "edit"};
        for (int i = 0; i < 5; ++i) {
            CodeApplicationProgress p;
            p.id = QUuid::createUuid();
            p.commandType = QString::fromUtf8(commands[i]);
            p.filePath = QStringLiteral("Sources/Views/ContentView.swift");
            p.accumulatedChars = 1842;
            p.status = statuses[i];
            progress.append(new CodeApplicationProgressView(p, clock));
        }
        keep.push_back(flowStage(progress));
        test::saveScreenshots(keep.back().get(), u"rows-progress"_qs);

        QList<QWidget *> runs;
        CommandExecution run;
        run.command = QStringLiteral("xcodebuild -scheme GreetingApp build");
        run.timestamp = clock.now();
        for (const auto status : {CommandExecution::Status::running, CommandExecution::Status::completed,
                                  CommandExecution::Status::failed, CommandExecution::Status::cancelled}) {
            run.id = QUuid::createUuid();
            run.status = status;
            // The same run is reused for each status, so the message must be cleared again after
            // the failed one.
            run.errorMessage = status == CommandExecution::Status::failed ? std::optional<QString>(u"error: x"_qs) : std::nullopt;
            runs.append(new CommandExecutionView(run, clock));
        }
        // A copy of the cancelled run the loop ended with; status and type are set anew before it
        // is used.
        CommandExecution step = run;
        step.command = QStringLiteral("update_plan_step");
        // Step 2 of flowPlan(), so the row can show that step's title. The status fits the one the
        // plan gives it.
        step.type = CommandExecution::ExecutionType::tool(u"update_plan_step"_qs, u"{\"step_number\":2,\"status\":\"in_progress\"}"_qs);
        step.status = CommandExecution::Status::running;
        runs.append(new PlanStepUpdateView(step, flowPlan(PlanStatus::executing), clock));
        step.type = CommandExecution::ExecutionType::tool(u"update_plan_step"_qs, u"{\"step_number\":3,\"status\":\"skipped\"}"_qs);
        step.status = CommandExecution::Status::completed;
        runs.append(new PlanStepUpdateView(step, flowPlan(PlanStatus::executing), clock));
        keep.push_back(flowStage(runs));
        test::saveScreenshots(keep.back().get(), u"rows-commands"_qs);

        // The loop left this run cancelled, so the status is set back first.
        run.status = CommandExecution::Status::completed;
        run.type = CommandExecution::ExecutionType::tool(u"grep_project"_qs, flowArguments());
        run.output = QStringLiteral("Sources/Greeting.swift:1: struct Greeting {}");
        run.timestamp = clock.now().addSecs(-180);
        keep.push_back(std::make_unique<CommandDetailsPopup>(run, clock));
        test::saveScreenshots(keep.back().get(), u"rows-command-details"_qs);

        auto *thinking = new ThinkingView(QString(), true, clock);
        auto *thought = new ThinkingView(u"First I look at the view.\nThen I add a model with the greeting text.\nFinally the view shows it."_qs,
                                         false, clock);
        keep.push_back(flowStage({thinking, thought}));
        // Shown before one card is opened and the clock moves, so that the picture catches the
        // streaming card in the middle of its pulse.
        keep.back()->show();
        thought->toggleExpanded();
        clock.advance(300ms);
        // The opened card needs more height than when the stage was built, so the size is worked
        // out again.
        keep.back()->resize(460, keep.back()->sizeHint().height() + 20);
        test::saveScreenshots(keep.back().get(), u"rows-thinking"_qs);

        // At 1200 pixels the picture is far wider than the 460 of the stage, so the view has to
        // scale it down.
        QImage picture(1200, 600, QImage::Format_RGB32);
        picture.fill(QColor(0x06B6D4));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        keep.push_back(flowStage({new MessageImageView(ImageAttachment::fromData(bytes, ImageMimeType::png, u"wide.png"_qs))}));
        test::saveScreenshots(keep.back().get(), u"rows-image"_qs);

        ChangeSet set;
        set.id = QUuid::createUuid();
        for (const char *name : {"ContentView.swift", "GreetingModel.swift"}) {
            CodeChangeSummary change;
            change.id = QUuid::createUuid();
            change.fileName = QString::fromUtf8(name);
            change.filePath = QStringLiteral("Sources/") + change.fileName;
            change.additions = 12;
            change.deletions = 3;
            change.codeSnippet = flowNewCode() + QStringLiteral("\nextension Greeting {\n    static let sample = Greeting()\n}\n");
            set.changes.append(change);
        }
        // The first card has just an apply action and the second just an undo action, each fitting
        // its flags, so both show a button.
        auto *summary = new CodeChangesSummaryView(set, []() -> QCoro::Task<void> { co_return; }, {}, {}, clock);
        auto *applied = new CodeChangesSummaryView(set, {}, []() -> QCoro::Task<void> { co_return; }, {false, true, false, false}, clock);
        keep.push_back(flowStage({summary, applied}));
        test::saveScreenshots(keep.back().get(), u"rows-change-summary"_qs);

        // A hook's change waits for the user's Apply even with Auto-Apply on.
        ChangeSet hookSet;
        hookSet.id = QUuid::createUuid();
        CodeChangeSummary hook;
        hook.id = QUuid::createUuid();
        hook.fileName = QStringLiteral("pre-commit");
        hook.filePath = QStringLiteral(".husky/pre-commit");
        hook.additions = 2;
        hook.codeSnippet = QStringLiteral("#!/bin/sh\nnpm test\n");
        hookSet.changes.append(hook);
        // Auto-Apply is switched on, but isAutoApplied stays false: the change is held back and
        // the notice says why. The button must therefore still offer "Apply".
        ChangeSetFlags waiting;
        waiting.isAutoApplyEnabled = true;
        waiting.gitNotice = QStringLiteral("This change edits a git hook: it runs at your next commit");
        auto *held = new CodeChangesSummaryView(hookSet, []() -> QCoro::Task<void> { co_return; }, {}, waiting, clock);
        QVERIFY(held->actionButton()->isEnabled());
        QCOMPARE(held->actionLabel()->text(), QStringLiteral("Apply"));
        QCOMPARE(held->gitNoticeLabel()->text(), waiting.gitNotice);
        keep.push_back(flowStage({held}));
        // isHidden() is asked because it tells whether the panel itself was hidden, also while its
        // window is not shown; isVisible() would be false in both cases.
        QVERIFY(!held->gitNoticePanel()->isHidden());
        test::saveScreenshots(keep.back().get(), u"rows-change-git-hook"_qs);
        // Once the change is in, the warning has no more use and the panel goes.
        waiting.isAutoApplied = true;
        held->setFlags(waiting);
        QVERIFY(held->gitNoticePanel()->isHidden());

        // So does a script a hook manager runs from the hooks.
        ChangeSet scriptSet;
        scriptSet.id = QUuid::createUuid();
        CodeChangeSummary script;
        script.id = QUuid::createUuid();
        script.fileName = QStringLiteral(".pre-commit-config.yaml");
        script.filePath = QStringLiteral(".pre-commit-config.yaml");
        script.additions = 4;
        script.codeSnippet = QStringLiteral("repos:\n  - repo: local\n    hooks:\n      - id: lint\n");
        scriptSet.changes.append(script);
        // The same flags with another notice: the card shows the text it is given and does not
        // choose the wording itself.
        ChangeSetFlags scriptWaiting;
        scriptWaiting.isAutoApplyEnabled = true;
        scriptWaiting.gitNotice = QStringLiteral("This change edits a script your git hooks run: it runs at your next commit");
        auto *heldScript =
            new CodeChangesSummaryView(scriptSet, []() -> QCoro::Task<void> { co_return; }, {}, scriptWaiting, clock);
        QCOMPARE(heldScript->actionLabel()->text(), QStringLiteral("Apply"));
        QCOMPARE(heldScript->gitNoticeLabel()->text(), scriptWaiting.gitNotice);
        keep.push_back(flowStage({heldScript}));
        QVERIFY(!heldScript->gitNoticePanel()->isHidden());
        test::saveScreenshots(keep.back().get(), u"rows-change-hook-script"_qs);

        // No callbacks are passed, as the buttons are here to be seen and not clicked.
        auto *card = new FloatingPlanView(flowPlan(PlanStatus::awaitingApproval), {}, {}, {}, clock);
        auto *running = new FloatingPlanView(flowPlan(PlanStatus::executing), {}, {}, {}, clock);
        running->toggleExpanded();
        keep.push_back(flowStage({card, running}));
        test::saveScreenshots(keep.back().get(), u"rows-plan-cards"_qs);
    }
};

} // namespace chat_rows_flow_test

TANDRO_TEST_GUI_MAIN(chat_rows_flow_test::ChatRowsFlowTest)
#include "tst_chat_rows_flow.moc"
