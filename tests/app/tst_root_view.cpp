// The window's content over a test registry and the fake backend, driven
// through the real widgets: a start without a session, signing in through
// the form, the observer registered before the chat's first appearance,
// signing out and in again; a signed-in start; the delegate's observer
// services and the error-correction buttons that start once their setting
// turns on.
#include "app/RootView.h"

#include "access/APIService.h"
#include "access/AccountRequests.h"
#include "access/SessionState.h"
#include "access/TokenStore.h"
#include "app/AppDelegate.h"
#include "app/AppShellDoubles.h"
#include "app/AuthenticationView.h"
#include "app/DependencyContainer.h"
#include "app/RegistryFixture.h"
#include "app/WindowScene.h"
#include "platform/keychain/KeyringStatus.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/AlertSheet.h"
#include "wire/APIError.h"
#include "ui/common/Screenshot.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/AuthFormWidgets.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QSettings>
#include <QTest>

using namespace tandro;

namespace root_view_test {
namespace {

int countOf(const QStringList &events, const QString &prefix)
{
    int n = 0;
    for (const QString &event : events)
        n += event.startsWith(prefix) ? 1 : 0;
    return n;
}

QCoro::Task<void> recordCopilotStart(QStringList *starts, RootView *root)
{
    starts->append(root->screen() == RootView::Screen::chat ? QStringLiteral("after the chat")
                                                            : QStringLiteral("before the chat"));
    co_return;
}

// Whether the splash's text was held at each of its paints.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(ui::AuthCheckLoadingView *splash) : m_splash(splash) { splash->installEventFilter(this); }
    QList<bool> heldAtPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_splash && event->type() == QEvent::Paint)
            heldAtPaint.append(m_splash->isTextHeld());
        return false;
    }

private:
    ui::AuthCheckLoadingView *m_splash;
};

QCoro::Task<void> lookedAtTheKeyring()
{
    co_return;
}

struct RootFixture {
    test::RegistryFixture fixture;
    test::FakeHttpServer server;
    std::shared_ptr<test::RecordingAnalytics> analytics = std::make_shared<test::RecordingAnalytics>();
    std::unique_ptr<DependencyContainer> container;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<RootView> root;
    QStringList copilotStarts;

    // prepare sets the fixture up further before the view is made.
    explicit RootFixture(bool storedSession, const std::function<void(RootFixture &, RootView::Options &)> &prepare = {})
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server.on("POST", "/api/v1/auth/login",
                  test::FakeHttpServer::json(200, QJsonObject{{"access_token", test::signedInToken()},
                                                              {"refresh_token", "r"},
                                                              {"token_type", "bearer"}}));
        server.on("GET", "/api/v1/users/me", test::FakeHttpServer::json(200, test::signedInUser()));
        ServiceRegistry &registry = *fixture.registry;
        registry.apiService().registerBuilder([this](ServiceRegistry &r) {
            return std::make_shared<APIService>(server.url(), r.tokenStore().resolve());
        });
        registry.analyticsService().registerBuilder([this](ServiceRegistry &) {
            return std::shared_ptr<AnalyticsServiceProtocol>(analytics);
        });
        if (storedSession)
            test::runSync(registry.tokenStore().resolve()->saveTokens(test::signedInToken(), QStringLiteral("r")));
        RootView::Options options;
        if (prepare)
            prepare(*this, options);
        container = std::make_unique<DependencyContainer>(registry);
        delegate = std::make_unique<AppDelegate>(registry);
        delegate->setErrorCorrectionSetting([] { return false; }, {});
        options.makeChat = [](DependencyContainer &, QWidget *parent) {
            auto *chat = new QWidget(parent);
            chat->setObjectName(QStringLiteral("TestChat"));
            return chat;
        };
        options.openPage = [](const QUrl &) {};
        options.initializeCopilot = [this] { return recordCopilot(this); };
        delegate->applicationDidFinishLaunching();
        root = std::make_unique<RootView>(*container, *delegate, options);
        root->resize(500, 860);
        root->show();
    }

    static QCoro::Task<void> recordCopilot(RootFixture *f) { return recordCopilotStart(&f->copilotStarts, f->root.get()); }

    void signInThroughTheForm()
    {
        AuthenticationView *view = root->authenticationView();
        QVERIFY(view);
        QTest::keyClicks(view->emailField()->entry(), QStringLiteral("ada@example.com"));
        QTest::keyClicks(view->passwordField()->entry(), QStringLiteral("pw"));
        QTest::mouseClick(view->submitButton(), Qt::LeftButton);
    }
};

} // namespace

class RootViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInOutAndInAgain()
    {
        RootFixture f(false);
        f.root->start();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::signIn; }, 5000));
        QCOMPARE(f.root->checkOutcome(), std::optional(SessionCheckOutcome::noToken));
        QVERIFY(f.server.requests("GET", "/api/v1/users/me").isEmpty());
        QVERIFY(!f.root->hasRegisteredObserver());

        f.signInThroughTheForm();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::chat; }, 5000));
        QCOMPARE(f.root->currentContent()->objectName(), QStringLiteral("TestChat"));
        QVERIFY(f.root->hasRegisteredObserver());
        QVERIFY(f.fixture.registry->xcodeObserver().resolve());
        QVERIFY(f.delegate->observer());
        QCOMPARE(countOf(f.analytics->events, "app_cold_start_completed"), 1);
        QVERIFY(f.copilotStarts.isEmpty()); // a sign-in through the form starts no Copilot here

        // Signing out shows a fresh form; signing in again shows the chat at once.
        f.container->authenticationState()->setIsAuthenticated(false);
        QCOMPARE(f.root->screen(), RootView::Screen::signIn);
        QCOMPARE(f.root->authenticationView()->emailField()->text(), QString());
        f.signInThroughTheForm();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::chat; }, 5000));
        QCOMPARE(countOf(f.analytics->events, "app_cold_start_completed"), 2);
    }

    // The backend refuses to renew the session while the chat is shown: the
    // sign-in screen takes its place at once and says why; a renewal that
    // fails on the server's side left the chat as it was.
    void aSessionTheBackendEndsShowsTheSignInAtOnce()
    {
        RootFixture f(true);
        f.root->start();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::chat; }, 5000));
        f.server.on("GET", "/api/v1/users/me", test::FakeHttpServer::json(401, QJsonObject{}));
        APIService &api = *f.fixture.registry->apiService().resolve();

        f.server.on("POST", "/api/v1/auth/refresh", test::FakeHttpServer::json(502, QJsonObject{}));
        QVERIFY_THROWS_EXCEPTION(APIError, test::runSync(getCurrentUser(api)));
        QCOMPARE(f.root->screen(), RootView::Screen::chat);

        f.server.on("POST", "/api/v1/auth/refresh",
                    test::FakeHttpServer::json(401, QJsonObject{{"detail", "Invalid refresh token"}}));
        QVERIFY_THROWS_EXCEPTION(APIError, test::runSync(getCurrentUser(api)));
        QCOMPARE(f.root->screen(), RootView::Screen::signIn);
        QVERIFY(f.root->authenticationView()->alert());
        QCOMPARE(f.root->authenticationView()->alert()->message(),
                 QStringLiteral("Your session has ended. Please sign in again."));
    }

    // A start that cannot check the stored session (the backend out of
    // reach, or failing) shows the sign-in screen saying why, keeps the
    // tokens, and checks again on Try Again: once the backend answers, the
    // chat opens.
    void aStartThatCannotCheckTheSessionSaysWhy_data()
    {
        QTest::addColumn<QString>("base"); // empty: the fake backend
        QTest::addColumn<QString>("notice");
        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:9")
            << QStringLiteral("Tandro could not reach its backend: Connection refused. You are still signed in; "
                              "Tandro checks again at the next start.");
        QTest::newRow("host not found") << QStringLiteral("https://backend.tandro.invalid")
                                        << QStringLiteral("Tandro could not reach its backend: Host ");
        QTest::newRow("503") << QString()
                             << QStringLiteral("Tandro's backend answered HTTP 503. You are still signed in; Tandro "
                                               "checks again at the next start.");
    }
    void aStartThatCannotCheckTheSessionSaysWhy()
    {
        QFETCH(QString, base);
        QFETCH(QString, notice);
        RootFixture f(true, [&base](RootFixture &self, RootView::Options &) {
            const QString url = base.isEmpty() ? self.server.url() : base;
            self.fixture.registry->apiService().registerBuilder([url](ServiceRegistry &r) {
                return std::make_shared<APIService>(url, r.tokenStore().resolve());
            });
            self.server.on("GET", "/api/v1/users/me", test::FakeHttpServer::empty(503));
        });
        f.root->start();
        const auto settled = [&] { return f.root->screen() == RootView::Screen::signIn && !f.root->isCheckingAuth(); };
        QVERIFY(test::spinUntil(settled, 10000));
        QCOMPARE(f.root->checkOutcome(), std::optional(SessionCheckOutcome::failed));
        AuthenticationView *view = f.root->authenticationView();
        QVERIFY2(view->sessionNotice().startsWith(notice), qPrintable(view->sessionNotice()));
        QVERIFY(view->sessionNotice().endsWith(QLatin1String("You are still signed in; Tandro checks again at the next start.")));
        QVERIFY(view->tryAgainButton()->isVisibleTo(view));
        QVERIFY(test::runSync(f.fixture.registry->tokenStore().resolve()->hasAccessToken()));
        if (QTest::currentDataTag() == QLatin1String("connection refused"))
            test::saveScreenshots(f.root.get(), QStringLiteral("root-session-not-checked"));

        // Try Again: the check runs again, through the real button.
        const qsizetype asked = f.server.requests("GET", "/api/v1/users/me").size();
        if (base.isEmpty())
            f.server.on("GET", "/api/v1/users/me", test::FakeHttpServer::json(200, test::signedInUser()));
        QTest::mouseClick(view->tryAgainButton(), Qt::LeftButton);
        if (base.isEmpty()) {
            QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::chat; }, 10000));
            QCOMPARE(f.server.requests("GET", "/api/v1/users/me").size(), asked + 1);
            // Signed out later, the form no longer speaks of the start.
            f.container->authenticationState()->setIsAuthenticated(false);
            QVERIFY(f.root->authenticationView()->sessionNotice().isEmpty());
            return;
        }
        QVERIFY(test::spinUntil([&] { return f.root->checkOutcome() && settled(); }, 10000));
        QVERIFY(f.root->authenticationView()->sessionNotice().startsWith(notice));
    }

    void signedInStartShowsTheChatBeforeCopilot()
    {
        RootFixture f(true);
        QCOMPARE(f.root->screen(), RootView::Screen::checking);
        f.root->start();
        QVERIFY(test::spinUntil([&] { return !f.copilotStarts.isEmpty(); }, 5000));
        QCOMPARE(f.root->checkOutcome(), std::optional(SessionCheckOutcome::signedIn));
        QCOMPARE(f.copilotStarts, QStringList{"after the chat"});
        QCOMPARE(f.fixture.registry->userSessionManager().resolve()->currentUserId(),
                 std::optional<QString>(QStringLiteral("9f1e2d3c-4b5a-4678-9abc-def012345678")));
    }

    // The program paints the window's first frame before the application is
    // loaded: the root view takes that window's splash over as it is (the
    // same widget, the same picture, its text already shown) and waits for
    // no first frame of its own before the check goes on.
    void theStartsSplashIsTakenOverAsItIs()
    {
        test::VirtualClock clock;
        const StartWindow start = WindowScene::createStartWindow(clock);
        std::unique_ptr<QWidget> window(start.window);
        window->resize(500, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        start.splash->setTextHeld(false);
        // The window's own quit button stays with the window, over the splash.
        if (QWidget *quit = window->findChild<QWidget *>(QStringLiteral("tandroCornerQuitButton")))
            quit->hide();
        const QImage before = window->grab().toImage();

        RootFixture f(false, [&](RootFixture &, RootView::Options &options) {
            options.clock = &clock;
            options.splash = start.splash;
            options.firstFrameShown = true;
        });
        bool painted = false;
        connect(f.root.get(), &RootView::firstFramePainted, this, [&painted] { painted = true; });
        QCOMPARE(f.root->splash(), start.splash);
        QVERIFY(f.root->isAncestorOf(start.splash));
        QVERIFY(!start.splash->isTextHeld());
        // The start's window keeps inside the screen; the view takes its size.
        f.root->resize(window->size());
        QVERIFY(QTest::qWaitForWindowExposed(f.root.get()));
        QCOMPARE(f.root->grab().toImage(), before);

        f.root->start();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::signIn; }, 5000));
        QVERIFY(!painted);
    }

    // A locked keyring holds the start-up check, not the window: the splash is
    // painted at once, and says what it waits for once the wait is noticeable;
    // unlocking lets the check go on. The same line explains a sign-in that
    // waits on the keyring, and one that the keyring refuses.
    void lockedKeyringIsWaitedForOffTheFirstFrame()
    {
        test::VirtualClock clock;
        KeyringStatus status(clock);
        test::TestFolder folder;
        auto preferences = std::make_shared<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        RootFixture f(false, [&](RootFixture &self, RootView::Options &options) {
            self.fixture.keychain->setStatus(&status);
            self.fixture.keychain->lock();
            auto legacy = self.fixture.legacyKeychain;
            self.fixture.registry->keychainStore().registerBuilder([legacy, preferences](ServiceRegistry &r) {
                return KeychainStore::deferred(r.keychainService().resolve(), legacy, preferences);
            });
            options.keyringStatus = &status;
        });
        PaintRecorder paints(f.root->splash());
        bool painted = false;
        connect(f.root.get(), &RootView::firstFramePainted, this, [&painted] { painted = true; });
        f.root->start();
        QVERIFY(test::spinUntil([&] { return painted; }, 5000));
        QCOMPARE(f.root->screen(), RootView::Screen::checking);
        QVERIFY(f.root->splash()->note().isEmpty());
        // The first frame draws no text (no font is read before it); the next ones do.
        QVERIFY(!paints.heldAtPaint.isEmpty());
        QVERIFY(paints.heldAtPaint.first());
        QVERIFY(!f.root->splash()->isTextHeld());
        QVERIFY(status.pendingRequests() > 0);
        clock.advance(KeyringStatus::waitingAfter);
        QCOMPARE(status.state(), KeyringStatus::State::waiting);
        QVERIFY(f.root->splash()->note().contains(QStringLiteral("Unlock it")));
        test::saveScreenshots(f.root.get(), QStringLiteral("root-keyring-waiting"));

        f.fixture.keychain->unlock();
        QVERIFY(test::spinUntil([&] { return f.root->screen() == RootView::Screen::signIn; }, 5000));
        QCOMPARE(f.root->checkOutcome(), std::optional(SessionCheckOutcome::noToken));
        QVERIFY(f.root->authenticationView()->keyringNote().isEmpty());

        // Signing in while the keyring is locked again: the form says why it waits.
        f.fixture.keychain->lock();
        f.signInThroughTheForm();
        QVERIFY(test::spinUntil([&] { return status.pendingRequests() > 0; }, 5000));
        clock.advance(KeyringStatus::waitingAfter);
        QVERIFY(test::spinUntil(
            [&] { return f.root->authenticationView()->keyringNote().contains(QStringLiteral("Unlock it")); }, 5000));
        // The keyring refuses: the form says what is needed.
        f.fixture.keychain->failOn(InMemoryKeychainService::Operation::store);
        f.fixture.keychain->unlock();
        QVERIFY(test::spinUntil([&] { return status.state() == KeyringStatus::State::failed; }, 5000));
        QVERIFY(f.root->authenticationView()->keyringNote().contains(QStringLiteral("Secret Service")));
        QCOMPARE(f.root->screen(), RootView::Screen::signIn);
        if (ui::AlertSheet *alert = f.root->authenticationView()->alert())
            alert->close();
        test::saveScreenshots(f.root.get(), QStringLiteral("root-keyring-refused"));
    }

    // Signed out at start, the keyring is looked at before any sign-in: a
    // locked one is said on the sign-in form at once. Signed in, it is not
    // looked at (reading the session already went through it).
    void aLockedKeyringIsSaidBeforeAnySignIn_data()
    {
        QTest::addColumn<bool>("storedSession");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void aLockedKeyringIsSaidBeforeAnySignIn()
    {
        QFETCH(bool, storedSession);
        test::VirtualClock clock;
        KeyringStatus status(clock);
        int looks = 0;
        RootFixture f(storedSession, [&](RootFixture &, RootView::Options &options) {
            options.keyringStatus = &status;
            options.inspectKeyring = [&looks](KeyringStatus &seen) {
                ++looks;
                seen.keyringFoundLocked();
                return lookedAtTheKeyring();
            };
        });
        f.root->start();
        const RootView::Screen expected = storedSession ? RootView::Screen::chat : RootView::Screen::signIn;
        QVERIFY(test::spinUntil([&] { return f.root->screen() == expected && !f.root->isCheckingAuth(); }, 5000));
        if (storedSession) {
            QVERIFY(test::spinUntil([&] { return !f.copilotStarts.isEmpty(); }, 5000));
            QCOMPARE(looks, 0);
            return;
        }
        QVERIFY(test::spinUntil([&] { return looks == 1; }, 5000));
        QVERIFY(f.root->authenticationView()->keyringNote().contains(QStringLiteral("The keyring is locked")));
        test::saveScreenshots(f.root.get(), QStringLiteral("root-keyring-locked-at-start"));
    }

    void errorCorrectionStartsOnceItsSettingIsOn()
    {
        test::RegistryFixture fixture;
        test::VirtualClock clock;
        AppDelegate delegate(*fixture.registry, clock);
        bool enabled = false;
        int overlays = 0;
        int completions = 0;
        delegate.setErrorCorrectionSetting([&enabled] { return enabled; },
                                           [this](std::function<void()> changed) {
                                               return connect(this, &RootViewTest::settingChanged, this,
                                                              std::move(changed));
                                           });
        delegate.setErrorCorrectionOverlayStarter([&overlays] { ++overlays; });
        delegate.setInlineCompletionStarter([&completions] { ++completions; });

        delegate.finishColdStart(); // no observer registered: nothing starts
        QCOMPARE(completions, 0);
        registerXcodeObserver(*fixture.registry, makeApplicationObserver(clock).observer);
        delegate.finishColdStart();
        QCOMPARE(overlays, 0); // the setting has not loaded yet
        QCOMPARE(completions, 1);
        enabled = true;
        Q_EMIT settingChanged();
        QCOMPARE(overlays, 1);
        delegate.finishColdStart();
        Q_EMIT settingChanged();
        QCOMPARE(overlays, 1);
        QCOMPARE(completions, 2);
    }

Q_SIGNALS:
    void settingChanged();
};

} // namespace root_view_test

TANDRO_TEST_GUI_MAIN(root_view_test::RootViewTest)
#include "tst_root_view.moc"
