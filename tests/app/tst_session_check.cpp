// The start-up check of the stored sign-in against the fake backend, in
// virtual time: no token, a rejected token, no backend, no answer in time, a
// user; and the Copilot start that the splash waits for at most 5 s.
#include "app/SessionCheck.h"

#include "access/APIService.h"
#include "access/SessionState.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"
#include "support/VirtualClock.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTest>

using namespace tandro;

namespace session_check_test {
namespace {

// Differs from the id in userRecord, so the expected user id in a row tells whether it came from
// the token or from the backend's answer.
const QString tokenUserId = QStringLiteral("0b5c7d2e-1111-4a2b-9c3d-4e5f60718293");

// An access token whose payload names the user.
QString tokenFor(const QString &userId)
{
    // The exp claim counts seconds since 1970 and lies far in the future, so the token does not
    // count as expired. The value is above 2147483647, the largest signed 32-bit number, hence
    // qint64.
    const QByteArray payload = QJsonDocument(QJsonObject{{"sub", userId}, {"exp", qint64(4102444800)}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("e30.") +
           QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".sig");
}

// The id has upper-case letters on purpose: the signed-in row expects it in lower case.
QJsonObject userRecord()
{
    return QJsonObject{{"id", "9F1E2D3C-4B5A-4678-9ABC-DEF012345678"},
                       {"email", "ada@example.com"},
                       {"name", "Ada"},
                       {"is_active", true},
                       {"is_verified", true}};
}

// Takes the services by value, so the coroutine keeps its own copy while it is suspended. The
// outcome goes through the pointer, which has to stay valid until the check ends; an empty
// optional means it is still running.
QCoro::Task<void> runCheck(SessionCheckServices services, std::optional<SessionCheckOutcome> *out)
{
    auto check = checkAuthentication(std::move(services));
    *out = co_await std::move(check);
}

// Logs the call and completes without suspending, as a Copilot that starts at once.
QCoro::Task<void> copilotThatRecords(QStringList *events)
{
    events->append(QStringLiteral("copilot"));
    co_return;
}

// Logs before it sleeps, so the call is seen even though the start takes 60 s of virtual time, far
// beyond the 5 s the check waits for it. It resumes when the clock is advanced that far.
QCoro::Task<void> copilotThatHangs(Clock *clock, QStringList *events)
{
    events->append(QStringLiteral("copilot"));
    co_await clock->sleep(std::chrono::seconds(60));
}

// The table carries both enums as int, and the test casts them back.
enum class Backend { none, unauthorized, offline, silent, user };
enum class CopilotKind { records, hangs };

} // namespace

// The table rows and the two separate tests run the check against a fake server on the loopback
// interface and an in-memory keychain. Network traffic needs real time and a running event loop,
// while limits and delays follow the virtual clock, which moves when a test advances it. The tests
// share that clock, so its time adds up from one to the next.
class SessionCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A proxy set on the machine could catch the requests meant for the fake server.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    // Each row gives the stored state and the behaviour of backend and Copilot, then what must
    // hold when the check ends. A requests value of -1 leaves the number of user reads unchecked;
    // events lists the Copilot start and the sign-in in the order they happened.
    void startupTable_data()
    {
        QTest::addColumn<bool>("storedToken");
        QTest::addColumn<int>("backend");
        QTest::addColumn<int>("copilot");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("tokensKept");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QStringList>("events");

        // The id from userRecord in lower case.
        const QString fromRecord = QStringLiteral("9f1e2d3c-4b5a-4678-9abc-def012345678");
        // The backend would answer with a user here, so 0 requests shows that the missing token
        // alone stops the check.
        QTest::newRow("no token: no request") << false << int(Backend::user) << int(CopilotKind::records)
                                              << int(SessionCheckOutcome::noToken) << 0 << false << false << QString()
                                              << QStringList();
        // The tokens are gone at the end, yet the session still holds the user id it took from the
        // token.
        QTest::newRow("401: both tokens go") << true << int(Backend::unauthorized) << int(CopilotKind::records)
                                             << int(SessionCheckOutcome::unauthorized) << -1 << false << false
                                             << tokenUserId << QStringList();
        // The 0 counts what the fake server received; in this row the API service is given another
        // address.
        QTest::newRow("offline: tokens kept") << true << int(Backend::offline) << int(CopilotKind::records)
                                              << int(SessionCheckOutcome::failed) << 0 << true << false
                                              << tokenUserId << QStringList();
        // Running into the limit still signs in. No record arrived, so the user id is the one from
        // the token.
        QTest::newRow("no answer in 5 s: Copilot, then the chat")
            << true << int(Backend::silent) << int(CopilotKind::records) << int(SessionCheckOutcome::timedOut) << 1
            << true << true << tokenUserId << QStringList{"copilot", "authenticated"};
        // The events equal those of the row above, because the hanging start is logged before it
        // hangs and the sign-in follows once the wait for it is given up.
        QTest::newRow("no answer and a Copilot that hangs: the chat after 5 s more")
            << true << int(Backend::silent) << int(CopilotKind::hangs) << int(SessionCheckOutcome::timedOut) << 1
            << true << true << tokenUserId << QStringList{"copilot", "authenticated"};
        // Copilot is missing from the events because the check has not started it by the time it
        // ends.
        QTest::newRow("a user: lower-case id, chat before Copilot")
            << true << int(Backend::user) << int(CopilotKind::records) << int(SessionCheckOutcome::signedIn) << 1
            << true << true << fromRecord << QStringList{"authenticated"};
    }

