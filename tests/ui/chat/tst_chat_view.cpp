// Tests of the chat window: chat or welcome, appearing, notices, retries, scrolling, mentions, its panels.
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/common/Screenshot.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/FailedAnswerView.h"
#include "ui/common/ChatPillButton.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/ToastView.h"
#include "ui/chat/ChatWindowDoubles.h"

#include "services/ErrorService.h"

#include <QApplication>
#include <QMap>
#include <QScreen>
#include <QScrollArea>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_view_test {

namespace {

// A chat window over a view model, the observer, the notice queue and
// recording doubles, all on one virtual clock.
struct ChatWindowFixture {
    // Members are built from top to bottom and destroyed from bottom to top. The chat fixture
    // comes first because its clock and services are used by the view model, the notice queue and
    // the window below, so it has to outlive them.
    test::ChatFixture chat;
    // The view model's project index: the window's project changes reach it.
    std::shared_ptr<test::RecordingIndexCoordinator> coordinator = std::make_shared<test::RecordingIndexCoordinator>();
    // The initialiser runs makeViewModel(), which reads chat and coordinator, so both must stay
    // declared above this line. Moved up, it would use members that are not constructed yet.
    std::unique_ptr<ChatViewModel> viewModel = makeViewModel();
    test::FakeChatWindowObserver observer;
    ErrorService errors{chat.clock};
    test::RecordingAnalyticsService analytics;
    std::shared_ptr<test::FakeDesktopApplications> applications = std::make_shared<test::FakeDesktopApplications>();
    int registrations = 0;
    int historyLoads = 0;
    bool signedIn = true;
    // Declared last so that it is destroyed first, while the view model, observer, notice queue
    // and counters it was given by reference or pointer still exist.
    std::unique_ptr<ChatView> view;

    // The default project opens the window on the chat; std::nullopt opens it on the welcome view.
    explicit ChatWindowFixture(std::optional<QString> project = QStringLiteral("/work/App"))
    {
        // Set before the view is built, so the window finds this project as its starting state and
        // not as a change to report.
        observer.setProject(project);
        ChatView::Dependencies deps(*viewModel, observer, errors);
        deps.analytics = &analytics;
        deps.applications = applications;
        // The lambda reads signedIn when it is called, not when the window is built, so a test can
        // still change the flag between constructing the fixture and show().
        deps.hasStoredAccessToken = [this]() { return test::readyTask(signedIn); };
        deps.loadChatHistory = [this]() {
            ++historyLoads;
            return test::readyTask();
        };
        deps.registerShortcuts = [this] { ++registrations; };
        // The notice queue runs on this same clock, so a single advance() moves the window's
        // timers and the queue's together.
        deps.clock = &chat.clock;
        view = std::make_unique<ChatView>(std::move(deps));
        // A fixed size keeps the layout checks repeatable: the scrolling test needs its messages
        // to overflow this height.
        view->resize(420, 700);
    }

