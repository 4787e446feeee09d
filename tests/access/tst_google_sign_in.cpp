// Tests of the Google sign-in: the browser session, its callback's tokens, failures, and one run at a time.
#include "support/TokenFixture.h"
#include "access/GoogleOAuthService.h"
#include "access/SessionState.h"
#include "base/Log.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/APIError.h"
#include "wire/AuthError.h"

#include <QSignalSpy>

using namespace tandro;

namespace {

const QUrl signInPage(QStringLiteral("https://backend.example/google/start"));

// Drives the sessions the service makes: the test completes, cancels or
// fails them as the platform would.
struct SessionDriver {
    class Session;
    int made = 0;
    bool startWorks = true;
    QUrl url;
    QString scheme;
    bool ephemeral = true;
    Session *live = nullptr;

    WebAuthSessionFactory factory();
    void complete(std::optional<QUrl> url, std::exception_ptr error = nullptr);
    // A callback URL with the query and the state the live session waits for.
    void callback(const QString &query);
};

class SessionDriver::Session final : public WebAuthSession {
public:
    Session(SessionDriver *driver, Completion completion) : m_driver(driver), m_completion(std::move(completion)) {}
    ~Session() override
    {
        if (m_driver->live == this)
            m_driver->live = nullptr;
    }
    bool start() override
    {
        m_driver->ephemeral = prefersEphemeralWebBrowserSession();
        return m_driver->startWorks;
    }
    void cancel() override { finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError::canceledLogin())); }
    void finish(std::optional<QUrl> url, std::exception_ptr error)
    {
        Completion completion = std::move(m_completion);
        m_completion = nullptr;
        if (completion)
            completion(std::move(url), std::move(error)); // may destroy this session
    }

private:
    SessionDriver *m_driver;
    Completion m_completion;
};

WebAuthSessionFactory SessionDriver::factory()
{
    return [this](const QUrl &page, const QString &callbackScheme, WebAuthSession::Completion completion) {
        ++made;
        url = page;
        scheme = callbackScheme;
        auto session = std::make_unique<Session>(this, std::move(completion));
        live = session.get();
        return std::unique_ptr<WebAuthSession>(std::move(session));
    };
}

void SessionDriver::callback(const QString &query)
{
    QVERIFY(live);
    complete(QUrl(QStringLiteral("tandro://auth/callback?") + query + QStringLiteral("&state=") + live->callbackState()));
}

void SessionDriver::complete(std::optional<QUrl> callbackURL, std::exception_ptr error)
{
    QVERIFY(live);
    live->finish(std::move(callbackURL), std::move(error));
}

class FakeRepository final : public AuthRepository {
public:
    explicit FakeRepository(std::shared_ptr<TokenStore> tokens) : m_tokens(std::move(tokens)) {}

    QCoro::Task<UserRead> login(QString, QString) override
    {
        throw Error(QStringLiteral("not used"));
        co_return UserRead{};
    }
    QCoro::Task<void> logout() override { co_return; }

    QCoro::Task<QUrl> getGoogleAuthURL(QString state) override
    {
        ++pageRequests;
        states.append(state);
        if (pageError)
            std::rethrow_exception(pageError);
        co_return signInPage;
    }

    QCoro::Task<UserRead> getCurrentUser() override
    {
        ++userRequests;
        tokenSeenByUserRequest = co_await m_tokens->getAccessToken();
        if (userError)
            std::rethrow_exception(userError);
        UserRead user;
        user.email = QStringLiteral("ann@example.com");
        co_return user;
    }

    int pageRequests = 0;
    QStringList states; // what each request for the page carried
    int userRequests = 0;
    std::exception_ptr pageError;
    std::exception_ptr userError;
    std::optional<QString> tokenSeenByUserRequest;

private:
    std::shared_ptr<TokenStore> m_tokens;
};

// The signed-in flag; records every assignment.
class FlagDouble final : public AuthenticationFlagProtocol {
public:
    bool isAuthenticated() const override { return !assigned.isEmpty() && assigned.last(); }
    void setIsAuthenticated(bool value) override { assigned.append(value); }
    QList<bool> assigned;
};

