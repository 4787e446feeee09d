// The whole window as a person on a laptop uses it: on a screen at 200 %
// (960 × 540 logical points, the offscreen platform's screen set by a
// configuration file) the window, the signed-in chat and the settings sheet
// stay inside the available area; the focus sits on the first control of
// the view that shows, so typed keys reach no hidden widget; Tab reaches the
// controls of each view and each shows its focus mark; assistive technology
// reads names, roles and states; the frameless window's header and edges ask
// the window system to move and resize it.
#include "app/RootView.h"

#include "access/APIService.h"
#include "access/SessionState.h"
#include "app/AppDelegate.h"
#include "app/AppShellDoubles.h"
#include "app/AuthenticationView.h"
#include "app/DependencyContainer.h"
#include "app/LaunchedDelegate.h"
#include "app/RegistryFixture.h"
#include "app/WindowScene.h"
#include "chat/ChatViewModel.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/GitFileRow.h"
#include "ui/common/Accessible.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/CodeSnippetView.h"
#include "ui/common/SelectableRows.h"
#include "ui/settings/IndexingProgressView.h"
#include "ui/settings/SettingsView.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/AuthFormWidgets.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/FocusRing.h"
#include "ui/common/Popover.h"
#include "ui/common/ProviderLogo.h"
#include "ui/common/Screenshot.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SocialAuthButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/common/ToastView.h"
#include "ui/common/WindowFrame.h"
#include "xcode/XcodeObserver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QSettings>
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace tandro;

namespace window_access_test {
namespace {

const QRect screenArea(0, 0, 960, 540);

// The application's window with the real root view and chat over a test
// registry and the fake backend.
struct WindowFixture {
    test::RegistryFixture fixture;
    test::FakeHttpServer server;
    std::unique_ptr<DependencyContainer> container;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QWidget> window{WindowScene::createWindow()};
    RootView *root = nullptr;

    explicit WindowFixture(bool storedSession)
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server.on("POST", "/api/v1/auth/login",
                  test::FakeHttpServer::json(200, QJsonObject{{"access_token", test::signedInToken()},
                                                              {"refresh_token", "r"},
                                                              {"token_type", "bearer"}}));
        server.on("GET", "/api/v1/users/me",
                  test::FakeHttpServer::json(200, test::signedInUser()));
        ServiceRegistry &registry = *fixture.registry;
        registry.apiService().registerBuilder([this](ServiceRegistry &r) {
            return std::make_shared<APIService>(server.url(), r.tokenStore().resolve());
        });
        registry.analyticsService().registerBuilder([](ServiceRegistry &) {
            return std::shared_ptr<AnalyticsServiceProtocol>(std::make_shared<test::RecordingAnalytics>());
        });
        if (storedSession)
            test::runSync(registry.tokenStore().resolve()->saveTokens(test::signedInToken(), QStringLiteral("r")));
        test::LaunchedDelegate launched = test::launchDelegate(registry);
        container = std::move(launched.container);
        delegate = std::move(launched.delegate);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new RootView(*container, *delegate, launched.options, window.get());
        layout->addWidget(root);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    ~WindowFixture() { window.reset(); }

    // A start without a session: the sign-in screen, its e-mail field focused.
    AuthenticationView *startSignedOut()
    {
        root->start();
        if (!QTest::qWaitFor([this] { return root->screen() == RootView::Screen::signIn; }))
            return nullptr;
        AuthenticationView *signIn = root->authenticationView();
        // The caller checks where the focus ended.
        static_cast<void>(
            QTest::qWaitFor([signIn] { return QApplication::focusWidget() == signIn->emailField()->entry(); }));
        return signIn;
    }

    ui::ChatView *chat() const { return window->findChild<ui::ChatView *>(); }

    // A start with the stored session, on to the chat of the project.
    ui::ChatView *startInProject(const QString &path)
    {
        root->start();
        if (!QTest::qWaitFor([this] { return root->screen() == RootView::Screen::chat; }))
            return nullptr;
        ui::ChatView *view = chat();
        observer()->setProjectPathManually(path);
        return QTest::qWaitFor([view] { return view->isShowingChat(); }) ? view : nullptr;
    }
    XcodeObserver *observer() const
    {
        return dynamic_cast<XcodeObserver *>(fixture.registry->xcodeObserver().resolve().get());
    }

