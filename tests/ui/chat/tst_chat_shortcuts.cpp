// Tests of the chat's six shortcuts: their actions, code capture from the editor and its alerts, hooks.
#include "support/TestMain.h"

#include "base/AppPaths.h"
#include "base/Channel.h"
#include "support/Sync.h"
#include "support/VirtualClock.h"
#include "xcode/FakeXcode.h"
#include "xcode/XcodeObserver.h"
#include "ui/chat/ChatShortcuts.h"
#include "ui/common/Screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;

namespace chat_shortcuts_test {

// The chat view model's operations and the window's flags that the shortcuts use.
class FakeChatModel final : public QObject {
    Q_OBJECT
public:
    bool isSendingMessage() const { return sending; }
    // Clears the sending flag as well as counting, so a second stop request finds nothing
    // streaming, as it would after a real stop.
    void stopStreaming()
    {
        ++stops;
        sending = false;
    }
    void startNewChat() { ++newChats; }
    bool showSettings() const { return settings; }
    void setShowSettings(bool value) { settings = value; }
    bool showCommitDialog() const { return commitDialog; }
    void setShowCommitDialog(bool value) { commitDialog = value; }
    bool showAIServicePicker() const { return modelPicker; }
    void setShowAIServicePicker(bool value) { modelPicker = value; }
    // Appends instead of overwriting, so a test can tell by the size whether a capture arrived and
    // by last() which one arrived latest.
    void captureCode(SelectedCodeInfo selection) { captured.append(std::move(selection)); }

    bool sending = false;
    int stops = 0;
    int newChats = 0;
    bool settings = false;
    bool commitDialog = false;
    bool modelPicker = false;
    QList<SelectedCodeInfo> captured;
};

// The editor as the capture sees it. With gated set, each read waits until
// the test answers it with answer(i, selection).
class FakeCaptureSource final : public CodeCaptureSourceProtocol {
public:
    bool isAvailable() const override { return available; }
    std::optional<QString> frontApplicationBundleIdentifier() const override { return front; }
    QCoro::Task<std::optional<SelectedCodeInfo>> captureSelectedText() override
    {
        // Counted before the first suspension, so a gated read shows in the count as soon as it
        // starts, even while it waits for its answer.
        ++reads;
        if (!gated)
            co_return std::optional<SelectedCodeInfo>(selection); // a copy: co_return moves from a member
        // Each gated read gets its own channel. The writer goes to the test through pending, while
        // the reading end stays in this coroutine's frame until the answer comes.
        auto [writer, channel] = makeChannel<std::optional<SelectedCodeInfo>>();
        pending.push_back(std::move(writer));
        const std::optional<std::optional<SelectedCodeInfo>> answer = co_await channel.next();
        // Two layers of optional: the outer one is empty when the channel gave no item, the inner
        // one when the test answered with no selection. Both reach the caller as nothing selected.
        co_return answer ? *answer : std::nullopt;
    }
    // The index is zero-based in the order the gated reads started; ungated reads take none.
    // Answering a read that has not started throws from at().
    void answer(int index, std::optional<SelectedCodeInfo> value) { pending.at(size_t(index)).push(std::move(value)); }

