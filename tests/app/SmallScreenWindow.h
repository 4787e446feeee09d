// The whole window on a small 200 % screen: the fixture, helpers and entry its tests share.
#pragma once

// The whole window as a person on a laptop uses it, on a screen at 200 %
// (960 × 540 logical points, the offscreen platform's screen set by a
// configuration file): the fixture and helpers the window's tests share, and
// the entry that makes that screen's application.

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
#include "support/ScreensTestMain.h"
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

namespace tandro::test::small_screen {

using namespace tandro;

inline const QRect screenArea(0, 0, 960, 540);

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
        // The backend lists no models: the chat's fetch answers, and no
        // failure notice comes up at a moment of its own to take a Tab stop.
        server.on("GET", "/api/v1/ai/models",
                  test::FakeHttpServer::json(200, QJsonObject{{"models", QJsonArray()}, {"total_count", 0}}));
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
inline bool focusShows(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *remembered = window->focusWidget();
    return (!focus || focus->isVisible()) && (!remembered || remembered->isVisible());
}

inline QString nameOf(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Whether the focus mark shows around `control`: its own (text fields) or
// the application's ring, drawn in the accent colour just outside it.
inline bool markShows(QWidget *window, QWidget *control)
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
inline QList<Stop> tabWalk(QWidget *window, int limit = 60)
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

inline QStringList names(const QList<Stop> &stops)
{
    QStringList result;
    for (const Stop &stop : stops)
        result << stop.name;
    return result;
}

inline QStringList kinds(const QList<Stop> &stops)
{
    QStringList result;
    for (const Stop &stop : stops)
        result << (stop.name.isEmpty() ? stop.kind : stop.name);
    return result;
}

// Every expected control is reached, named, and shows its mark.
inline void checkWalk(const QList<Stop> &stops, const QStringList &expected)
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
inline void focusByName(QWidget *window, const QString &name)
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
inline QRect paintedExtent(QWidget *widget)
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

inline bool insideScreen(const QWidget *window)
{
    return screenArea.contains(window->frameGeometry());
}

// The popover card that shows now, if one does.
inline ui::PopoverCard *openCard()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *card = qobject_cast<ui::PopoverCard *>(top); card && card->isVisible())
            return card;
    return nullptr;
}

// The windows assistive technology lists at the application's top.
inline QAccessibleInterface *treeWindow(QObject *object)
{
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i)
        if (QAccessibleInterface *child = app->child(i); child && child->object() == object)
            return child;
    return nullptr;
}

inline bool holdsFocus(QWidget *card)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == card || card->isAncestorOf(focus));
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline void runGit(const QString &folder, const QStringList &arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    QVERIFY(git.waitForFinished());
    QCOMPARE(git.exitCode(), 0);
}


// Runs the test class Test in an application of its own on the small screen
// (the screen is the platform's, so each of these tests makes its own).
template <class Test>
int runOnTheSmallScreen(int argc, char *argv[])
{
    return runOnScreens<Test>(argc, argv, R"({"windowFrameMargins": false,
                   "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 960, "height": 540,
                                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
}

} // namespace tandro::test::small_screen