    // Keys typed at the window, as the window system delivers them.
    void type(const QString &text) const
    {
        for (const QChar c : text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }
};

// Every widget that holds or will get the focus shows.
bool focusShows(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *remembered = window->focusWidget();
    return (!focus || focus->isVisible()) && (!remembered || remembered->isVisible());
}

QString nameOf(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Whether the focus mark shows around `control`: its own (text fields) or
// the application's ring, drawn in the accent colour just outside it.
bool markShows(QWidget *window, QWidget *control)
{
    if (!ui::FocusRing::wantsRing(control))
        return true;
    QCoreApplication::processEvents();
    if (ui::FocusRing::markedControl() != control)
        return false;
    const QImage picture = window->grab().toImage();
    const QColor accent = ui::ThemeColors::accentText.current();
    const QPoint origin = control->mapTo(window, QPoint());
    const int middle = origin.y() + control->height() / 2;
    const int centre = origin.x() + control->width() / 2;
    const qreal ratio = picture.devicePixelRatio();
    for (const QPoint at : {QPoint(origin.x() - 2, middle), QPoint(origin.x() + control->width() + 1, middle),
                            QPoint(centre, origin.y() - 2), QPoint(centre, origin.y() + control->height() + 1)}) {
        const QPoint pixel = (QPointF(at) * ratio).toPoint();
        if (!picture.rect().contains(pixel))
            continue;
        const QColor seen = picture.pixelColor(pixel);
        if (std::abs(seen.red() - accent.red()) < 48 && std::abs(seen.green() - accent.green()) < 48 &&
            std::abs(seen.blue() - accent.blue()) < 48)
            return true;
    }
    return false;
}

// The controls Tab reaches from the focus now, in order, once round; each
// with its name and whether its focus mark showed.
struct Stop {
    QString name;
    bool marked = false;
    QString kind; // the class, to tell unnamed stops apart
};
QList<Stop> tabWalk(QWidget *window, int limit = 60)
{
    QList<Stop> stops;
    QWidget *first = QApplication::focusWidget();
    QWidget *previous = first;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget *now = QApplication::focusWidget();
        // Round once; a text area keeps its Tab (the chat input).
        if (!now || now == first || now == previous)
            break;
        stops.append({nameOf(now), markShows(window, now), now->metaObject()->className()});
        previous = now;
    }
    return stops;
}

QStringList names(const QList<Stop> &stops)
{
    QStringList result;
    for (const Stop &stop : stops)
        result << stop.name;
    return result;
}

QStringList kinds(const QList<Stop> &stops)
{
    QStringList result;
    for (const Stop &stop : stops)
        result << (stop.name.isEmpty() ? stop.kind : stop.name);
    return result;
}

// Every expected control is reached, named, and shows its mark.
void checkWalk(const QList<Stop> &stops, const QStringList &expected)
{
    const QStringList reached = names(stops);
    QVERIFY2(reached.count(QString()) <= 1, qPrintable(kinds(stops).join(u" | "))); // the notice's text at most
    for (const QString &name : expected) {
        const qsizetype at = reached.indexOf(name);
        QVERIFY2(at >= 0, qPrintable(name + QStringLiteral(" not reached; reached: ") + reached.join(u" | ")));
        QVERIFY2(stops[at].marked, qPrintable(name + QStringLiteral(" shows no focus mark")));
    }
}

// Gives the focus, as Tab would, to the window's control of that name.
void focusByName(QWidget *window, const QString &name)
{
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && nameOf(widget) == name) {
            widget->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return;
        }
    }
    QFAIL(qPrintable(name + QStringLiteral(" not found")));
}

// The application font at a point size while the test runs; the font it
// had comes back at the end.
class ApplicationPoints {
public:
    ApplicationPoints() = default;
    ApplicationPoints(const ApplicationPoints &) = delete;
    ApplicationPoints &operator=(const ApplicationPoints &) = delete;
    ~ApplicationPoints()
    {
        QApplication::setFont(m_kept);
        QCoreApplication::processEvents();
    }

    void set(qreal points) const
    {
        QFont font = m_kept;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        QCoreApplication::processEvents();
    }

private:
    const QFont m_kept = QApplication::font();
};

// The box the widget's own painting covers (pixels not left transparent).
QRect paintedExtent(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

bool insideScreen(const QWidget *window)
{
    return screenArea.contains(window->frameGeometry());
}

// The popover card that shows now, if one does.
ui::PopoverCard *openCard()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *card = qobject_cast<ui::PopoverCard *>(top); card && card->isVisible())
            return card;
    return nullptr;
}

// The windows assistive technology lists at the application's top.
QAccessibleInterface *treeWindow(QObject *object)
{
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i)
        if (QAccessibleInterface *child = app->child(i); child && child->object() == object)
            return child;
    return nullptr;
}