    bool available = true;
    std::optional<QString> front = QStringLiteral("com.apple.dt.Xcode");
    std::optional<SelectedCodeInfo> selection;
    // Looked at once, as a read starts, so changing it later does not release reads that are
    // already waiting.
    bool gated = false;
    int reads = 0;
    std::vector<ChannelWriter<std::optional<SelectedCodeInfo>>> pending;
};

namespace {

// File name and line range are fixed, so two selections built here differ only in their code and
// can be compared whole.
SelectedCodeInfo code(QString text)
{
    SelectedCodeInfo info;
    info.code = std::move(text);
    info.fileName = QStringLiteral("ContentView.swift");
    info.lineRange = QStringLiteral("3-9");
    return info;
}

// n user-perceived characters, each several code points or surrogates long.
QString graphemeHeavy(int n)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster
    const QString accented = QStringLiteral("e\u0301");                                  // one cluster
    // Even positions add the accented letter (2 UTF-16 units), odd ones the family (8 units). For
    // n = 10000 that makes 50000 units, and for 10001 it makes 50002, so a check that used
    // QString::size() would refuse the row that must pass.
    QString text;
    for (int i = 0; i < n; ++i)
        text += (i % 2) ? family : accented;
    return text;
}

QList<AlertSheet *> openAlerts(QWidget *window)
{
    QList<AlertSheet *> alerts;
    // findChildren also returns alerts that are closed but not yet deleted; the visibility test
    // leaves those out.
    for (AlertSheet *box : window->findChildren<AlertSheet *>()) {
        if (box->isVisible())
            alerts.append(box);
    }
    return alerts;
}

void closeAlerts(QWidget *window)
{
    // Loops over a list made beforehand, so closing an alert cannot disturb the iteration.
    for (AlertSheet *box : openAlerts(window))
        box->button(QStringLiteral("OK"))->click();
    // Deferred deletions are not reliably run by a plain processEvents() call, so they are sent
    // explicitly. The null receiver means this covers every object with one pending, not just the
    // alerts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void settleEvents()
{
    // Handling one event can post another, such as a queued handler that then starts a capture, so
    // a single pass may stop halfway. The passes do not wait for timers: they handle only what is
    // already due.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// The shortcut's name as the string that setKeys() and isEnabled() take.
const QString captureName = QString::fromLatin1(GlobalShortcuts::captureCode.name);

// The chat window with its shortcuts, over an in-app facility.
struct Window {
    // Members are destroyed in reverse order, so declaring the center first keeps it alive until
    // the window and its children are gone.
    GlobalShortcutCenter center{nullptr};
    QWidget window;
    // The window owns the field as its child, so it must be declared before it and the field is
    // not deleted by hand.
    QLineEdit *input = new QLineEdit(&window);
    // Has no parent, so this struct owns it. A test may delete it early to play a closed chat, but
    // must then set the pointer to null because the destructor deletes it again.
    FakeChatModel *model = new FakeChatModel;
    // Shared with the shortcuts, so the test can change the selection or answer reads after
    // handing it over.
    std::shared_ptr<FakeCaptureSource> source = std::make_shared<FakeCaptureSource>();
    ChatShortcuts *shortcuts = nullptr;

    Window()
    {
        (new QVBoxLayout(&window))->addWidget(input);
        window.resize(380, 200);
        // The same fake is passed twice because it holds both the chat operations and the window
        // flags.
        shortcuts = new ChatShortcuts(center, &window, chatShortcutActions(model, model), source);
        shortcuts->registerHandlers();
        window.show();
        window.activateWindow();
        input->setFocus();
        // Activation may finish only after the call returns, so the fixture waits for it before a
        // test presses keys.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    ~Window()
    {
        // Alerts are closed first, while the window and the model both still exist.
        closeAlerts(&window);
        delete model;
    }
    void press(QKeyCombination keys)
    {
        // The click goes to the text field, as when the user is typing, so a shortcut has to work
        // despite the field. Handlers are queued, hence the settling before the caller checks
        // results.
        QTest::keyClick(input, keys.key(), keys.keyboardModifiers());
        settleEvents();
    }
    // Looks up the keys currently set, not the defaults, so after a new recording this presses the
    // new combination. The shortcut must have keys, since the result is dereferenced unchecked.
    void press(const GlobalShortcut &shortcut) { press(*center.keys(QString::fromLatin1(shortcut.name))); }
};

class ChatShortcutsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each test function and each data row. Some tests store
        // recorded keys, and without this removal those would replace the defaults that later
        // tests press and expect in messages.
        appPaths::openPreferences()->remove(QString::fromLatin1(GlobalShortcutCenter::preferenceGroup));
    }

    void capture_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("front");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("length");
        // An empty title marks a row whose capture must be accepted; its informative text and icon
        // are then not compared.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<int>("icon");
        const QString xcode = QStringLiteral("com.apple.dt.Xcode");
        const int info = int(AlertSheet::Icon::information);
        const QString notActive = QStringLiteral("Please make sure Xcode is the active application before using "
                                                 "Ctrl+Shift+L to capture code.");
        // In each refusal row only one condition fails and the others would pass, so the alert
        // shown can have just that cause.
        QTest::newRow("unavailable here") << false << xcode << true << 10 << "Code Capture Unavailable"
                                          << "Capturing code needs Xcode, which is not available on this system."
                                          << info;
        QTest::newRow("no front application") << true << QString() << true << 10 << "Xcode Not Active" << notActive
                                              << info;
        QTest::newRow("this application in front") << true << "app.tandro.Tandro" << true << 10 << "Xcode Not Active"
                                                    << notActive << info;
        // Differs from the expected identifier only in the case of one letter, so the comparison
        // must be case-sensitive.
        QTest::newRow("identifier only close") << true << "com.apple.dt.xcode" << true << 10 << "Xcode Not Active"
                                               << notActive << info;
        QTest::newRow("nothing selected") << true << xcode << false << 0 << "No Code Selected"
                                          << "Please select some code in Xcode and try again." << info;
        // Here the source does return a selection, but its code is empty. It must end in the same
        // alert as no selection at all.
        QTest::newRow("empty selection") << true << xcode << true << 0 << "No Code Selected"
                                         << "Please select some code in Xcode and try again." << info;
        QTest::newRow("one character") << true << xcode << true << 1 << QString() << QString() << 0;
        // The limit is inclusive: 10000 characters are accepted, and the next row, one longer, is
        // refused.
        QTest::newRow("exactly 10000") << true << xcode << true << 10000 << QString() << QString() << 0;
        QTest::newRow("10001") << true << xcode << true << 10001 << "Selection Too Large"
                               << "The selected code is 10001 characters long. Please select less than 10,000 "
                                  "characters."
                               << int(AlertSheet::Icon::warning);
    }
    // Each refusal shows its one alert and leaves the earlier capture alone;
    // an accepted selection replaces it. Lengths count user-perceived characters.
    void capture()
    {
        QFETCH(bool, available);
        QFETCH(QString, front);
        QFETCH(bool, selected);
        QFETCH(int, length);
        QFETCH(QString, title);
        QFETCH(QString, informative);
        QFETCH(int, icon);
        Window w;
        w.source->available = available;
        // The data column cannot hold a missing value, so an empty string stands for no front
        // application.
        w.source->front = front.isEmpty() ? std::nullopt : std::optional<QString>(front);
        if (selected)
            w.source->selection = code(graphemeHeavy(length));
        // Seeds one capture, so afterwards a size of 1 means a refusal left the list alone and 2
        // means the new selection was added.
        w.model->captured.append(code(QStringLiteral("earlier")));

        w.press(GlobalShortcuts::captureCode);

        const QList<AlertSheet *> alerts = openAlerts(&w.window);
        if (title.isEmpty()) {
            QCOMPARE(alerts.size(), 0);
            QCOMPARE(w.model->captured.size(), 2);
            QCOMPARE(w.model->captured.last(), *w.source->selection);
            return;
        }
        QCOMPARE(alerts.size(), 1);
        AlertSheet *alert = alerts.first();
        QCOMPARE(alert->title(), title);
        QCOMPARE(alert->message(), informative);
        QCOMPARE(int(alert->icon()), icon);
        QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
        QCOMPARE(w.model->captured.size(), 1);
        // The checks that failed before reading the editor did not read it.
        QCOMPARE(w.source->reads, (available && front == QLatin1String("com.apple.dt.Xcode")) ? 1 : 0);
        // Escape must dismiss the alert just as its button does, and must not let the refused
        // capture through.
        QTest::keyClick(alert, Qt::Key_Escape);
        settleEvents();
        QVERIFY(openAlerts(&w.window).isEmpty());
        QCOMPARE(w.model->captured.size(), 1);
    }

    // The alert names the capture keys the user recorded, shown as plain
    // text even when they look like markup.
    void alertNamesTheRecordedKeys()
    {
        Window w;
        // Puts another application in front to get the alert whose text names the keys.
        w.source->front = QStringLiteral("com.example.Other");
        w.center.setKeys(captureName, Qt::CTRL | Qt::ALT | Qt::Key_Less);
        w.press(Qt::CTRL | Qt::ALT | Qt::Key_Less);
        const QList<AlertSheet *> alerts = openAlerts(&w.window);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first()->message(),
                 QStringLiteral("Please make sure Xcode is the active application before using Ctrl+Alt+< to capture "
                                "code."));
    }

