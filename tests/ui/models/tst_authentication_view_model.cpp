// The sign-in view model: when the form may be submitted, the three flows
// (account, e-mail sign-in, Google), the alert texts, and a second submit
// while one runs.
#include "ui/models/AuthenticationViewModel.h"

#include "access/APIService.h"
#include "access/SessionState.h"
#include "app/AppShellDoubles.h"
#include "base/Error.h"
#include "platform/desktop/WebAuthSession.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"
#include "support/VirtualClock.h"
#include "wire/APIError.h"
#include "wire/AuthError.h"

#include <QTest>

using namespace tandro;

namespace authentication_view_model_test {
namespace {

// A browser page that the user closes without signing in.
class ClosedPage final : public WebAuthSession {
public:
    // The completion is only stored here; it is called from the event that start() posts.
    explicit ClosedPage(Completion completion) : m_completion(std::move(completion)) {}
    bool start() override
    {
        // The closing is reported from a queued call, so start() has returned before the
        // completion runs, and the event loop must turn for it to arrive. The lambda holds its own
        // copy of the completion and the receiver is the application object, so the report does
        // not depend on the page still being there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = m_completion] { done(std::nullopt, std::make_exception_ptr(WebAuthSessionError::canceledLogin())); },
            Qt::QueuedConnection);
        return true;
    }
    // A no-op: a completion already queued by start() still runs.
    void cancel() override {}

private:
    Completion m_completion;
};

// A sign-in answer that stays pending until the given clock has moved on by pause. The clock is
// held by plain pointer across the suspension, so it has to outlive the task.
QCoro::Task<UserRead> answerAfter(Clock *clock, Duration pause)
{
    co_await clock->sleep(pause);
    co_return test::scriptedUser();
}

// The view model with its services. The members build on each other in declaration order: the
// token store takes the keychain, and the state takes the token store. The model and the Google
// service get the same repository, tokens and state that the tests look at, so a sign-in through
// the model shows in f.state.
struct ViewModelFixture {
    std::shared_ptr<InMemoryKeychainService> keychain = std::make_shared<InMemoryKeychainService>();
    std::shared_ptr<TokenStore> tokens = test::tokenStoreInMemory(keychain);
    std::shared_ptr<AuthenticationState> state = std::make_shared<AuthenticationState>(tokens);
    std::shared_ptr<test::ScriptedAuthRepository> repository = std::make_shared<test::ScriptedAuthRepository>();
    std::shared_ptr<test::RecordingAnalytics> analytics = std::make_shared<test::RecordingAnalytics>();
    // Filled in the constructor body, once it is known whether there is a Google service. As the
    // last member it is destroyed first, while the state and the tokens are still there.
    std::unique_ptr<AuthenticationViewModel> model;

    explicit ViewModelFixture(bool withGoogle = false)
    {
        // Stays null without withGoogle; signInWithGoogle() then ends in an alert, as
        // googleWithoutServiceFails() expects.
        std::unique_ptr<GoogleOAuthService> google;
        if (withGoogle) {
            // The address and the second argument are ignored: whatever page is asked for, the
            // user closes it.
            WebAuthSessionFactory pages = [](const QUrl &, const QString &, WebAuthSession::Completion done) {
                return std::make_unique<ClosedPage>(std::move(done));
            };
            google = std::make_unique<GoogleOAuthService>(repository, *state, tokens, pages);
        }
        model = std::make_unique<AuthenticationViewModel>(repository, state, analytics, std::move(google));
    }
};

// Expected analytics entries, compared as whole text: the event name, a space and the properties
// as compact JSON. The keys stand in alphabetical order, "error" before "login_method", and must
// stay so to match.
const char *const startedEmail = R"(login_started {"login_method":"email"})";
const char *const succeededEmail = R"(login_succeeded {"login_method":"email"})";
const char *const identifiedEmail = R"(identify 9F1E2D3C-4B5A-4678-9ABC-DEF012345678 {"login_method":"email"})";
const char *const failedEmail = R"(login_failed {"error":"Bad password","login_method":"email"})";
const char *const startedGoogle = R"(login_started {"login_method":"google"})";

} // namespace