    std::unique_ptr<ChatViewModel> makeViewModel()
    {
        ChatServices services = chat.services();
        services.projectIndexCoordinator = coordinator;
        auto model = std::make_unique<ChatViewModel>(std::move(services));
        // This runs while the fixture is still being constructed. It works because settle() is
        // static and touches none of the members declared further down.
        settle();
        return model;
    }
    void show()
    {
        view->show();
        settle();
    }
    // Moves virtual time, then delivers the events that the expired timers queued. No real time is
    // waited for, so a 10 s step costs nothing, but work on other threads is not waited for
    // either.
    void advance(std::chrono::milliseconds by)
    {
        chat.clock.advance(by);
        settle();
    }
    static void settle()
    {
        // Several passes, because handling one event can queue another. The count is fixed, so a
        // steady stream of events cannot keep a test here.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Gives an empty string when no notice is up. Tests compare the title first: a failed QCOMPARE
    // leaves the test there, before the following lines dereference noticeView().
    QString noticeTitle() const { return view->noticeView() ? view->noticeView()->error().title : QString(); }
};

// Builds a notice for ErrorService with a fresh id on each call. Without a retryId the notice is a
// plain one; the retry test passes an id here and a handler to showError().
AppError serviceNotice(const QString &title, std::optional<QUuid> retryId = std::nullopt)
{
    AppError error;
    error.id = QUuid::createUuid();
    error.severity = AppErrorSeverity::critical; // stays until dismissed
    error.title = title;
    error.message = QStringLiteral("Something happened");
    error.timestamp = QDateTime::currentDateTime();
    error.retryId = retryId;
    return error;
}

} // namespace

// Qt Test runs each private slot as a test, and feeds the rows of a slot ending in _data to the
// test of the same name. Each test builds its own fixture, so no clock, counter or notice carries
// over to the next.
class ChatViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the last row expects the chat: there must be a context, its path must be set, and the
    // path must not be empty. A missing path and an empty one are separate rows because the
    // optional can hold an empty string.
    void projectConditionChoosesChatOrWelcome_data()
    {
        QTest::addColumn<bool>("hasContext");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<bool>("chat");
        QTest::newRow("no context") << false << std::optional<QString>() << false;
        QTest::newRow("context without path") << true << std::optional<QString>() << false;
        QTest::newRow("empty path") << true << std::optional<QString>(QString()) << false;
        QTest::newRow("project") << true << std::optional<QString>(QStringLiteral("/p")) << true;
    }
    void projectConditionChoosesChatOrWelcome()
    {
        QFETCH(bool, hasContext);
        QFETCH(std::optional<QString>, path);
        QFETCH(bool, chat);
        ChatWindowFixture f(std::nullopt);
        // isVisible() is true only for a widget whose window is shown too, so without this the
        // visibility checks below would fail for the view that should be on screen.
        f.show();
        if (hasContext) {
            CodeContext context;
            context.projectPath = path;
            f.observer.context = context;
        }
        // The context is assigned directly to the double, so the change signal is emitted by hand.
        // In the row without a context it fires with nothing changed, and the welcome view must
        // stay.
        Q_EMIT f.observer.currentContextChanged();
        QCOMPARE(f.view->isShowingChat(), chat);
        QCOMPARE(f.view->welcomeView()->isVisible(), !chat);
        QCOMPARE(f.view->messageArea()->isVisible(), chat);
    }

    void appearRunsItsActionsAndRegistersShortcutsOnce()
    {
        ChatWindowFixture f;
        f.show();
        QCOMPARE(f.analytics.events.size(), 1);
        QCOMPARE(f.analytics.events.first().name(), u"screen_viewed"_qs);
        QCOMPARE(f.historyLoads, 1);
        QCOMPARE(f.coordinator->switched, QStringList{u"/work/App"_qs});
        QCOMPARE(f.registrations, 1);

        // Hiding and showing again makes the window appear a second time. The screen event is sent
        // again, giving 2, while the shortcut count stays at 1.
        f.view->hide();
        f.show();
        QCOMPARE(f.analytics.events.size(), 2);
        QCOMPARE(f.registrations, 1); // handlers are not registered again
    }

    void appearOnWelcomeSkipsOnlyTheProjectSwitch()
    {
        ChatWindowFixture f(std::nullopt);
        f.signedIn = false;
        f.show();
        QVERIFY(!f.view->isShowingChat());
        QCOMPARE(f.analytics.events.size(), 1);
        QCOMPARE(f.registrations, 1);
        QCOMPARE(f.historyLoads, 0); // no stored token
        QVERIFY(f.coordinator->switched.isEmpty());
    }