    // Two captures in flight: the later to finish wins. One that finishes
    // after the window closed, or after its chat went, is dropped.
    void overlappingAndLateCaptures()
    {
        Window w;
        w.source->gated = true;
        w.press(GlobalShortcuts::captureCode);
        w.press(GlobalShortcuts::captureCode);
        QCOMPARE(w.source->reads, 2);
        // Answers in reverse order: read 1 delivers "second", then read 0 delivers "first". The
        // list ends with "first", though that capture was requested earlier.
        w.source->answer(1, code(QStringLiteral("second")));
        settleEvents();
        w.source->answer(0, code(QStringLiteral("first")));
        settleEvents();
        QCOMPARE(w.model->captured.size(), 2);
        QCOMPARE(w.model->captured.last().code, QStringLiteral("first"));

        // These two become reads 2 and 3. They must start before the window hides, because hiding
        // turns the capture shortcut off.
        w.press(GlobalShortcuts::captureCode);
        w.press(GlobalShortcuts::captureCode);
        w.window.hide();
        w.source->answer(2, code(QStringLiteral("late")));
        // With the window open, read 2 would add a capture and read 3 would raise the no-selection
        // alert. Together they show that both outcomes are dropped.
        w.source->answer(3, std::nullopt);
        settleEvents();
        QCOMPARE(w.model->captured.size(), 2);
        QVERIFY(openAlerts(&w.window).isEmpty());
    }