    // Builds the services for one row, runs the check while moving the virtual clock, then
    // compares outcome, requests, tokens, session and events with the row.
    void startupTable()
    {
        QFETCH(bool, storedToken);
        QFETCH(int, backend);
        QFETCH(int, copilot);
        QFETCH(int, outcome);
        QFETCH(int, requests);
        QFETCH(bool, tokensKept);
        QFETCH(bool, authenticated);
        QFETCH(QString, userId);
        QFETCH(QStringList, events);

        // The clock outlives the row: requests still in flight end after it.
        test::VirtualClock &clock = m_clock;
        // The server takes the virtual clock, so a delayed answer falls due by advancing it and
        // not by waiting.
        test::FakeHttpServer server(clock);
        const auto user = backendAnswerFor(Backend(backend));
        server.on("GET", "/api/v1/users/me", user);
        // The refresh is refused as well, so a 401 on the user read cannot be mended with a new
        // access token.
        server.on("POST", "/api/v1/auth/refresh", test::FakeHttpServer::json(401, QJsonObject{{"detail", "expired"}}));

        auto keychain = std::make_shared<InMemoryKeychainService>();
        if (storedToken)
            test::tokenStoreInMemory(keychain, tokenFor(tokenUserId), QStringLiteral("r"));
        // A new start, as the application makes it: nothing read from the
        // keychain yet, signed out and no user until the check has run.
        test::TestFolder folder;
        auto preferences = std::make_shared<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        auto tokens = std::make_shared<TokenStore>(
            KeychainStore::deferred(keychain, std::make_shared<InMemoryKeychainService>(), preferences));
        // The offline row uses a loopback port that is not the fake server's, so the request fails
        // without reaching it.
        const QString base = Backend(backend) == Backend::offline ? QStringLiteral("http://127.0.0.1:9") : server.url();
        auto api = std::make_shared<APIService>(base, tokens, clock);
        auto state = std::make_shared<AuthenticationState>(tokens);
        auto session = std::make_shared<UserSessionManager>(tokens);
        // Holds in the rows with a stored token too: building the session manager alone does not
        // set a user.
        QVERIFY(!session->currentUserId());

        QStringList seen;
        // Logs changes to signed in and leaves out changes to signed out, so a row that ends
        // signed out expects no entry.
        connect(state.get(), &AuthenticationState::isAuthenticatedChanged, this, [&seen, &state] {
            if (state->isAuthenticated())
                seen << QStringLiteral("authenticated");
        });

        // The empty last member is the callback for messages, which the keyring test below fills
        // in. The Copilot start is set afterwards, by row.
        SessionCheckServices services{tokens, api, session, state, nullptr, &clock, {}};
        if (CopilotKind(copilot) == CopilotKind::records)
            services.initializeCopilot = [&seen] { return copilotThatRecords(&seen); };
        else
            services.initializeCopilot = [&seen, &clock] { return copilotThatHangs(&clock, &seen); };

        std::optional<SessionCheckOutcome> result;
        // A QCoro task starts at once, so the check has run to its first suspension when this line
        // is done.
        auto task = runCheck(services, &result);
        // Real time for the loopback exchange, virtual time for the limits.
        for (int step = 0; step < 400 && !result; ++step) {
            // Runs the event loop, without which neither the server nor the client would make
            // progress.
            QTest::qWait(5);
            // Steps 0 to 20 leave the clock alone, which gives the loopback exchange about 105 ms
            // before a limit can approach. Steps 21 to 399 add 100 ms each, 37.9 s in all, enough
            // for the 5 s wait for the backend and the further 5 s for Copilot.
            if (step > 20)
                clock.advance(std::chrono::milliseconds(100));
        }
        // Fails here if the steps ran out first; reading the empty optional below would be
        // undefined.
        QVERIFY(result);
        QCOMPARE(int(*result), outcome);
        // One read told whether a token is stored and whose it is: the one
        // look-up left is the store's own, for a half-written session.
        QCOMPARE(keychain->operationCount(InMemoryKeychainService::Operation::exists), 1);
        // A negative count in the row skips this comparison.
        if (requests >= 0)
            QCOMPARE(int(server.requests("GET", "/api/v1/users/me").size()), requests);
        QCOMPARE(test::runSync(tokens->hasAccessToken()), tokensKept);
        QCOMPARE(state->isAuthenticated(), authenticated);
        // No user compares as an empty string, as the row without a token expects.
        QCOMPARE(session->currentUserId().value_or(QString()), userId);
        QCOMPARE(seen, events);
        // A Copilot start that outlived the wait ends now, so nothing stays suspended.
        clock.advance(std::chrono::seconds(61));
        // Advancing makes the sleeper due, as 61 s is more than its 60 s, and this wait lets the
        // event loop finish what resumed while the row's objects still exist.
        QTest::qWait(5);
    }