    // The window reports each change of the editor's project to the view
    // model, which decides (tests/chat/tst_chat_project_change.cpp).
    void projectChangesReachTheViewModel()
    {
        ChatWindowFixture f(std::nullopt);
        f.show();
        f.observer.setProject(QStringLiteral("/a")); // the welcome view gives way: no switch here
        QVERIFY(f.coordinator->switched.isEmpty());
        f.observer.setProject(QStringLiteral("/b"));
        f.observer.setProject(QStringLiteral("/b")); // the same path again
        f.coordinator->fail = true;
        f.observer.setProject(QStringLiteral("/c")); // a failing index is ignored
        // The path goes none, /a, /b, /b, /c. Arriving from the welcome view and repeating /b add
        // nothing, which leaves /b and /c; the double records /c even though it is told to fail.
        // Nothing settles in between, so the calls have to reach the coordinator within
        // setProject().
        QCOMPARE(f.coordinator->switched, (QStringList{u"/b"_qs, u"/c"_qs}));
        QVERIFY(f.view->isShowingChat());
        f.observer.setProject(std::nullopt);
        QVERIFY(!f.view->isShowingChat());
        f.observer.setProject(QStringLiteral("/d")); // back from the welcome view
        // Still the two switches from before: going through the welcome view to /d counts as
        // arriving, just as /a did at the start.
        QCOMPARE(f.coordinator->switched.size(), 2);
    }

    void errorAndImageNoticesClearThemselvesInVirtualTime()
    {
        ChatWindowFixture f;
        f.show();
        f.viewModel->setErrorMessage(QStringLiteral("The model is unavailable"));
        // Raising the flag is what brings the notice up, so the message is set first for the
        // notice to carry it. The title is checked without settling, so the notice must appear
        // within this call.
        f.viewModel->setShowErrorAlert(true);
        QCOMPARE(f.noticeTitle(), u"Error"_qs);
        QCOMPARE(f.view->noticeView()->error().message, u"The model is unavailable"_qs);
        QCOMPARE(f.view->noticeView()->geometry().top(), ChatView::noticeTopPadding);
        // The two steps bracket the 6 s life of the error notice: at 5.9 s the flag is still up,
        // at 6.1 s both the flag and the notice are gone.
        f.advance(5900ms);
        QVERIFY(f.viewModel->showErrorAlert());
        f.advance(200ms);
        QVERIFY(!f.viewModel->showErrorAlert());
        QVERIFY(!f.view->noticeView());

        f.viewModel->attachments()->setImageError(QStringLiteral("Image too large"));
        QCOMPARE(f.noticeTitle(), u"Image Attachment"_qs);
        QCOMPARE(f.view->noticeView()->error().severity, AppErrorSeverity::warning);
        // The image notice is shorter-lived than the error notice: it has to be gone by 4.1 s, and
        // its error text is cleared with it.
        f.advance(4100ms);
        QVERIFY(!f.viewModel->attachments()->imageError());
        QVERIFY(!f.view->noticeView());
    }