    // The five other actions, through real key presses on the default keys.
    void actions()
    {
        Window w;
        w.press(GlobalShortcuts::stopGeneration);
        QCOMPARE(w.model->stops, 0); // nothing is streaming
        w.model->sending = true;
        w.press(GlobalShortcuts::stopGeneration);
        QCOMPARE(w.model->stops, 1);
        QVERIFY(!w.model->sending);

        w.press(GlobalShortcuts::newChat);
        QCOMPARE(w.model->newChats, 1);

        w.press(GlobalShortcuts::openSettings);
        QVERIFY(w.model->settings);
        w.press(GlobalShortcuts::openSettings);
        QVERIFY(w.model->settings); // opens, never closes

        // Unlike settings, the commit dialog and the model picker toggle: the second press closes
        // what the first opened.
        w.press(GlobalShortcuts::openCommitDialog);
        QVERIFY(w.model->commitDialog);
        w.press(GlobalShortcuts::openCommitDialog);
        QVERIFY(!w.model->commitDialog);

        w.press(GlobalShortcuts::openModelPicker);
        QVERIFY(w.model->modelPicker);
        w.press(GlobalShortcuts::openModelPicker);
        QVERIFY(!w.model->modelPicker);
        // None of the combinations may leave a character in the field that had the focus.
        QVERIFY(w.input->text().isEmpty());
    }

    // A handler runs on the event loop, not inside the key press.
    void actionsRunAfterTheHandlerReturns()
    {
        Window w;
        // Clicks directly instead of through press(), which would settle the events and hide the
        // moment between key press and action.
        QTest::keyClick(w.input, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.model->newChats, 0);
        settleEvents();
        QCOMPARE(w.model->newChats, 1);
    }

    // Window hooks replace the flags where the window gives them.
    void windowHooks()
    {
        GlobalShortcutCenter center(nullptr);
        QWidget window;
        FakeChatModel model;
        int settingsOpened = 0;
        ChatShortcutHooks hooks;
        hooks.openSettings = [&settingsOpened] { ++settingsOpened; };
        // Only the settings hook is filled in. The capture source is null, which this test can
        // afford because it never presses the capture shortcut.
        auto *shortcuts = new ChatShortcuts(center, &window, chatShortcutActions(&model, &model, hooks), nullptr);
        shortcuts->registerHandlers();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        settleEvents();
        QCOMPARE(settingsOpened, 1);
        // The hook runs instead of setting the flag, not in addition to it.
        QVERIFY(!model.settings);
    }