    // A keyring left locked at start (its unlock prompt dismissed) is no
    // signed-out session: no request goes out without its token, the tokens
    // stay, the sign-in screen says the keyring is locked, and Try Again,
    // once the keyring is unlocked, signs in.
    void aKeyringLeftLockedKeepsTheSignInForTryAgain()
    {
        test::VirtualClock &clock = m_clock;
        test::FakeHttpServer server(clock);
        // The server is ready to answer with a user, so the empty request list further down means
        // that nothing was sent.
        server.on("GET", "/api/v1/users/me", test::FakeHttpServer::json(200, userRecord()));
        auto keychain = std::make_shared<InMemoryKeychainService>();
        test::tokenStoreInMemory(keychain, tokenFor(tokenUserId), QStringLiteral("r"));
        test::TestFolder folder;
        auto preferences = std::make_shared<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        auto tokens = std::make_shared<TokenStore>(
            KeychainStore::deferred(keychain, std::make_shared<InMemoryKeychainService>(), preferences));
        auto api = std::make_shared<APIService>(server.url(), tokens, clock);
        auto state = std::make_shared<AuthenticationState>(tokens);
        auto session = std::make_shared<UserSessionManager>(tokens);
        QStringList reported;
        // Collects the messages the check reports, so the test can see their text and their
        // number.
        SessionCheckServices services{tokens, api, session, state, nullptr, &clock,
                                      [&reported](const QString &text) { reported << text; }};

        // Locked after the tokens were stored, so the sign-in is present but cannot be read.
        keychain->setLeftLocked(true);
        // The services are passed as a copy and the same objects serve the second run.
        QCOMPARE(int(test::runSync(checkAuthentication(services))), int(SessionCheckOutcome::failed));
        QCOMPARE(reported, QStringList{KeychainError::keyringLocked().message()});
        QVERIFY(reported.constFirst().startsWith(QStringLiteral("The keyring is locked")));
        QVERIFY(server.requests("GET", "/api/v1/users/me").isEmpty());
        QVERIFY(!state->isAuthenticated());
        QCOMPARE(keychain->keys().size(), 2); // both tokens kept

        keychain->setLeftLocked(false);
        // Nothing is rebuilt between the runs, so the token store has to read the keychain again
        // and not hold on to the first failure.
        QCOMPARE(int(test::runSync(checkAuthentication(services))), int(SessionCheckOutcome::signedIn));
        // The count spans both runs: 0 from the locked one and 1 from this one.
        QCOMPARE(server.requests("GET", "/api/v1/users/me").size(), 1);
        QVERIFY(state->isAuthenticated());
    }