// Qt Test runs the private slots, and a slot named like another with "_data" added supplies the
// rows for it. Each test builds its own services, so none depends on what another left behind.
class AuthenticationViewModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sign-in asks only for a non-empty address and password. Sign-up also wants a name, a
    // well-formed address, at least 8 characters and an equal confirmation. Each invalid sign-up
    // row breaks just one of these rules, so a failing row names the rule that changed.
    void formValidity_data()
    {
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("valid");

        QTest::newRow("sign-in: empty") << false << "" << "" << "" << "" << false;
        QTest::newRow("sign-in: any address") << false << "" << "not an address" << "x" << "" << true;
        QTest::newRow("sign-in: no password") << false << "" << "a@b.co" << "" << "" << false;
        // The smallest accepted values: a one-letter name and exactly 8 characters of password.
        // The next row has 7 and is refused.
        QTest::newRow("sign-up: complete") << true << "A" << "ada@example.com" << "12345678" << "12345678" << true;
        QTest::newRow("sign-up: 7 characters") << true << "Ada" << "ada@example.com" << "1234567" << "1234567" << false;
        QTest::newRow("sign-up: 8 user-perceived characters")
            << true << "Ada" << "ada@example.com" << QString::fromUtf8("éééééééé") << QString::fromUtf8("éééééééé") << true;
        // Both are 8 characters long, so only the case-sensitive comparison can refuse this row.
        QTest::newRow("sign-up: confirmation differs in case")
            << true << "Ada" << "ada@example.com" << "password" << "Password" << false;
        QTest::newRow("sign-up: no name") << true << "" << "ada@example.com" << "12345678" << "12345678" << false;
        QTest::newRow("sign-up: one-letter final label") << true << "Ada" << "ada@example.c" << "12345678" << "12345678" << false;
        QTest::newRow("sign-up: domain without dot") << true << "Ada" << "ada@example" << "12345678" << "12345678" << false;
        QTest::newRow("sign-up: no @") << true << "Ada" << "ada.example.com" << "12345678" << "12345678" << false;
        QTest::newRow("sign-up: letter outside A-Z")
            << true << "Ada" << QString::fromUtf8("adä@example.com") << "12345678" << "12345678" << false;
        // The address is checked as typed, without trimming: the one space at the end makes it
        // invalid.
        QTest::newRow("sign-up: trailing space") << true << "Ada" << "ada@example.com " << "12345678" << "12345678" << false;
        QTest::newRow("sign-up: signs in the local part")
            << true << "Ada" << "a.d_a%b+c-d@mail.example-x.org" << "12345678" << "12345678" << true;
    }

    void formValidity()
    {
        QFETCH(bool, signUp);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(bool, valid);
        ViewModelFixture f;
        f.model->setIsSignUp(signUp);
        f.model->setName(name);
        f.model->setEmail(email);
        f.model->setPassword(password);
        f.model->setConfirmPassword(confirm);
        // Read straight after the setters without running the event loop, so validity has to
        // follow the fields at once.
        QCOMPARE(f.model->isFormValid(), valid);
    }

    void registrationReturnsToSignIn()
    {
        ViewModelFixture f;
        f.repository->onRegister = [] { return test::answerUser(); };
        f.model->setIsSignUp(true);
        // The spaces are deliberate: the name is sent untrimmed, which is why the recorded call
        // below has two spaces on each side of "Ada".
        f.model->setName(QStringLiteral(" Ada "));
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->setPassword(QStringLiteral("12345678"));
        f.model->setConfirmPassword(QStringLiteral("12345678"));
        test::runSync(f.model->registerAccount());
        QCOMPARE(f.repository->calls, QStringList{"register  Ada  ada@example.com 12345678"});
        // Success switches the form back to sign-in and empties both passwords, but keeps the
        // address for the verification message.
        QVERIFY(!f.model->isSignUp());
        QCOMPARE(f.model->password(), QString());
        QCOMPARE(f.model->confirmPassword(), QString());
        QCOMPARE(f.model->registeredEmail(), QStringLiteral("ada@example.com"));
        QVERIFY(f.model->showVerificationMessage());
        QVERIFY(!f.model->showErrorAlert());
        QVERIFY(!f.model->isLoading());
        // Registering does not sign in: the state is unchanged, no access token is stored, and the
        // events below contain no identify entry.
        QVERIFY(!f.state->isAuthenticated());
        QVERIFY(!test::runSync(f.tokens->hasAccessToken()));
        QCOMPARE(f.analytics->events, (QStringList{startedEmail, succeededEmail}));
    }

    void signInMarksTheSession()
    {
        ViewModelFixture f;
        f.repository->onLogin = [] { return test::answerUser(); };
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->setPassword(QStringLiteral("pw"));
        test::runSync(f.model->login());
        QVERIFY(f.model->isAuthenticated());
        QVERIFY(f.state->isAuthenticated());
        QVERIFY(!f.model->isLoading());
        QCOMPARE(f.model->email(), QStringLiteral("ada@example.com"));
        // The order counts: the user is identified only after the sign-in is reported as
        // succeeded.
        QCOMPARE(f.analytics->events,
                 (QStringList{startedEmail, succeededEmail,
                              identifiedEmail}));
    }

    void failureShowsTheAlert()
    {
        ViewModelFixture f;
        f.repository->onLogin = [] {
            return test::answerError(std::make_exception_ptr(APIError::serverError(QStringLiteral("Bad password"))));
        };
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->setPassword(QStringLiteral("pw"));
        test::runSync(f.model->login());
        QVERIFY(f.model->showErrorAlert());
        QCOMPARE(f.model->errorMessage(), QStringLiteral("Bad password"));
        QVERIFY(!f.model->isLoading());
        QVERIFY(!f.state->isAuthenticated());
        // A failed sign-in leaves the password in place, unlike a successful registration, which
        // clears it.
        QCOMPARE(f.model->password(), QStringLiteral("pw"));
        QCOMPARE(f.analytics->events.last(), QString::fromUtf8(failedEmail));
    }

    // The row number is the position in the errors array of alertTexts(), so a new case goes into
    // both lists at the same place.
    void alertTexts_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("API network") << 0 << "Network error. Please check your connection.";
        QTest::newRow("API server") << 1 << "HTTP 401";
        QTest::newRow("API unauthorized") << 2 << "Invalid email or password";
        QTest::newRow("API other") << 3 << APIError::noData().message();
        QTest::newRow("Auth server") << 4 << "Google OAuth service not available";
        QTest::newRow("Auth network") << 5 << "Network connection error. Please check your internet connection.";
        QTest::newRow("Auth not implemented") << 6 << "This authentication method is not yet implemented";
        QTest::newRow("Auth token") << 7 << "Authentication token is invalid or expired";
        QTest::newRow("Auth not verified") << 8 << "Please verify your email before logging in";
        QTest::newRow("other") << 9 << "plain failure";
    }

    void alertTexts()
    {
        QFETCH(int, row);
        QFETCH(QString, text);
        // Server errors show their own text, as "HTTP 401" does, while a network error hides its
        // cause: "down" does not appear in the expected alert.
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(APIError::networkError(std::make_exception_ptr(Error(QStringLiteral("down"))))),
            std::make_exception_ptr(APIError::serverError(QStringLiteral("HTTP 401"))),
            std::make_exception_ptr(APIError::unauthorized()),
            std::make_exception_ptr(APIError::noData()),
            std::make_exception_ptr(AuthError::serverError(QStringLiteral("Google OAuth service not available"))),
            std::make_exception_ptr(AuthError::networkError()),
            std::make_exception_ptr(AuthError::notImplemented()),
            std::make_exception_ptr(AuthError::invalidToken()),
            std::make_exception_ptr(AuthError::userNotVerified()),
            std::make_exception_ptr(Error(QStringLiteral("plain failure"))),
        };
        QCOMPARE(AuthenticationViewModel::alertText(errors[row]), text);
    }

    void secondSubmitIsIgnored()
    {
        ViewModelFixture f;
        test::VirtualClock clock;
        // The answer waits on the virtual clock, so the first submit is certain to be running when
        // the second comes.
        f.repository->onLogin = [&clock] { return answerAfter(&clock, std::chrono::seconds(1)); };
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->setPassword(QStringLiteral("pw"));
        f.model->submit();
        // Loading is already set when submit() returns; this is the state in which the second
        // submit must do nothing.
        QVERIFY(f.model->isLoading());
        f.model->submit();
        clock.advance(std::chrono::seconds(1));
        // Waits for the sign-in to finish before the test ends, as the pending answer points to
        // the local clock.
        QVERIFY(test::spinUntil([&] { return !f.model->isLoading(); }, 2000));
        QCOMPARE(f.repository->calls.size(), 1);
        QVERIFY(f.state->isAuthenticated());
    }

    void closedGooglePageEndsQuietly()
    {
        ViewModelFixture f(true);
        f.model->signInWithGoogle();
        // Still loading, because the page reports its closing through the event loop, which has
        // not run yet.
        QVERIFY(f.model->isGoogleLoading());
        f.model->signInWithGoogle(); // ignored while one runs
        QVERIFY(test::spinUntil([&] { return !f.model->isGoogleLoading(); }, 3000));
        QVERIFY(!f.model->showErrorAlert());
        // A closed page counts neither as failure nor as success, so only the start is recorded,
        // and just once despite the two calls.
        QCOMPARE(f.analytics->events, QStringList{startedGoogle});
    }

    void googleWithoutServiceFails()
    {
        ViewModelFixture f;
        f.model->signInWithGoogle();
        QVERIFY(test::spinUntil([&] { return !f.model->isGoogleLoading(); }, 2000));
        QVERIFY(f.model->showErrorAlert());
        QCOMPARE(f.model->errorMessage(), QStringLiteral("Google OAuth service not available"));
    }

    // The backend refuses to renew the session while the user works: the
    // session ends at once and the sign-in screen that follows says why,
    // once; a failing renewal server ends nothing.
    void aSessionTheBackendEndedIsSaidOnTheSignInScreen()
    {
        // Built by hand instead of with ViewModelFixture, because the view model may only be
        // created after the session has ended.
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto tokens = test::tokenStoreInMemory(keychain, QStringLiteral("old"), QStringLiteral("R"));
        auto state = std::make_shared<AuthenticationState>(tokens);
        state->setIsAuthenticated(true);
        test::FakeHttpServer server;
        APIService api(server.url(), tokens);
        // Ties the interceptor's signal to the state; without it a refused renewal would fail the
        // call but leave the user signed in.
        state->endSessionOn(api.networkInterceptor().sessionEnded());
        // The request itself is refused both times, so the outcome depends only on how the refresh
        // route answers: 503 keeps the session, 401 ends it.
        server.on("GET", QStringLiteral("/api/v1/users/me"), test::FakeHttpServer::json(401, QJsonObject{}));
        APIService::Call call;
        call.path = QStringLiteral("/api/v1/users/me");
        call.authenticated = true;

        server.on("POST", QStringLiteral("/api/v1/auth/refresh"), test::FakeHttpServer::json(503, QJsonObject{}));
        QVERIFY_THROWS_EXCEPTION(APIError, test::runSync(api.send(call)));
        QVERIFY(state->isAuthenticated());

        server.on("POST", QStringLiteral("/api/v1/auth/refresh"), test::FakeHttpServer::json(401, QJsonObject{}));
        QVERIFY_THROWS_EXCEPTION(APIError, test::runSync(api.send(call)));
        QVERIFY(!state->isAuthenticated());
        auto repository = std::make_shared<test::ScriptedAuthRepository>();
        auto analytics = std::make_shared<test::RecordingAnalytics>();
        // The alert is up right after construction, with nothing submitted.
        AuthenticationViewModel screen(repository, state, analytics, nullptr);
        QVERIFY(screen.showErrorAlert());
        QCOMPARE(screen.errorMessage(), QStringLiteral("Your session has ended. Please sign in again."));
        // A second view model on the same state shows no alert: the first has used up the message.
        AuthenticationViewModel next(repository, state, analytics, nullptr);
        QVERIFY(!next.showErrorAlert());
    }
};

} // namespace authentication_view_model_test

TANDRO_TEST_MAIN(authentication_view_model_test::AuthenticationViewModelTest)
#include "tst_authentication_view_model.moc"