QString outcomeOf(QCoro::Task<UserRead> task)
{
    try {
        return QStringLiteral("user ") + test::runSync(std::move(task)).email;
    } catch (const AuthError &e) {
        return QStringLiteral("AuthError: ") + e.message();
    } catch (const CancelledError &) {
        return QStringLiteral("cancelled");
    } catch (const Error &e) {
        return QStringLiteral("other: ") + e.message();
    }
}

QString tokenText(const std::optional<QString> &token)
{
    return token ? QStringLiteral("[%1]").arg(*token) : QStringLiteral("-");
}

QString storedTokens(TokenStore &tokens)
{
    return tokenText(test::runSync(tokens.getAccessToken())) + u' ' + tokenText(test::runSync(tokens.getRefreshToken()));
}

// Everything written to the log or to Qt's message handler.
QStringList &captured()
{
    static QStringList lines;
    return lines;
}

void captureLogLine(const QString &line)
{
    captured().append(line);
}

void captureQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured().append(message);
}

void addCallbackRows()
{
    const auto row = [](const char *name, const char *url, const char *access, const char *refresh) {
        QTest::newRow(name) << QString::fromLatin1(url) << QString::fromLatin1(access) << QString::fromLatin1(refresh);
    };
    row("both", "tandro://auth/callback?access_token=a&refresh_token=r", "[a]", "[r]");
    row("refresh first among others", "tandro://cb?state=1&refresh_token=r&x=y&access_token=a", "[a]", "[r]");
    row("only the access token", "tandro://cb?access_token=a", "[a]", "-");
    row("percent-encoded", "tandro://cb?access_token=a%20b%2Bc%26d&refresh_token=r%2F1%3D", "[a b+c&d]", "[r/1=]");
    row("plus stays a plus", "tandro://cb?access_token=a+b&refresh_token=r", "[a+b]", "[r]");
    row("encoded name", "tandro://cb?access%5Ftoken=a&refresh_token=r", "[a]", "[r]");
    row("no equals sign: no value", "tandro://cb?access_token&refresh_token=r", "-", "[r]");
    row("empty values", "tandro://cb?access_token=&refresh_token=", "[]", "[]");
    row("the first item counts", "tandro://cb?access_token=1&access_token=2&refresh_token=r", "[1]", "[r]");
    row("even without a value", "tandro://cb?access_token&access_token=2&refresh_token=r", "-", "[r]");
    row("names are case-sensitive", "tandro://cb?Access_Token=a&refresh_token=r", "-", "[r]");
    row("the fragment is not read", "tandro://cb?x=1#access_token=a&refresh_token=r", "-", "-");
    row("no query", "tandro://cb", "-", "-");
}

} // namespace

class GoogleSignInTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<FakeRepository> m_repository;
    SessionDriver m_driver;
    FlagDouble m_flag;
    std::unique_ptr<GoogleOAuthService> m_service;

    std::unique_ptr<GoogleOAuthService> makeService(WebAuthSessionFactory factory)
    {
        return std::make_unique<GoogleOAuthService>(m_repository, m_flag, m_tokens, std::move(factory));
    }

