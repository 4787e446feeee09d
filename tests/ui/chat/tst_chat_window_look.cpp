// Tests of the chat window's look: welcome states, hover, opening the editor, the chosen project, folders.
#include "../common/Screenshot.h"
#include "support/ChatFixture.h"
#include "support/TestMain.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/ThemedFileDialog.h"
#include "ui/common/Toolkit.h"
#include "platform/desktop/FileChooserPortal.h"
#include "support/Sync.h"

#include "services/ErrorService.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include "support/TestFolder.h"

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_window_look_test {

namespace {

// Drives a real ChatView over fakes: an observer whose state a test sets, a desktop that records
// what it is asked to open, and a clock that moves when told. A test builds a LookFixture, changes
// a fake, calls settle so the view can react, then reads labels, buttons and the fakes' records.
// The view model and error service are built from the chat fixture, and the view from all of them,
// so the member order matters: the view comes last and is destroyed first, while what it refers to
// still exists.
struct LookFixture {
    test::ChatFixture chat;
    std::unique_ptr<ChatViewModel> viewModel = chat.make();
    test::FakeChatWindowObserver observer;
    ErrorService errors{chat.clock};
    // Shared with the view, so a test can change `installed` after the view is built and read
    // `asked`, `launched` and `opened` from the same object.
    std::shared_ptr<test::FakeDesktopApplications> applications = std::make_shared<test::FakeDesktopApplications>();
    std::unique_ptr<ChatView> view;

    LookFixture()
    {
        ChatView::Dependencies deps(*viewModel, observer, errors);
        deps.applications = applications;
        // The view runs on the clock that settle advances, so timed changes finish without real
        // waiting.
        deps.clock = &chat.clock;
        view = std::make_unique<ChatView>(std::move(deps));
        view->resize(440, 760);
        view->show();
        settle(2s);
    }
    // Moves the clock first, then runs the event loop, so handlers see the new time. With the
    // default of 0 ms just the queued events run.
    void settle(std::chrono::milliseconds by = 0ms)
    {
        chat.clock.advance(by);
        // Several rounds, so that work queued by one round can run in a later one. The count is
        // fixed: this doesn't wait for background work to end.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
};

// The fresh id keeps two messages with the same content distinct.
ChatMessage lookMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.isFromUser = fromUser;
    m.content = std::move(parts);
    return m;
}

} // namespace

class ChatWindowLookTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first three columns are the input, the others what must be shown. Buttons are written as
    // "text style" in their order on screen, and an empty `shot` means no screenshot.
    void welcomeStates_data()
    {
        QTest::addColumn<bool>("observing");
        QTest::addColumn<bool>("detecting");
        QTest::addColumn<bool>("editor");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<QString>("shot");
        const QString open = QStringLiteral("Open Xcode");
        const QString select = QStringLiteral("Select Project File");
        QTest::newRow("not attached") << false << false << true << u"Open Xcode To Begin"_qs
                                      << QStringList{open + u" primary"_qs, select + u" secondary"_qs} << false
                                      << u"welcome-not-attached"_qs;
        QTest::newRow("no editor here") << false << false << false << u"Choose Your Project"_qs
                                        << QStringList{u"Choose Project Folder primary"_qs} << false
                                        << u"welcome-no-editor"_qs;
        // Expects the same title and buttons as "not attached": without observing, the detecting
        // flag must make no difference. It therefore needs no picture of its own.
        QTest::newRow("detecting without editor is not attached")
            << false << true << true << u"Open Xcode To Begin"_qs
            << QStringList{open + u" primary"_qs, select + u" secondary"_qs} << false << QString();
        QTest::newRow("detecting") << true << true << true << u"Detecting Project..."_qs
                                   << QStringList{select + u" secondary"_qs} << true << u"welcome-detecting"_qs;
        // The same two buttons as when not attached, but with order and emphasis swapped:
        // selecting a project now comes first.
        QTest::newRow("no project") << true << false << true << u"Open a Project"_qs
                                    << QStringList{select + u" primary"_qs, open + u" secondary"_qs} << false
                                    << u"welcome-no-project"_qs;
    }
    void welcomeStates()
    {
        QFETCH(bool, observing);
        QFETCH(bool, detecting);
        QFETCH(bool, editor);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        QFETCH(bool, progress);
        QFETCH(QString, shot);
        LookFixture f;
        // The fixture has already shown the view without an editor, so these rows pass only if the
        // view looks for it again by the end of the settle below.
        if (editor)
            f.applications->installed = QUrl::fromLocalFile(u"/Applications/Xcode.app"_qs);
        f.observer.setState(observing, detecting, QStringLiteral("Waiting for Xcode…"));
        f.settle(2s);
        XcodeWelcomeView *welcome = f.view->welcomeView();
        QVERIFY(welcome->isVisible());
        QCOMPARE(welcome->titleLabel()->text(), title);
        // Without an editor to wait for, the footer says what works instead.
        const bool editorless = !observing && !editor;
        QCOMPARE(welcome->statusLabel()->text(),
                 editorless ? XcodeWelcomeView::editorlessStatusText() : u"Waiting for Xcode…"_qs);
        QCOMPARE(welcome->progressIndicator()->isVisible(), progress);
        // Flattening text and style into one string lets a single comparison check wording,
        // emphasis, order and that no further button is visible.
        QStringList shown;
        for (WelcomeButton *button : welcome->visibleButtons())
            shown.append(button->text() + (button->buttonStyle() == WelcomeButton::Style::primary ? u" primary"_qs
                                                                                                  : u" secondary"_qs));
        QCOMPARE(shown, buttons);
        // Opacity and scale must have reached their final values within the two seconds settled
        // above, or the screenshots would catch the view part-way.
        QCOMPARE(welcome->contentOpacity(), 1.0);
        QCOMPARE(welcome->iconScale(), 1.0);
        if (!shot.isEmpty())
            QCOMPARE(test::saveScreenshots(f.view.get(), shot).size(), test::screenshotsPerView());
    }

    void hoverDeepensTheButtons()
    {
        // Hovering raises both opacities by 0.05. Pairs are compared with ==, without QCOMPARE's
        // tolerance for plain doubles, so a value that carries a rounding error would fail.
        QCOMPARE(WelcomeButton::primaryOpacities(false), std::pair(0.7, 0.6));
        QCOMPARE(WelcomeButton::primaryOpacities(true), std::pair(0.75, 0.65));
        LookFixture f;
        WelcomeButton *button = f.view->welcomeView()->openXcodeButton();
        // The event is sent straight to the button, so the test doesn't depend on where the real
        // pointer is. sendEvent returns after delivery, which is why the state can be read at
        // once.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(button, &enter);
        QVERIFY(button->isHovering());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        QVERIFY(!button->isHovering());
    }

    void openXcodeNeedsAnInstalledEditor()
    {
        LookFixture f;
        // Building the view may already have looked for the editor; clearing leaves just what the
        // click asks.
        f.applications->asked.clear();
        f.view->welcomeView()->openXcodeButton()->click();
        // One click makes exactly one lookup, by bundle identifier, and with nothing found it
        // launches nothing.
        QCOMPARE(f.applications->asked, QStringList{u"com.apple.dt.Xcode"_qs});
        QVERIFY(f.applications->launched.isEmpty());
        f.applications->installed = QUrl::fromLocalFile(u"/Applications/Xcode.app"_qs);
        f.view->welcomeView()->openXcodeButton()->click();
        QCOMPARE(f.applications->launched.size(), 1);
    }

    // `chosen` is what the chooser returns and `folder` the project expected from it, both
    // relative to a temporary folder. A package stands for the folder around it, so
    // App/App.xcodeproj gives App and is also opened; a plain folder is taken as it is and opens
    // nothing.
    void chosenProjectBecomesTheProject_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("opened");
        QTest::newRow("project package") << u"App/App.xcodeproj"_qs << u"App"_qs << true;
        QTest::newRow("workspace, any case") << u"App/App.XCWorkspace"_qs << u"App"_qs << true;
        QTest::newRow("plain folder is the project") << u"App"_qs << u"App"_qs << false;
    }
    void chosenProjectBecomesTheProject()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, folder);
        QFETCH(bool, opened);
        tandro::test::TestFolder dir;
        // Xcode packages are directories, so mkpath can stand in for a real one, and it creates
        // the App folder around it too.
        QVERIFY(QDir(dir.path()).mkpath(chosen));
        LookFixture f;
        QVERIFY(!f.view->isShowingChat());
        const QString chosenPath = dir.filePath(chosen);
        // Replaces the dialog with a chooser that answers inside the call, so the click has
        // already opened the package when it returns.
        f.view->welcomeView()->setProjectChooser(
            [chosenPath](QWidget *, std::function<void(std::optional<QString>)> done) { done(chosenPath); });
        f.view->welcomeView()->selectProjectButton()->click();
        QCOMPARE(f.applications->opened.size(), opened ? 1 : 0);
        QVERIFY(f.observer.manualPaths.isEmpty()); // set on the next turn, after opening
        f.settle();
        QCOMPARE(f.observer.manualPaths, QStringList{QDir(dir.path()).absoluteFilePath(folder)});
        QVERIFY(f.view->isShowingChat());

        // Cancelling changes nothing.
        f.view->welcomeView()->setProjectChooser([](QWidget *, std::function<void(std::optional<QString>)> done) {
            done(std::nullopt);
        });
        f.view->welcomeView()->selectProjectFile();
        f.settle();
        // Still the one path from the first choice: an empty answer adds none and doesn't repeat
        // the old one.
        QCOMPARE(f.observer.manualPaths.size(), 1);
    }

    // The folder chooser: the desktop's own through its portal where one
    // runs, else (also when the portal fails) ours, at the window's width
    // and in the theme.
    void folderChooserRoutes_data()
    {
        QTest::addColumn<bool>("portalRuns");
        QTest::newRow("no portal") << false;
        QTest::newRow("portal that cannot be asked") << true; // no portal answers on the test's bus
    }
    // Both rows must end in the same dialog. With `portalRuns` true it is reached as the fallback
    // after the portal fails, so the checks apply to either route.
    void folderChooserRoutes()
    {
        QFETCH(bool, portalRuns);
        LookFixture f;
        overrideFileChooserPortalRuns(portalRuns);
        int answers = 0;
        std::optional<QString> answer;
        // The callback writes to locals by reference, so the dialog has to be gone before this
        // function returns; the wait after reject sees to that.
        XcodeWelcomeView::chooseWithDialog(f.view.get(), [&](std::optional<QString> chosen) {
            ++answers;
            answer = chosen;
        });
        // Becomes null when the dialog is deleted, which is how the test later sees that a
        // rejected dialog doesn't linger under the view.
        QPointer<QFileDialog> dialog;
        QVERIFY(test::spinUntil([&] { return (dialog = f.view->findChild<QFileDialog *>()) != nullptr && dialog->isVisible(); }));
        // The override isn't tied to the fixture, so it is taken back once the dialog is up and
        // the route has been chosen.
        overrideFileChooserPortalRuns(std::nullopt);
        QCOMPARE(dialog->windowTitle(), u"Select Project Folder"_qs);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QCOMPARE(dialog->size(), themedFileDialogSize(f.view->size()));
        // The guidance sits above the fields, which keep the dialog's width.
        auto *note = dialog->findChild<QLabel *>(u"themedFileDialogNote"_qs);
        QVERIFY(note);
        QCOMPARE(note->text(), u"Choose the folder that holds your project (or its .xcodeproj or .xcworkspace)"_qs);
        auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        QVERIFY(name);
        // Guards against the note squeezing the fields: in a dialog 440 wide the name field must
        // get at least 220.
        QVERIFY2(name->width() >= dialog->width() / 2, qPrintable(QString::number(name->width())));
        if (!portalRuns)
            test::saveScreenshots(dialog, u"project-folder-dialog"_qs);
        // Nothing may be reported while the dialog is open. Rejecting it then reports exactly
        // once, with an empty answer, which callers treat as cancelled.
        QCOMPARE(answers, 0);
        dialog->reject();
        QVERIFY(test::spinUntil([&] { return dialog.isNull(); }));
        QCOMPARE(answers, 1);
        QVERIFY(!answer);
    }

    void conversation()
    {
        LookFixture f;
        // With a project set, the window shows the chat instead of the welcome view.
        f.observer.setProject(QStringLiteral("/work/App"));
        const QString swift = QStringLiteral(
            "struct ContentView: View {\n"
            "    @State private var count = 0 // taps\n"
            "    var body: some View {\n"
            "        Button(\"Tapped \\(count) times\") { count += 1 }\n"
            "            .padding(.horizontal, 12)\n"
            "    }\n"
            "}");
        SelectedCodeInfo captured;
        captured.code = QStringLiteral("let total = items.reduce(0, +)");
        captured.fileName = QStringLiteral("Cart.swift");
        captured.lineRange = QStringLiteral("12-12");
        captured.language = ProgrammingLanguage::swift;
        ToolCall call;
        call.id = QStringLiteral("c1");
        call.function.name = QStringLiteral("read_file");
        // Between them the two messages cover a mention, captured code, a tool call, inline
        // Markdown and a fenced Swift block.
        const QList<ChatMessage> messages{
            lookMessage(true, {MessageContent::text(u"Add a counter to @ContentView.swift"_qs),
                               MessageContent::mentionedFile({u"ContentView.swift"_qs, u"/work/App/ContentView.swift"_qs, {}, {}}),
                               MessageContent::capturedCode(captured)}),
            lookMessage(false, {MessageContent::toolCall(call),
                                MessageContent::text(u"Here is a **counter** with a `@State` property and a [guide](https://example.com):\n\n```swift\n"_qs +
                                                     swift + u"\n```\nTap the button to *increment* it."_qs)}),
        };
        f.viewModel->setChatMessages(messages);
        f.settle(1s);
        QVERIFY(f.view->isShowingChat());
        // Five content parts but two rows: parts of one message share its row.
        QCOMPARE(f.view->messageList()->rowCount(), 2);
        QCOMPARE(test::saveScreenshots(f.view.get(), u"chat-conversation"_qs).size(), test::screenshotsPerView());
    }
};

} // namespace chat_window_look_test

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
TANDRO_TEST_GUI_MAIN(chat_window_look_test::ChatWindowLookTest)
#include "tst_chat_window_look.moc"