    // Once the view model is gone, every shortcut does nothing; registering
    // again replaces the handlers (each press acts once); hiding the window
    // turns the capture shortcut off until it shows again.
    void lifecycle()
    {
        Window w;
        // With the one in the fixture's constructor this makes three registrations, so handlers
        // that piled up would start three chats on one press.
        w.shortcuts->registerHandlers();
        w.shortcuts->registerHandlers();
        w.press(GlobalShortcuts::newChat);
        QCOMPARE(w.model->newChats, 1);

        w.window.hide();
        QVERIFY(!w.center.isEnabled(captureName));
        // Hiding the window affects the capture shortcut but leaves New Chat enabled.
        QVERIFY(w.center.isEnabled(QStringLiteral("newChat")));
        w.window.show();
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(w.center.isEnabled(captureName));

        // A press queued before the view model goes does nothing afterwards.
        QTest::keyClick(w.input, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        // Deleted between the key press and the event loop turn that runs its handler, so the
        // queued action has to notice that its target is gone.
        delete w.model;
        w.model = nullptr;
        settleEvents();
        for (const GlobalShortcut &shortcut : GlobalShortcuts::all)
            w.press(shortcut);
        QVERIFY(openAlerts(&w.window).isEmpty());
        // The capture shortcut was pressed in the loop too, and without a chat to receive the code
        // it must not even start reading the editor.
        QCOMPARE(w.source->reads, 0);
    }

    // End to end: a new combination for New Chat stored through the facility
    // works at once, and the old one no longer does.
    void newRecordingStartsANewChat()
    {
        Window w;
        GlobalShortcutCenter &center = w.center;
        center.setKeys(QStringLiteral("newChat"), Qt::CTRL | Qt::ALT | Qt::Key_J);
        // Passes the default keys explicitly, since pressing by shortcut would look up the
        // combination just recorded.
        w.press(GlobalShortcuts::newChat.defaultKeys);
        QCOMPARE(w.model->newChats, 0);
        w.press(Qt::CTRL | Qt::ALT | Qt::Key_J);
        QCOMPARE(w.model->newChats, 1);
        // Reads the value back through newly opened preferences, which shows that the recording
        // was stored as text and not just kept in the center.
        QCOMPARE(appPaths::openPreferences()->value(QStringLiteral("GlobalShortcuts/newChat")).toString(),
                 QStringLiteral("Ctrl+Alt+J"));
    }

    // The capture over the editor observer follows the workspace's front
    // application; this system's capture is unavailable.
    void editorCaptureFollowsTheFrontApplication()
    {
        test::FakeAccessibility accessibility;
        test::FakeWorkspace workspace;
        test::VirtualClock clock;
        XcodeObserver observer(accessibility, workspace, clock);
        EditorCodeCapture capture(observer, workspace, true);
        // The front application is learned from published events, so before the first activation
        // there is none.
        QCOMPARE(capture.frontApplicationBundleIdentifier(), std::nullopt);
        workspace.didActivate.publish(test::FakeWorkspace::xcode());
        QCOMPARE(capture.frontApplicationBundleIdentifier(), QStringLiteral("com.apple.dt.Xcode"));
        workspace.didActivate.publish(test::FakeWorkspace::other());
        workspace.didDeactivate.publish(test::FakeWorkspace::xcode()); // not in front any more: no change
        QCOMPARE(capture.frontApplicationBundleIdentifier(), QStringLiteral("com.example.Other"));
        // The application now leaving is the one in front, so this time the identifier is cleared.
        workspace.didDeactivate.publish(test::FakeWorkspace::other());
        QCOMPARE(capture.frontApplicationBundleIdentifier(), std::nullopt);
        workspace.didActivate.publish(test::FakeWorkspace::xcode());
        // Termination alone must clear it, without a deactivation first.
        workspace.didTerminate.publish(test::FakeWorkspace::xcode());
        QCOMPARE(capture.frontApplicationBundleIdentifier(), std::nullopt);
        // No editor is observed, so nothing is selected.
        QCOMPARE(test::runSync(capture.captureSelectedText()), std::nullopt);
        QVERIFY(!EditorCodeCapture::forThisSystem(observer, workspace)->isAvailable());
    }

    void alertScreenshots()
    {
        // Pairs a screenshot's file name with the alert it shows.
        struct Shot {
            const char *name;
            CaptureAlert alert;
        };
        const Shot shots[] = {
            {"capture-alert-unavailable", captureAlert(CaptureRefusal::unavailable, QStringLiteral("Ctrl+Shift+L"))},
            {"capture-alert-not-active", captureAlert(CaptureRefusal::editorNotActive, QStringLiteral("Ctrl+Shift+L"))},
            {"capture-alert-no-selection", captureAlert(CaptureRefusal::noSelection, QStringLiteral("Ctrl+Shift+L"))},
            {"capture-alert-too-large",
             captureAlert(CaptureRefusal::selectionTooLarge, QStringLiteral("Ctrl+Shift+L"), 10001)},
        };
        QWidget window;
        window.resize(380, 600);
        window.show();
        for (const Shot &shot : shots) {
            // Shows the alert directly, without a shortcut or a capture, so each refusal can be
            // pictured without setting up its cause.
            AlertSheet *box = showCaptureAlert(&window, shot.alert);
            settleEvents();
            QCOMPARE(test::saveScreenshots(box, QString::fromLatin1(shot.name)).size(), test::screenshotsPerView());
            // Each alert is closed and deleted before the next opens, so two application-modal
            // alerts never overlap.
            box->button(QStringLiteral("OK"))->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

} // namespace chat_shortcuts_test

// The moc output has to be included below because the Q_OBJECT classes are defined in this source
// file and not in a header.
TANDRO_TEST_GUI_MAIN(chat_shortcuts_test::ChatShortcutsTest)
#include "tst_chat_shortcuts.moc"