bool holdsFocus(QWidget *card)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == card || card->isAncestorOf(focus));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void runGit(const QString &folder, const QStringList &arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    QVERIFY(git.waitForFinished());
    QCOMPARE(git.exitCode(), 0);
}

} // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theScreenIsTheSmallOne() { QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), screenArea); }

    // A start without a session: the e-mail field takes the keys; signed in,
    // the welcome view's folder choice (its one control, Tab comes round to
    // it, marked); with a project, the chat's input.
    // Nothing typed before the project reaches the hidden draft.
    void theFocusFollowsTheShowingView()
    {
        WindowFixture f(false);
        AuthenticationView *signIn = f.startSignedOut();
        QVERIFY(signIn && QApplication::focusWidget() == signIn->emailField()->entry());
        for (const QChar c : QStringLiteral("ada@example.com"))
            QTest::keyClick(f.window->windowHandle(), c.toLatin1());
        QCOMPARE(signIn->emailField()->text(), QStringLiteral("ada@example.com"));
        QTest::keyClicks(signIn->passwordField()->entry(), QStringLiteral("pw"));
        QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(f.root->screen(), RootView::Screen::chat);

        ui::ChatView *chat = f.chat();
        QVERIFY(chat);
        QVERIFY(!chat->isShowingChat());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QCOMPARE(chat->welcomeView()->selectProjectButton()->text(), QStringLiteral("Choose Project Folder"));
        // Its one control comes round again, marked; a notice may show too.
        const QList<Stop> welcome = tabWalk(f.window.get());
        QVERIFY2(welcome.size() <= 1, qPrintable(kinds(welcome).join(u" | ")));
        if (QApplication::focusWidget() != chat->welcomeView()->selectProjectButton())
            QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QVERIFY(markShows(f.window.get(), QApplication::focusWidget()));

        f.type(QStringLiteral("hiddendraft"));
        QTest::qWait(150); // the input's own refocus after a send
        QCOMPARE(chat->viewModel().newMessage(), QString());
        QVERIFY(chat->viewModel().chatMessages().isEmpty());
        QVERIFY(focusShows(f.window.get()));

        test::TestFolder project;
        f.observer()->setProjectPathManually(project.path());
        QTRY_VERIFY(chat->isShowingChat());
        auto *editor = chat->findChild<ui::ChatTextEditor *>();
        QVERIFY(editor);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        for (const QChar c : QStringLiteral("hello"))
            QTest::keyClick(f.window->windowHandle(), c.toLatin1());
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("hello"));
        QVERIFY(!chat->welcomeView()->isVisible());
        QVERIFY(focusShows(f.window.get()));
    }

    // Tab reaches every control of each view in turn and each shows its
    // mark; in the chat input Tab stays a tab character and Ctrl+Tab leaves.
    void theKeyboardReachesEveryControl()
    {
        WindowFixture f(false);
        AuthenticationView *signIn = f.startSignedOut();
        QVERIFY(signIn && QApplication::focusWidget() == signIn->emailField()->entry());
        checkWalk(tabWalk(f.window.get()), {QStringLiteral("Password"), QStringLiteral("Show password"),
                                            QStringLiteral("Sign In or Sign Up"), QStringLiteral("Continue with Google")});

        focusByName(f.window.get(), QStringLiteral("Continue with Google"));
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-sign-in-focus"));

        QTest::keyClicks(signIn->emailField()->entry(), QStringLiteral("ada@example.com"));
        QTest::keyClicks(signIn->passwordField()->entry(), QStringLiteral("pw"));
        QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(f.root->screen(), RootView::Screen::chat);
        ui::ChatView *chat = f.chat();
        test::TestFolder project;
        f.observer()->setProjectPathManually(project.path());
        QTRY_VERIFY(chat->isShowingChat());
        auto *editor = chat->findChild<ui::ChatTextEditor *>();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));

        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("\t"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(QApplication::focusWidget() != editor->textView());
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("\t"));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != editor->textView());
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));

        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        const QList<Stop> stops = tabWalk(f.window.get());
        checkWalk(stops, {QStringLiteral("Commit Changes"), QStringLiteral("Checkpoints"), QStringLiteral("New Chat"),
                          QStringLiteral("Chat History"), QStringLiteral("Settings"), QStringLiteral("Messages"),
                          QStringLiteral("Add Context"), QStringLiteral("Voice Input"), QStringLiteral("Select a model"),
                          QStringLiteral("Thinking: On"), QStringLiteral("Agent Mode"), QStringLiteral("Chat Stats")});
        focusByName(f.window.get(), QStringLiteral("Settings"));
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-focus"));
    }

    // The saved chats are a list for the keyboard: the first row takes the
    // focus, Up and Down move (and stop at the ends), Return opens the chat
    // and closes the popover, and the focus goes back.
    void theHistoryRowsMoveWithTheArrowKeys()
    {
        ui::installAccessibility();
        ui::FocusRing::install();
        QWidget host;
        host.resize(400, 300);
        auto *opener = new QPushButton(QStringLiteral("Chat History"), &host);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        opener->setFocus(Qt::TabFocusReason);
        QList<ChatSession> sessions;
        for (const QString &title : {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}) {
            ChatSession session;
            session.id = QUuid::createUuid();
            session.title = title;
            session.lastMessageAt = QDateTime::currentDateTime();
            sessions << session;
        }
        QString opened;
        auto *popover = new ui::ChatHistoryPopover(sessions, [&opened](const ChatSession &s) { opened = s.title; });
        popover->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ui::ChatHistoryPopover> alive(popover);
        popover->popup(opener);
        QTRY_COMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("First"));
        QCOMPARE(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->role(), QAccessible::ListItem);
        const auto press = [](Qt::Key key) {
            QTest::keyClick(QApplication::focusWidget(), key);
            return nameOf(QApplication::focusWidget());
        };
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("First"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Second"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Third"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Third"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("Second"));
        QVERIFY(markShows(popover, QApplication::focusWidget()));
        QCOMPARE(press(Qt::Key_Backtab), QStringLiteral("First"));
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("Second"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(opened, QStringLiteral("Second"));
        QTRY_VERIFY(!alive || !alive->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(opener));
    }

    // The settings sheet with its Shortcuts page, and the commit panel: Tab
    // reaches every control, and each shows its mark. The commit panel opens
    // with the focus inside and Escape closes it.
    void theKeyboardReachesTheSheetsAndPanels()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        runGit(project.path(), {QStringLiteral("init"), QStringLiteral("-q")});
        writeFile(project.filePath(QStringLiteral("Sources/App.swift")), "let a = 1\n");
        writeFile(project.filePath(QStringLiteral("README.md")), "# App\n");
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        QTRY_VERIFY(QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Back"));
        const QList<Stop> settings = tabWalk(sheet, 80);
        checkWalk(settings, {QStringLiteral("Profile"), QStringLiteral("Billing & Usage"),
                             QStringLiteral("Code Indexing"), QStringLiteral("Memory"), QStringLiteral("Custom Prompts"),
                             QStringLiteral("Chat Models"), QStringLiteral("Custom Providers"),
                             QStringLiteral("Test Generator"), QStringLiteral("Doc Generator"),
                             QStringLiteral("MCP Servers"), QStringLiteral("Tools"), QStringLiteral("Privacy & Data"),
                             QStringLiteral("Shortcuts"), QStringLiteral("Updates"), QStringLiteral("Profile Page")});
        focusByName(sheet, QStringLiteral("Shortcuts"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        focusByName(sheet, QStringLiteral("Shortcuts"));
        const QList<Stop> shortcuts = tabWalk(sheet, 80);
        QStringList recorders;
        for (const QString &title : {QStringLiteral("Open Settings"), QStringLiteral("Capture Code"),
                                     QStringLiteral("Stop Generation"), QStringLiteral("New Chat"),
                                     QStringLiteral("Commit Changes"), QStringLiteral("Model Selector")})
            recorders << title << QStringLiteral("Clear ") + title;
        recorders << QStringLiteral("Shortcuts Page");
        checkWalk(shortcuts, recorders);
        focusByName(sheet, QStringLiteral("Clear New Chat"));
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-shortcuts-focus"));
        sheet->close();
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showSettings());
        f.window->activateWindow();
        QTRY_VERIFY(f.window->isActiveWindow());

        ui::ChatPanels::of(chat->viewModel()).setShowCommitDialog(true);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *panel = openCard();
        QTRY_VERIFY(holdsFocus(panel));
        QTRY_VERIFY_WITH_TIMEOUT(!chat->viewModel().git()->isLoading(), 20000);
        QCOMPARE(chat->viewModel().git()->changedFiles().size(), 2);
        QTest::qWait(50);
        // The test platform drops the activation as the closed sheet goes.
        panel->activateWindow();
        QTRY_VERIFY(holdsFocus(panel));
        focusByName(panel, QStringLiteral("Close"));
        const QList<Stop> commit = tabWalk(panel);
        // In the order they show: the files between the list's header and the footer.
        const QStringList commitOrder = names(commit);
        QVERIFY2(commitOrder.indexOf(QStringLiteral("All Changes")) < commitOrder.indexOf(QStringLiteral("README.md")) &&
                     commitOrder.indexOf(QStringLiteral("Sources/App.swift")) < commitOrder.indexOf(QStringLiteral("Cancel")),
                 qPrintable(commitOrder.join(u" | ")));
        checkWalk(commit, {QStringLiteral("Commit Message"), QStringLiteral("Changes"), QStringLiteral("All Changes"),
                           QStringLiteral("README.md"), QStringLiteral("Show Changes of README.md"),
                           QStringLiteral("Sources/App.swift"), QStringLiteral("Cancel")});
        // Every stop has a name: the scrolling area is none.
        QVERIFY2(!commitOrder.contains(QString()), qPrintable(kinds(commit).join(u" | ")));
        focusByName(panel, QStringLiteral("Changes"));
        tandro::test::saveScreenshots(panel, QStringLiteral("commit-panel-focus"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showCommitDialog());
        QTRY_VERIFY(!openCard());
    }

    // The popovers are windows of their own: while open, assistive
    // technology lists them by name and the keys go to them; Escape closes
    // them and the focus returns to the control that opened them. A click
    // outside closes them too, and a click on that control only closes.
    void popoversJoinTheTreeAndTakeTheKeys()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTRY_VERIFY(chat->viewModel().models()->choiceSettled());
        const QString model = chat->viewModel().models()->selected().name;

        const QList<std::pair<QString, QString>> openers{{QStringLiteral("Chat History"), QStringLiteral("Chat History")},
                                                         {model, model},
                                                         {QStringLiteral("Checkpoints"), QStringLiteral("Checkpoints")},
                                                         {QStringLiteral("Agent Mode"), QStringLiteral("Agent Mode")}};
        for (const auto &[opener, title] : openers) {
            focusByName(f.window.get(), opener);
            QWidget *button = QApplication::focusWidget();
            QVERIFY2(button && nameOf(button) == opener, qPrintable(opener));
            QTest::keyClick(button, Qt::Key_Space);
            QTRY_VERIFY2(openCard(), qPrintable(opener));
            ui::PopoverCard *card = openCard();
            QTRY_VERIFY2(holdsFocus(card), qPrintable(opener));
            QAccessibleInterface *window = treeWindow(card);
            QVERIFY2(window, qPrintable(opener));
            QCOMPARE(window->text(QAccessible::Name), title);
            QCOMPARE(window->role(), QAccessible::Dialog);
            if (opener == QStringLiteral("Chat History"))
                tandro::test::saveScreenshots(card, QStringLiteral("window-history-popover"));

            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY2(!openCard(), qPrintable(opener));
            QTRY_COMPARE(QApplication::focusWidget(), button);
            QVERIFY(!treeWindow(card));
        }

        QWidget *history = nullptr;
        for (QWidget *widget : f.window->findChildren<QWidget *>())
            if (widget->isVisible() && nameOf(widget) == QStringLiteral("Chat History") && (widget->focusPolicy() & Qt::TabFocus))
                history = widget;
        QVERIFY(history);
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        QTest::mouseClick(chat->findChild<ui::ChatTextEditor *>()->textView()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!openCard());
        QVERIFY(!ui::ChatPanels::of(chat->viewModel()).showChatHistory());
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(!openCard());
        QTest::qWait(50);
        QVERIFY(!openCard());
        QVERIFY(!ui::ChatPanels::of(chat->viewModel()).showChatHistory());
    }

    // A change of the application font while the views are open: texts,
    // text fields, editors and symbols take the new scale at once.
    void openViewsFollowAFontChange()
    {
        const QFont kept = QApplication::font();
        QFont ten = kept;
        ten.setPointSizeF(10);
        QApplication::setFont(ten);
        ui::TextLabel label(QStringLiteral("Choose a quick action or start typing"), ui::ThemeFonts::body);
        label.setWordWrap(false);
        ui::SymbolView symbol(QStringLiteral("clock.arrow.circlepath"), 12, ui::ThemeColors::textPrimary);
        ui::ChatTextEditor editor({}, {}, ui::systemFont(13), 6);
        QLineEdit field;
        ui::setScaledFont(&field, ui::ThemeFonts::body);
        const QSize label10 = label.sizeHint();
        const QSize symbol10 = symbol.sizeHint();
        QCOMPARE(editor.textView()->font().pixelSize(), 13);
        QCOMPARE(field.font().pixelSize(), 13);

        QFont eighteen = kept;
        eighteen.setPointSizeF(18);
        QApplication::setFont(eighteen);
        QCoreApplication::processEvents();
        const QSize label18 = label.sizeHint();
        const QSize symbol18 = symbol.sizeHint();
        const int editor18 = editor.textView()->font().pixelSize();
        const int field18 = field.font().pixelSize();
        QApplication::setFont(kept);
        QVERIFY2(std::abs(label18.width() / double(label10.width()) - 1.8) < 0.12,
                 qPrintable(QStringLiteral("%1 vs %2").arg(label18.width()).arg(label10.width())));
        QVERIFY(std::abs(symbol18.width() / double(symbol10.width()) - 1.8) < 0.15);
        QCOMPARE(editor18, qRound(13 * 1.8));
        QCOMPARE(field18, qRound(13 * 1.8));
    }

    // Fixed frames grow with the type scale: at an 18-point font, whether
    // the window opens at it or the font changes while it is open, a header
    // button, the Thinking button and a popover are 1.8 times their size
    // (the popover no taller than the screen), and a symbol fits its button;
    // the window widens in proportion, so the header and footer fit it.
    void fixedFramesGrowWithTheTypeScale_data()
    {
        QTest::addColumn<bool>("changeWhileOpen");
        QTest::newRow("opened at 18 pt") << false;
        QTest::newRow("10 to 18 pt while open") << true;
    }

    void fixedFramesGrowWithTheTypeScale()
    {
        QFETCH(bool, changeWhileOpen);
        const ApplicationPoints fonts;
        const auto setPoints = [&fonts](qreal points) { fonts.set(points); };
        setPoints(changeWhileOpen ? 10 : 18);
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTRY_VERIFY(chat->viewModel().models()->choiceSettled());
        const auto control = [&f](const QString &prefix) -> QWidget * {
            for (QWidget *widget : f.window->findChildren<QWidget *>())
                if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && nameOf(widget).startsWith(prefix))
                    return widget;
            return nullptr;
        };
        QWidget *history = control(QStringLiteral("Chat History"));
        QWidget *thinking = control(QStringLiteral("Thinking"));
        QVERIFY(history && thinking);
        auto *area = f.root->findChild<ui::ShrinkingScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(area);
        if (changeWhileOpen) {
            QCOMPARE(history->size(), QSize(28, 28));
            QCOMPARE(thinking->size(), QSize(28, 28));
            QCOMPARE(f.window->width(), 500);
            QVERIFY(!area->horizontalScrollBar()->isVisible());
            setPoints(18);
        }
        QTRY_COMPARE(history->size(), QSize(50, 50));
        QTRY_COMPARE(thinking->size(), QSize(50, 50));
        auto *symbol = history->findChild<ui::SymbolView *>();
        QVERIFY(symbol);
        QVERIFY2(symbol->width() >= 30 && history->rect().contains(symbol->geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(symbol->x()).arg(symbol->y()).arg(symbol->width()).arg(symbol->height())));

        // The window grows with the text (as far as the screen allows), so
        // the header's and footer's controls fit without scrolling sideways.
        QTRY_COMPARE(f.window->width(), 900);
        QCOMPARE(f.window->minimumWidth(), 540);
        QVERIFY(insideScreen(f.window.get()));
        QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
        for (QWidget *bar : {chat->headerView(), chat->footerView()})
            QVERIFY2(bar->sizeHint().width() <= area->viewport()->width(),
                     qPrintable(QStringLiteral("%1 wants %2 of %3")
                                    .arg(QString::fromLatin1(bar->metaObject()->className()))
                                    .arg(bar->sizeHint().width())
                                    .arg(area->viewport()->width())));

        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *card = openCard();
        auto *popover = qobject_cast<ui::ChatHistoryPopover *>(card);
        QVERIFY(popover);
        QTRY_COMPARE(popover->size(), QSize(576, std::min(720, screenArea.height())));
        QVERIFY(insideScreen(card));
        if (changeWhileOpen) {
            // The fake backend lists no models; its error toast would lie
            // over the header's rule in the picture.
            for (ui::ToastView *toast : f.window->findChildren<ui::ToastView *>())
                toast->hide();
            tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-18pt"));
            tandro::test::saveScreenshots(card, QStringLiteral("window-history-popover-18pt"));
        }
        card->close();
        QTRY_VERIFY(!openCard());
    }

    // Views that paint into a frame of their own follow a change of the
    // type scale: frame and painting 1.8 times as large at 18 pt as at
    // 10 pt, and no larger than the screen.
    void paintedViewsGrowWithTheTypeScale_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("measurePainting");
        QTest::newRow("quick action badge") << QStringLiteral("badge") << true;
        QTest::newRow("provider logo") << QStringLiteral("logo") << true;
        QTest::newRow("Google mark") << QStringLiteral("google") << true;
        QTest::newRow("alert sheet") << QStringLiteral("alert") << false;
        QTest::newRow("indexing progress sheet") << QStringLiteral("indexing") << false;
    }

    void paintedViewsGrowWithTheTypeScale()
    {
        QFETCH(QString, view);
        QFETCH(bool, measurePainting);
        const ApplicationPoints fonts;
        const auto setPoints = [&fonts](qreal points) { fonts.set(points); };
        setPoints(10);
        std::unique_ptr<QWidget> holder;
        QWidget *target = nullptr;
        if (view == QLatin1String("badge")) {
            holder = std::make_unique<ui::ChatEmptyStateView>([](const QString &) {});
            target = holder->findChild<ui::ChatPaintedView *>();
        } else if (view == QLatin1String("logo")) {
            holder = std::make_unique<ui::ProviderLogo>(AIProvider::anthropic, 16);
        } else if (view == QLatin1String("google")) {
            holder = std::make_unique<ui::GoogleIcon>(18);
        } else if (view == QLatin1String("alert")) {
            auto *sheet = new ui::AlertSheet(ui::AlertSheet::Icon::warning, QStringLiteral("Chat Not Saved"),
                                             QStringLiteral("Tandro could not save this chat."));
            sheet->setAttribute(Qt::WA_DeleteOnClose, false);
            sheet->addButton(QStringLiteral("OK"), ui::AlertSheet::Role::defaultAction);
            holder.reset(sheet);
        } else {
            holder = std::make_unique<ui::IndexingProgressView>(
                IndexingProgress{3, 10, QStringLiteral("Sources/App/ContentView.swift")}, ui::IndexingResult{}, [] {});
        }
        if (!target)
            target = holder.get();
        QVERIFY(target);
        holder->show();
        QCoreApplication::processEvents();
        const QSize frame10 = target->size();
        const QRect painted10 = measurePainting ? paintedExtent(target) : QRect();

        setPoints(18);
        QTRY_VERIFY(target->size() != frame10);
        const QSize frame18 = target->size();
        const auto near = [](int at18, int at10) { return std::abs(at18 - at10 * 1.8) <= 2; };
        QVERIFY2(near(frame18.width(), frame10.width()),
                 qPrintable(QStringLiteral("%1 vs %2").arg(frame18.width()).arg(frame10.width())));
        if (measurePainting) {
            QVERIFY2(near(frame18.height(), frame10.height()),
                     qPrintable(QStringLiteral("%1 vs %2").arg(frame18.height()).arg(frame10.height())));
            const QRect painted18 = paintedExtent(target);
            QVERIFY2(near(painted18.width(), painted10.width()) && near(painted18.height(), painted10.height()),
                     qPrintable(QStringLiteral("%1x%2 vs %3x%4")
                                    .arg(painted18.width())
                                    .arg(painted18.height())
                                    .arg(painted10.width())
                                    .arg(painted10.height())));
        }
        QVERIFY(frame18.width() <= screenArea.width() && frame18.height() <= screenArea.height());
        if (view == QLatin1String("alert"))
            tandro::test::saveScreenshots(target, QStringLiteral("alert-sheet-18pt"));
    }

    // What assistive technology reads of the drawn controls: names, roles
    // and states, and the text of painted views.
    void assistiveTechnologyReadsTheControls()
    {
        ui::installAccessibility();
        const auto face = [](QObject *object) { return QAccessible::queryAccessibleInterface(object); };

        GitFileChange change;
        change.id = QUuid::createUuid();
        change.path = QStringLiteral("Sources/App/ContentView.swift");
        bool selected = true;
        ui::GitFileRowView *rowPointer = nullptr;
        ui::GitFileRowView row(change, true, false, [&] { rowPointer->setSelected(selected = !selected); }, [] {});
        rowPointer = &row;
        QAbstractButton *box = nullptr;
        for (QAbstractButton *button : row.findChildren<QAbstractButton *>())
            if (button->accessibleName() == change.path)
                box = button;
        QVERIFY(box);
        QCOMPARE(face(box)->role(), QAccessible::CheckBox);
        QVERIFY(face(box)->state().checked);
        face(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!selected);
        QVERIFY(!face(box)->state().checked);

        ui::ChatEmptyStateView empty([](const QString &) {});
        QStringList cardNames;
        for (QAbstractButton *card : empty.findChildren<QAbstractButton *>()) {
            QCOMPARE(face(card)->role(), QAccessible::Button);
            cardNames << face(card)->text(QAccessible::Name);
        }
        QCOMPARE(cardNames.size(), 3);
        for (const QString &name : cardNames)
            QVERIFY2(!name.isEmpty() && name.contains(QStringLiteral(", ")), qPrintable(name));
        bool heading = false;
        for (ui::TextLabel *label : empty.findChildren<ui::TextLabel *>())
            heading |= face(label)->role() == QAccessible::Heading &&
                       face(label)->text(QAccessible::Name) == QStringLiteral("What can I help you with?");
        QVERIFY(heading);

        ui::SettingsServices services;
        services.preferences = std::make_shared<QSettings>();
        ui::SettingsView sheet(services, nullptr, [](const ui::SettingsOption &option, const ui::SettingsServices &) -> QWidget * {
            return new ui::TextLabel(ui::rawValue(option));
        });
        QAbstractButton *profile = sheet.rowButton(ui::AccountOption::profile);
        QAbstractButton *shortcuts = sheet.rowButton(ui::PreferencesOption::shortcuts);
        QCOMPARE(face(profile)->role(), QAccessible::PageTab);
        QCOMPARE(face(profile)->text(QAccessible::Name), QStringLiteral("Profile"));
        QVERIFY(face(profile)->state().selected);
        QVERIFY(!face(shortcuts)->state().selected);
        face(shortcuts)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(sheet.currentOption(), ui::SettingsOption(ui::PreferencesOption::shortcuts));
        QVERIFY(face(shortcuts)->state().selected);

        ui::CodeSnippetView code(QStringLiteral("let answer = 42\nprint(answer)"), 1, false, true);
        QString codeText;
        for (ui::SelectableRows *rows : code.findChildren<ui::SelectableRows *>())
            codeText += face(rows)->text(QAccessible::Value);
        QVERIFY2(codeText.contains(QStringLiteral("let answer = 42\nprint(answer)")), qPrintable(codeText));
    }

    // The chat and its sheet stay inside 960 × 540: the footer shows in the
    // window, and the settings sheet is at least 640 × 480, inside too.
    void theWindowAndTheSettingsSheetFitTheScreen()
    {
        WindowFixture f(true);
        QVERIFY(insideScreen(f.window.get()));
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTest::qWait(50);
        QVERIFY2(insideScreen(f.window.get()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(f.window->x())
                                                               .arg(f.window->y())
                                                               .arg(f.window->width())
                                                               .arg(f.window->height())));
        // The whole column shows: its bottom (the footer) is inside the window.
        QWidget *input = chat->findChild<ui::ChatTextEditor *>();
        QVERIFY(input);
        const QRect inputInWindow(input->mapTo(f.window.get(), QPoint()), input->size());
        QVERIFY(f.window->rect().contains(inputInWindow));
        QVERIFY(chat->mapTo(f.window.get(), QPoint(0, chat->height())).y() <= f.window->height());
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-small-screen"));

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Settings"));
        QTest::qWait(50);
        QVERIFY(insideScreen(sheet));
        QVERIFY(sheet->width() >= 640);
        QVERIFY(sheet->height() >= 480);
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-sheet-small-screen"));
        sheet->close();
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showSettings());
    }

    // The header moves the window and its edges resize it, through the
    // window system; a double click on the header maximises and restores.
    void theHeaderMovesAndTheEdgesResize()
    {
        QStringList requests;
        ui::WindowSystemRequests &system = ui::windowSystemRequests();
        const ui::WindowSystemRequests kept = system;
        system.startMove = [&requests](QWindow *) {
            requests << QStringLiteral("move");
            return true;
        };
        system.startResize = [&requests](QWindow *, Qt::Edges edges) {
            requests << QStringLiteral("resize %1").arg(int(edges));
            return true;
        };
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        window->resize(500, 500);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *header = new QWidget;
        header->setFixedHeight(40);
        auto *button = new QPushButton(QStringLiteral("New Chat"), header);
        button->setGeometry(100, 5, 80, 30);
        layout->addWidget(header);
        layout->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseMove(header, QPoint(250 + QApplication::startDragDistance(), 20)); // the move starts on travel
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseClick(button, Qt::LeftButton); // a control keeps its press
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(250, 300)); // below the header
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(498, 250));
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(499, 499));
        QCOMPARE(requests, (QStringList{QStringLiteral("move"), QStringLiteral("resize %1").arg(int(Qt::RightEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::TopEdge | Qt::LeftEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::BottomEdge | Qt::RightEdge))}));

        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(window->isMaximized());
        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(!window->isMaximized());
        system = kept;
    }
};

} // namespace window_access_test

// The screen is the platform's, so this test makes its own application.
TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"windowFrameMargins": false,
                   "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 960, "height": 540,
                                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toUtf8());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    int status = 0;
    {
        window_access_test::SmallScreenTest tc;
        status = QTest::qExec(&tc, argc, argv);
    }
    return tandro::test::finishTest(status);
})

#include "tst_window_access.moc"