    // A file too large to mention, picked from the suggestions: it is not
    // taken, and a notice says its size and the limit, then clears itself.
    void aMentionTooLargeIsRefusedInANotice()
    {
        test::TestFolder project;
        QFile huge(project.filePath(QStringLiteral("Huge.log")));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(200'000'000)); // sparse
        huge.close();
        ChatWindowFixture f;
        CodeContext context;
        context.projectPath = project.path();
        // The project for the mention is set on the chat fixture's observer. This is not the
        // window's own f.observer, which keeps /work/App and decides between chat and welcome.
        f.chat.observer->context = context;
        f.show();
        MentionOption option;
        // The path is given relative to the project folder here, while the other mention test
        // passes absolute paths.
        option.metadata = FileMetadata{QStringLiteral("Huge.log"), QStringLiteral("Huge.log"), std::nullopt};
        f.view->handleMentionSelection({option});
        // The file is looked at in a spawned task, which the virtual clock does not drive, so the
        // test waits for it in real time. Settling afterwards delivers what the task left for the
        // main thread.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        f.settle();
        QVERIFY(f.viewModel->attachments()->mentionedFiles().isEmpty());
        QCOMPARE(f.noticeTitle(), u"File Mention"_qs);
        // Sizes are counted in decimal megabytes: 200,000,000 bytes divided by 1,000,000 is 200.
        // Dividing by 1,048,576 would give about 191 and break this text.
        QCOMPARE(f.view->noticeView()->error().message,
                 u"200 MB is too large to mention (the limit is 10 MB): \u201CHuge.log\u201D"_qs);
        QCOMPARE(f.view->noticeView()->error().severity, AppErrorSeverity::warning);
        QVERIFY(!test::saveScreenshots(f.view.get(), QStringLiteral("chat-view-mention-too-large")).isEmpty());
        f.advance(6100ms);
        QVERIFY(!f.viewModel->attachments()->mentionError());
        QVERIFY(!f.view->noticeView());
    }

    void aRestoredCheckpointIsAnnounced()
    {
        ChatWindowFixture f;
        f.show();
        // Emitting the signal by hand tests the notice without a git repository. The arguments are
        // the checkpoint's name, the new branch and the number of files carried over; with 0 the
        // notice is informational and names both the checkpoint and the branch.
        Q_EMIT f.viewModel->checkpointRestored(QStringLiteral("WIP: auth?"), QStringLiteral("checkpoint/wip-auth-1"), 0);
        f.settle();
        QCOMPARE(f.noticeTitle(), u"Checkpoint restored"_qs);
        QCOMPARE(f.view->noticeView()->error().message, u"Restored to \u201CWIP: auth?\u201D on branch checkpoint/wip-auth-1"_qs);
        QCOMPARE(f.view->noticeView()->error().severity, AppErrorSeverity::info);
        test::saveScreenshots(f.view.get(), QStringLiteral("chat-view-checkpoint-restored"));
    }

    // Changes git carried onto the new branch: the notice never says the
    // files were restored.
    void aRestoreThatCarriedChangesSaysSo()
    {
        ChatWindowFixture f;
        f.show();
        // A count above 0 changes the title, the text and the severity: the notice gives the
        // number of files, here 3, and becomes a warning.
        Q_EMIT f.viewModel->checkpointRestored(QStringLiteral("before ai"), QStringLiteral("checkpoint/before-ai-1"), 3);
        f.settle();
        QCOMPARE(f.noticeTitle(), u"Checkpoint branch created"_qs);
        QCOMPARE(f.view->noticeView()->error().message,
                 u"Uncommitted changes were carried to the new branch: 3 files"_qs);
        QCOMPARE(f.view->noticeView()->error().severity, AppErrorSeverity::warning);
        test::saveScreenshots(f.view.get(), QStringLiteral("chat-view-checkpoint-carried"));
    }

    void serviceNoticeTakesPrecedence()
    {
        ChatWindowFixture f;
        f.show();
        // The error notice on screen; a service notice replaces it and clears it at once.
        f.viewModel->setShowErrorAlert(true);
        f.errors.showError(serviceNotice(QStringLiteral("Service")));
        QCOMPARE(f.noticeTitle(), u"Service"_qs);
        QVERIFY(!f.viewModel->showErrorAlert());
        f.errors.dismissCurrentToast();
        f.settle();
        QVERIFY(!f.view->noticeView()); // the error does not come back

        // The error flag raised under a service notice shows after it, with a fresh 6 s.
        f.errors.showError(serviceNotice(QStringLiteral("Service 2")));
        f.viewModel->setShowErrorAlert(true);
        QCOMPARE(f.noticeTitle(), u"Service 2"_qs);
        // Longer than the error notice's 6 s, yet the flag stays up: its time does not run while
        // the service notice covers it. The service notice itself is critical and waits to be
        // dismissed.
        f.advance(10s);
        QVERIFY(f.viewModel->showErrorAlert());
        f.view->noticeView()->dismissButton()->click();
        f.settle();
        QCOMPARE(f.noticeTitle(), u"Error"_qs);
        // Counted from the moment the error notice appears, 5 s leaves it up and 1.1 s more, 6.1 s
        // in all, clears it. Counted from when the flag was raised, it would have ended during the
        // 10 s above.
        f.advance(5s);
        QVERIFY(f.viewModel->showErrorAlert());
        f.advance(1100ms);
        QVERIFY(!f.viewModel->showErrorAlert());
    }

    void dismissingTheErrorNoticeClearsItsFlag()
    {
        ChatWindowFixture f;
        f.show();
        f.viewModel->setShowErrorAlert(true);
        // The button must reset the view model's flag as well as remove the notice, because the
        // flag is the state the notice is shown from.
        f.view->noticeView()->dismissButton()->click();
        f.settle();
        QVERIFY(!f.viewModel->showErrorAlert());
        QVERIFY(!f.view->noticeView());
    }

    void retryShowsOnlyForRetryableServiceNotices()
    {
        ChatWindowFixture f;
        f.show();
        f.errors.showError(serviceNotice(QStringLiteral("Plain")));
        const ToastButton *noRetry = f.view->noticeView()->retryButton();
        // Having no button and having a hidden one both count as no Retry. isVisibleTo() asks
        // whether the button would show if the notice did, so the answer does not depend on the
        // notice's own visibility.
        QVERIFY(!noRetry || !noRetry->isVisibleTo(f.view->noticeView()));
        f.errors.dismissCurrentToast();
        f.advance(400ms);
        int retried = 0;
        f.errors.showError(serviceNotice(QStringLiteral("Retryable"), QUuid::createUuid()),
                           [&retried]() {
                               ++retried;
                               return test::readyTask();
                           });
        f.advance(400ms);
        QCOMPARE(f.noticeTitle(), u"Retryable"_qs);
        QVERIFY(f.view->noticeView()->retryButton());
        QVERIFY(f.view->noticeView()->retryButton()->isVisibleTo(f.view->noticeView()));
        f.view->noticeView()->retryButton()->click();
        f.settle();
        QCOMPARE(retried, 1);
    }

    void sendingJumpsToTheSpacerAndTheAnswerScrollsToItsRow()
    {
        ChatWindowFixture f;
        f.show();
        QList<ChatMessage> messages;
        // Thirty messages of two lines are taller than the 700 pixel window, which gives the
        // scroll bar a range. Even numbers are the user's, so the last one, 29, is an answer.
        for (int i = 0; i < 30; ++i) {
            ChatMessage m;
            m.id = QUuid::createUuid();
            m.isFromUser = i % 2 == 0;
            m.content = {MessageContent::text(QStringLiteral("Message %1\nwith a second line").arg(i))};
            messages.append(m);
        }
        // Raised before the messages are set, so the list changes while a send is in progress and
        // the view goes to the loading spacer.
        f.viewModel->setIsSendingMessage(true);
        f.viewModel->setChatMessages(messages);
        f.advance(20ms);
        QScrollBar *bar = f.view->messageArea()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QVERIFY(f.view->messageList()->loadingSpacer()->isVisible());
        QCOMPARE(bar->value(), bar->maximum() - 12); // the spacer's bottom, at once, no animation

        // Back to the top, so the scroll to the answer has a distance to cover. From the previous
        // position it would have almost nothing to animate.
        bar->setValue(0);
        f.viewModel->setIsSendingMessage(false);
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        answer.content = {MessageContent::text(QStringLiteral("Done."))};
        // Appended to the same list, so the thirty earlier messages keep their ids and only the
        // last one is new.
        messages.append(answer);
        f.viewModel->setChatMessages(messages);
        f.advance(20ms);
        QVERIFY(bar->value() < bar->maximum()); // animating
        f.advance(300ms);
        // The last row's bottom at the bottom edge: only the list's bottom padding below.
        QCOMPARE(bar->value(), bar->maximum() - 12);
    }

    // An answer that failed before anything arrived shows in its place: the
    // reason, a Retry button, no typing indicator; a failed tool run is red.
    void aFailedAnswerShowsItsReasonAndRetry()
    {
        ChatWindowFixture f;
        f.show();
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(QStringLiteral("Why does the build fail?"))};
        CommandExecution failedRun;
        failedRun.id = QUuid::createUuid();
        failedRun.command = QStringLiteral("Read Files");
        failedRun.status = CommandExecution::Status::failed;
        failedRun.errorMessage = QStringLiteral("Error reading file: File not found");
        failedRun.type = CommandExecution::ExecutionType::tool(QStringLiteral("read_files"));
        failedRun.toolCallId = QStringLiteral("call_1");
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        answer.content = {MessageContent::text(QStringLiteral("Let me look.")), MessageContent::commandExecution(failedRun)};
        // The copy needs an id of its own, because rows are looked up by message id. Its place at
        // the end matters too: it is the question left without an answer, which the failure
        // belongs to.
        ChatMessage again = question;
        again.id = QUuid::createUuid();
        again.content = {MessageContent::text(QStringLiteral("Try again"))};
        f.viewModel->postNewProjectPrompt(QStringLiteral("/work/App"));
        // Read back before appending, because setChatMessages() takes the whole list and the
        // project prompt just posted would otherwise be lost.
        QList<ChatMessage> messages = f.viewModel->chatMessages();
        messages << question << answer << again;
        f.viewModel->setChatMessages(messages);
        f.viewModel->setFailedAnswer(
            QStringLiteral("The chat server answered HTTP 429: Rate limit reached. Try again in 20 seconds."));
        f.advance(20ms);

        FailedAnswerView *failed = f.view->messageList()->failedAnswerView();
        QVERIFY(failed->isVisible());
        QCOMPARE(failed->reason(),
                 QStringLiteral("The chat server answered HTTP 429: Rate limit reached. Try again in 20 seconds."));
        QVERIFY(failed->retryButton()->isVisible());
        // Each row is found through the id in the local list, so that list must be the one last
        // given to setChatMessages().
        for (int i = 0; i < f.view->messageList()->rowCount(); ++i)
            QVERIFY(!f.view->messageList()->row(messages.at(i).id)->showsTypingIndicator());
        QCOMPARE(test::saveScreenshots(f.view.get(), QStringLiteral("chat-view-failed-answer")).size(), test::screenshotsPerView());

        // Retry with nothing to send again changes nothing; a cleared failure hides the row.
        failed->retryButton()->click();
        f.viewModel->setFailedAnswer(std::nullopt);
        f.advance(20ms);
        QVERIFY(!failed->isVisible());
    }

    void scrollTriggerWithoutMessagesDoesNothing()
    {
        ChatWindowFixture f;
        f.show();
        // Asks for a scroll while there are no rows to scroll to. The empty state must stay, and
        // the loading spacer must not appear.
        Q_EMIT f.viewModel->scrollToBottomRequested();
        f.settle();
        QVERIFY(f.view->messageList()->isEmptyState());
        QVERIFY(!f.view->messageList()->loadingSpacer()->isVisible());
    }

    void mentionSelectionAddsDocsAtOnceAndFilesWhenRead()
    {
        // The window is not shown in this test: handling a selection does not depend on it being
        // on screen.
        ChatWindowFixture f;
        tandro::test::TestFolder dir;
        const QString path = dir.filePath(QStringLiteral("View.swift"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("struct V {}");
        // Closing flushes the text to disk; the read happens on another thread and would otherwise
        // find the file empty.
        file.close();
        MentionOption doc;
        doc.metadata = AppleDocMetadata{QStringLiteral("SwiftUI"), QStringLiteral("SwiftUI"),
                                        QStringLiteral("https://developer.apple.com/documentation/swiftui")};
        MentionOption fileOption;
        fileOption.metadata = FileMetadata{path, QStringLiteral("View.swift"), QStringLiteral("swift")};
        MentionOption missing;
        missing.metadata = FileMetadata{dir.filePath(QStringLiteral("Gone.swift")), QStringLiteral("Gone.swift"), std::nullopt};
        // The files are the open project's: only those are read.
        CodeContext project;
        project.projectPath = dir.path();
        f.chat.observer->context = project;

        // An empty selection is valid input and adds nothing.
        f.view->handleMentionSelection({});
        QVERIFY(f.viewModel->attachments()->mentionedDocs().isEmpty());
        f.view->handleMentionSelection({fileOption, doc, missing, fileOption});
        // Checked straight after the call, before any waiting: a documentation page needs no file
        // read, so it is added at once.
        QCOMPARE(f.viewModel->attachments()->mentionedDocs().size(), 1);
        // The files are read off the main thread, each taken as its read ends.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        f.settle();
        // Reads can finish in any order. The map sorts by file name, so the comparison does not
        // depend on which one ended first.
        QMap<QString, QString> files;
        for (const MentionedFileInfo &mentioned : f.viewModel->attachments()->mentionedFiles())
            files.insert(mentioned.fileName, mentioned.content);
        // A file that cannot be read is still mentioned, with the placeholder text as its content.
        QCOMPARE(files, (QMap<QString, QString>{{u"View.swift"_qs, u"struct V {}"_qs},
                                               {u"Gone.swift"_qs, u"[Error: Could not read file content]"_qs}}));
    }

    void settingsSheetRefreshesCommandsOnDismissal()
    {
        ChatWindowFixture f;
        f.show();
        int built = 0;
        // The factory is called for each opening and returns a new widget, so the sheet never
        // reuses old content. Three openings in this test make the count 3.
        f.view->setSettingsSheet([&built] {
            ++built;
            return new QWidget;
        });
        ChatPanels::of(*f.viewModel).setShowSettings(true);
        QVERIFY(f.view->openSheet());
        QCOMPARE(f.view->openSheet()->minimumSize(), ChatView::settingsSheetMinimum);
        // Rejecting closes the sheet and must also lower the showSettings flag in the panels, or
        // the next setShowSettings(true) would not be a change.
        f.view->openSheet()->reject();
        f.settle();

        // Content asking for more than the frame's minimum opens at its own
        // minimum, never squeezed; the screen (800 x 600 here) bounds both.
        const auto openWith = [&](QSize contentMinimum) {
            f.view->setSettingsSheet([&built, contentMinimum] {
                ++built;
                auto *content = new QWidget;
                content->setMinimumSize(contentMinimum);
                return content;
            });
            ChatPanels::of(*f.viewModel).setShowSettings(true);
            QDialog *sheet = f.view->openSheet();
            // Settling lets the layout finish before the caller reads sizes. The sheet may be
            // null, so the caller checks it: QVERIFY leaves with a plain return, which does not
            // fit a lambda that returns a pointer.
            f.settle();
            return sheet;
        };
        QDialog *sheet = openWith(QSize(700, 500));
        QVERIFY(sheet);
        QCOMPARE(sheet->minimumSize(), QSize(700, 500));
        QVERIFY(sheet->width() >= 700 && sheet->height() >= 500);
        sheet->reject();
        f.settle();
        // Larger than the screen in both directions, so the content's minimum has to yield. The
        // check uses frameGeometry(), so the window frame has to fit as well as the content.
        sheet = openWith(QSize(1200, 900));
        QVERIFY(sheet);
        const QRect available = sheet->screen()->availableGeometry();
        QVERIFY(available.contains(sheet->frameGeometry()));
        sheet->reject();
        f.settle();
        QVERIFY(!ChatPanels::of(*f.viewModel).showSettings());
        QVERIFY(!f.view->openSheet());
        QCOMPARE(built, 3);
    }

    // Which panels are open is the window's: its header and the popover it
    // opened go before the panels, which end with the window while the chat
    // lives on; a new window over that chat starts with everything closed.
    void thePanelsAreTheWindowsAndEndWithIt()
    {
        ChatWindowFixture f;
        auto *header = new ChatHeaderView(*f.viewModel, f.observer);
        f.view->setHeaderView(header);
        f.show();
        // A QPointer turns null when its object is destroyed, so the check after the reset can
        // tell that the panels are gone without touching freed memory.
        QPointer<ChatPanels> panels(&f.view->panels());
        QCOMPARE(&ChatPanels::of(*f.viewModel), panels.data());
        panels->setShowChatHistory(true);
        QVERIFY(header->popover(ChatHeaderView::Popover::chatHistory));

        // The window is destroyed with its history popover still open, which is the case where the
        // order of destruction matters.
        f.view.reset();
        QVERIFY(!panels);

        ChatView::Dependencies deps(*f.viewModel, f.observer, f.errors);
        deps.clock = &f.chat.clock;
        // A local declared after the fixture, so it is destroyed before the view model, observer
        // and notice queue it refers to.
        ChatView again(std::move(deps));
        // Looking the panels up by view model must now find the new window's, not the destroyed
        // ones that belonged to the same chat.
        QCOMPARE(&ChatPanels::of(*f.viewModel), &again.panels());
        QVERIFY(!again.panels().showChatHistory());
    }
};

} // namespace chat_view_test

TANDRO_TEST_GUI_MAIN(chat_view_test::ChatViewTest)
#include "tst_chat_view.moc"