    // A late answer after the limit changes nothing.
    void lateAnswerIsDropped()
    {
        // Races an operation of 6 s against a limit of 5 s and moves the clock past the two in
        // separate steps.
        test::VirtualClock &clock = m_clock;
        std::optional<int> value;
        bool timedOut = false;
        // The clock is a parameter and not a capture, because a coroutine copies its parameters
        // into its frame but reaches captures through the lambda object.
        auto late = [](Clock *c) -> QCoro::Task<int> {
            co_await c->sleep(std::chrono::seconds(6));
            co_return 7;
        };
        // Turns the two endings into plain values: the answer goes to out, the timeout error sets
        // the flag. Both targets belong to the test, which outlasts the race.
        auto race = [](Clock *c, QCoro::Task<int> op, std::optional<int> *out, bool *timeout) -> QCoro::Task<void> {
            try {
                auto raced = raceWithLimit<int>(*c, std::chrono::seconds(5), std::move(op));
                *out = co_await std::move(raced);
            } catch (const AuthTimeoutError &) {
                *timeout = true;
            }
        };
        auto task = race(&clock, late(&clock), &value, &timedOut);
        // At exactly 5 s the limit is due, while the operation still has 1 s to go.
        clock.advance(std::chrono::seconds(5));
        QVERIFY(test::spinUntil([&] { return timedOut; }, 2000));
        // The late answer falls due in this advance, and is dropped.
        clock.advance(std::chrono::seconds(2));
        // The clock stands 7 s after the start, so the 6 s operation has had its time; a value of
        // 7 here would mean that its answer got through.
        QVERIFY(!value);
    }

private:
    // A member, so that it lives longer than the coroutines and servers of a single test or row.
    // It is not set back between them, so delays have to be relative to the present time.
    test::VirtualClock m_clock;

    // Gives the answer for the user read. The offline case takes the default too, since its
    // requests go elsewhere.
    static test::FakeResponse backendAnswerFor(Backend backend)
    {
        switch (backend) {
        case Backend::unauthorized:
            return test::FakeHttpServer::json(401, QJsonObject{{"detail", "Not authenticated"}});
        case Backend::silent:
            // A good answer that comes after 30 s of virtual time, well past the 5 s limit, so the
            // row tests lateness and not a bad answer.
            return test::FakeHttpServer::json(200, userRecord()).withDelay(std::chrono::seconds(30));
        default:
            return test::FakeHttpServer::json(200, userRecord());
        }
    }
};

} // namespace session_check_test

// The macro stands outside the namespace, hence the qualified class name.
TANDRO_TEST_MAIN(session_check_test::SessionCheckTest)
#include "tst_session_check.moc"