private Q_SLOTS:
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_tokens = test::tokenStoreInMemory(m_keychain);
        m_repository = std::make_shared<FakeRepository>(m_tokens);
        m_driver = SessionDriver();
        m_flag.assigned.clear();
        m_service = makeService(m_driver.factory());
    }

    void cleanup() { m_service.reset(); }

    void tokensFromTheCallback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        addCallbackRows();
    }

    void tokensFromTheCallback()
    {
        QFETCH(QString, url);
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        const auto tokens = GoogleOAuthService::tokensFromCallbackURL(QUrl(url));
        QCOMPARE(tokenText(tokens.accessToken), access);
        QCOMPARE(tokenText(tokens.refreshToken), refresh);
    }

    void aSignInStoresTheTokensAndFetchesTheUser()
    {
        captured().clear();
        setLogSink(&captureLogLine);
        const QtMessageHandler previous = qInstallMessageHandler(&captureQtMessage);
        QSignalSpy authenticating(m_service.get(), &GoogleOAuthService::isAuthenticatingChanged);

        auto task = m_service->signInWithGoogle();
        QVERIFY(m_service->isAuthenticating());
        QCOMPARE(m_driver.made, 1);
        QCOMPARE(m_driver.url, signInPage);
        QCOMPARE(m_driver.scheme, QStringLiteral("tandro"));
        QCOMPARE(m_driver.ephemeral, false);
        QVERIFY(m_service->authSession());
        m_driver.callback("refresh_token=SECRET-R%2F1&access_token=SECRET-A%20b");
        const QString outcome = outcomeOf(std::move(task));

        qInstallMessageHandler(previous);
        setLogSink(nullptr);
        QCOMPARE(outcome, QStringLiteral("user ann@example.com"));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("[SECRET-A b] [SECRET-R/1]"));
        QCOMPARE(m_repository->tokenSeenByUserRequest, QStringLiteral("SECRET-A b"));
        QCOMPARE(m_flag.assigned, QList<bool>{true});
        QVERIFY(!m_service->isAuthenticating());
        QVERIFY(!m_service->error());
        QVERIFY(!m_service->authSession());
        QCOMPARE(authenticating.size(), 2);
        for (const QString &line : captured())
            QVERIFY2(!line.contains(u"SECRET") && !line.contains(u"tandro://"), qPrintable(line));
    }

    void aSignInRefreshesTheSession()
    {
        UserSessionManager session(m_tokens);
        m_service = std::make_unique<GoogleOAuthService>(m_repository, m_flag, m_tokens, m_driver.factory(), &session);
        auto task = m_service->signInWithGoogle();
        m_driver.callback("access_token=h.eyJzdWIiOiJBQkMifQ.s&refresh_token=r"); // {"sub":"ABC"}
        QCOMPARE(outcomeOf(std::move(task)), QStringLiteral("user ann@example.com"));
        QCOMPARE(session.currentUserId(), std::optional<QString>(QStringLiteral("abc")));
        m_service.reset();
    }

    void aSecondSignInIsRefusedWhileOneRuns()
    {
        auto first = m_service->signInWithGoogle();
        QSignalSpy errors(m_service.get(), &GoogleOAuthService::errorChanged);
        QCOMPARE(outcomeOf(m_service->signInWithGoogle()), QStringLiteral("AuthError: Authentication already in progress"));
        QVERIFY(m_service->isAuthenticating());
        QVERIFY(!m_service->error());
        QCOMPARE(errors.size(), 0);
        QCOMPARE(m_driver.made, 1);
        QCOMPARE(m_repository->pageRequests, 1);

        // The first one goes on.
        m_driver.callback("access_token=a&refresh_token=r");
        QCOMPARE(outcomeOf(std::move(first)), QStringLiteral("user ann@example.com"));
        QVERIFY(!m_service->isAuthenticating());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("message"); // of error()
        const QString noTokens = QStringLiteral("No tokens received in callback URL");
        QTest::newRow("the user closes the page") << "cancel" << "cancelled" << CancelledError().message();
        QTest::newRow("only the access token") << "access only" << "AuthError: " + noTokens << noTokens;
        QTest::newRow("only the refresh token") << "refresh only" << "AuthError: " + noTokens << noTokens;
        QTest::newRow("neither URL nor error")
            << "nothing" << "AuthError: No callback URL received" << "No callback URL received";
        QTest::newRow("another session error")
            << "session error" << "other: The browser went away" << "The browser went away";
        QTest::newRow("the session does not start") << "no start" << "AuthError: Failed to start authentication session"
                                                    << "Failed to start authentication session";
        QTest::newRow("no sign-in page") << "no page" << "other: Failed to get Google auth URL: HTTP 500"
                                         << "Failed to get Google auth URL: HTTP 500";
    }

    void failures()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        if (how == u"no start")
            m_driver.startWorks = false;
        if (how == u"no page")
            m_repository->pageError = std::make_exception_ptr(APIError::serverError("Failed to get Google auth URL: HTTP 500"));

        auto task = m_service->signInWithGoogle();
        if (how == u"cancel")
            m_driver.live->cancel();
        else if (how == u"access only")
            m_driver.callback("access_token=a");
        else if (how == u"refresh only")
            m_driver.callback("refresh_token=r");
        else if (how == u"nothing")
            m_driver.complete(std::nullopt);
        else if (how == u"session error")
            m_driver.complete(std::nullopt, std::make_exception_ptr(Error("The browser went away")));

        QCOMPARE(outcomeOf(std::move(task)), expected);
        QVERIFY(!m_service->isAuthenticating());
        QVERIFY(m_service->error());
        QCOMPARE(m_service->errorMessage(), message);
        QVERIFY(!m_service->authSession());
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("- -"));
        QCOMPARE(m_repository->userRequests, 0);
        QVERIFY(m_flag.assigned.isEmpty());
        QCOMPARE(m_driver.made, how == u"no page" ? 0 : 1);
    }

    void aFailedUserRequestClearsTheTokensAgain()
    {
        m_repository->userError = std::make_exception_ptr(APIError::serverError("Failed to fetch user: HTTP 503"));
        auto task = m_service->signInWithGoogle();
        m_driver.callback("access_token=a&refresh_token=r");
        QCOMPARE(outcomeOf(std::move(task)), QStringLiteral("other: Failed to fetch user: HTTP 503"));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("- -"));
        QVERIFY(m_flag.assigned.isEmpty());
        QCOMPARE(m_service->errorMessage(), QStringLiteral("Failed to fetch user: HTTP 503"));

        // A new sign-in clears the error when it starts.
        m_repository->userError = nullptr;
        auto again = m_service->signInWithGoogle();
        QVERIFY(!m_service->error());
        m_driver.callback("access_token=a2&refresh_token=r2");
        QCOMPARE(outcomeOf(std::move(again)), QStringLiteral("user ann@example.com"));
    }

    void tokensThatCannotBeStoredFailTheSignIn()
    {
        m_keychain->failOn(InMemoryKeychainService::Operation::store);
        auto task = m_service->signInWithGoogle();
        m_driver.callback("access_token=a&refresh_token=r");
        const QString outcome = outcomeOf(std::move(task));
        QVERIFY2(outcome.startsWith(u"other: "), qPrintable(outcome));
        QCOMPARE(m_repository->userRequests, 0);
        QVERIFY(m_flag.assigned.isEmpty());
        QVERIFY(!m_service->isAuthenticating());
    }

    void aHalfStoredSignInIsClearedAgain_data()
    {
        QTest::addColumn<bool>("failUserFetch");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the refresh token cannot be written")
            << false << "other: Failed to store token in Keychain";
        QTest::newRow("the user cannot be read nor the tokens cleared")
            << true
            << "other: Failed to fetch user: HTTP 503 The stored sign-in could not be removed: Failed to delete token "
               "from Keychain";
    }
    void aHalfStoredSignInIsClearedAgain()
    {
        QFETCH(bool, failUserFetch);
        QFETCH(QString, expected);
        if (failUserFetch) {
            m_repository->userError = std::make_exception_ptr(APIError::serverError("Failed to fetch user: HTTP 503"));
            m_keychain->failOn(InMemoryKeychainService::Operation::remove, QStringLiteral("refresh_token"));
        } else {
            m_keychain->failOn(InMemoryKeychainService::Operation::store, QStringLiteral("refresh_token"));
        }
        auto task = m_service->signInWithGoogle();
        m_driver.callback("access_token=a&refresh_token=r");
        QCOMPARE(outcomeOf(std::move(task)), expected);
        // The access token goes again; a refresh token that could not be
        // removed is what the failure reports.
        QCOMPARE(storedTokens(*m_tokens), failUserFetch ? QStringLiteral("- [r]") : QStringLiteral("- -"));
        QVERIFY(m_flag.assigned.isEmpty());
        QVERIFY(!m_service->isAuthenticating());
    }

    void aServiceDestroyedMidwayEndsItsSignIn()
    {
        auto task = m_service->signInWithGoogle();
        QVERIFY(m_driver.live);
        m_service.reset();
        QVERIFY(!m_driver.live);
        QCOMPARE(outcomeOf(std::move(task)), QStringLiteral("cancelled"));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("- -"));
    }

    void onTheDesktopOnlyTheAwaitedCallbackIsTaken()
    {
        CallbackURLRouter router;
        QList<QUrl> opened;
        const auto open = [&opened](const QUrl &url) {
            opened.append(url);
            return true;
        };
        WebAuthSessionFactory desktop = [&router, open](const QUrl &url, const QString &scheme,
                                                        WebAuthSession::Completion completion) {
            return std::unique_ptr<WebAuthSession>(
                std::make_unique<DesktopWebAuthSession>(router, url, scheme, std::move(completion), open));
        };
        m_service = makeService(desktop);
        const QString tokens = QStringLiteral("tandro://auth/callback?access_token=SECRET-A&refresh_token=SECRET-R");

        // Before any sign-in a callback is dropped.
        QVERIFY(!router.deliver(QUrl(tokens)));
        auto task = m_service->signInWithGoogle();
        QCOMPARE(opened, QList<QUrl>{signInPage});
        // The page was asked for with the sign-in's own state: long and random.
        QCOMPARE(m_repository->states.size(), 1);
        const QString state = m_repository->states.first();
        QVERIFY2(state.size() >= 43, qPrintable(state));
        QVERIFY(!router.deliver(QUrl("other://auth/callback?access_token=x&refresh_token=y")));

        // Callbacks that do not carry the state are ignored, said without their
        // tokens, and the sign-in keeps waiting.
        captured().clear();
        setLogSink(&captureLogLine);
        const QStringList foreign{tokens, tokens + "&state=", tokens + "&state=" + state.left(42),
                                  tokens + "&state=guess&state=" + state, tokens + "#state=" + state};
        for (const QString &url : foreign)
            QVERIFY2(!router.deliver(QUrl(url)), qPrintable(url));
        setLogSink(nullptr);
        QCOMPARE(captured().size(), foreign.size());
        for (const QString &line : captured()) {
            QVERIFY2(line.contains(u"ignored"), qPrintable(line));
            QVERIFY2(!line.contains(u"SECRET") && !line.contains(u"tandro://"), qPrintable(line));
        }
        QVERIFY(router.hasWaitingSession());
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("- -"));

        QVERIFY(router.deliver(QUrl("tandro://auth/callback?access_token=a&refresh_token=r&state=" + state)));
        QCOMPARE(outcomeOf(std::move(task)), QStringLiteral("user ann@example.com"));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("[a] [r]"));

        // Afterwards nothing is taken, its state or not; the next sign-in has a state of its own.
        QVERIFY(!router.deliver(QUrl("tandro://auth/callback?access_token=late&refresh_token=late&state=" + state)));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("[a] [r]"));
        auto second = m_service->signInWithGoogle();
        QCOMPARE(m_repository->states.size(), 2);
        QVERIFY(m_repository->states[1] != state);
        QVERIFY(!router.deliver(QUrl("tandro://auth/callback?access_token=b&refresh_token=b&state=" + state)));
        m_service.reset();
        QCOMPARE(outcomeOf(std::move(second)), QStringLiteral("cancelled"));
    }

    void aCallbackWithAnotherStateSignsNobodyIn()
    {
        // A session that does not filter by state still cannot sign anyone in.
        auto task = m_service->signInWithGoogle();
        m_driver.complete(QUrl("tandro://auth/callback?access_token=a&refresh_token=r&state=other"));
        QCOMPARE(outcomeOf(std::move(task)),
                 QStringLiteral("AuthError: The sign-in answer did not come from this sign-in"));
        QCOMPARE(storedTokens(*m_tokens), QStringLiteral("- -"));
        QVERIFY(m_flag.assigned.isEmpty());
    }

    void aSessionThatCannotGetCallbacksSaysWhy()
    {
        CallbackURLRouter router;
        router.setUnavailableReason(QStringLiteral("The folder /tmp/x is not private: it is a symbolic link"));
        int opened = 0;
        m_service = makeService([&router, &opened](const QUrl &url, const QString &scheme,
                                                   WebAuthSession::Completion completion) {
            return std::unique_ptr<WebAuthSession>(std::make_unique<DesktopWebAuthSession>(
                router, url, scheme, std::move(completion), [&opened](const QUrl &) { return ++opened > 0; }));
        });
        QCOMPARE(outcomeOf(m_service->signInWithGoogle()),
                 QStringLiteral("other: Tandro cannot receive the sign-in's answer: The folder /tmp/x is not "
                                "private: it is a symbolic link"));
        QCOMPARE(opened, 0);
        QVERIFY(!m_service->isAuthenticating());
    }
};

TANDRO_TEST_MAIN(GoogleSignInTest)
#include "tst_google_sign_in.moc"
