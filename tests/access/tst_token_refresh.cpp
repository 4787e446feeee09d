// Tests of token renewal: many expired requests share one, a refused one signs out, a failed one keeps it.
#include "support/TokenFixture.h"
#include "access/APIService.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

using namespace tandro;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;
using Op = InMemoryKeychainService::Operation;

// A namespace of its own: this file is compiled together with other tests.
namespace token_refresh_test {
namespace {

const QString usersMe = QStringLiteral("/api/v1/users/me");
const QString refreshPath = QStringLiteral("/api/v1/auth/refresh");

// No method is set here; the tests register this route as GET.
APIService::Call getUser()
{
    APIService::Call call;
    call.path = usersMe;
    call.authenticated = true;
    return call;
}

// The outcome of one request: "<status> <body>" or the error's text.
QCoro::Task<void> fetch(APIService *api, APIService::Call call, QString *outcome)
{
    // An outcome is written once, when the request has ended, and is never empty then. storm
    // relies on this to tell finished requests from running ones.
    try {
        const HttpResponse response = co_await api->send(std::move(call));
        *outcome = QString::number(response.statusCode) + u' ' + QString::fromUtf8(response.body);
    } catch (const Error &e) {
        *outcome = e.message();
    }
}

// The backend accepts only the current token.
FakeHttpServer::Handler acceptOnly(QByteArray token)
{
    // The token is captured by value because the handler is called long after acceptOnly has
    // returned. With "new", a request carrying "Bearer new" gets 200 and fetch reports "200 me",
    // while one carrying "Bearer old" gets 401.
    return [token](const RecordedRequest &request) {
        if (request.header("Authorization") == "Bearer " + token)
            return FakeHttpServer::text(200, "me");
        return FakeHttpServer::json(401, QJsonObject{{"detail", "Token expired"}});
    };
}

// The answer brings no refresh token, so the stored one has to survive a renewal.
FakeResponse renewed(const QString &token)
{
    return FakeHttpServer::json(200, QJsonObject{{"access_token", token}, {"token_type", "bearer"}});
}

} // namespace

class TokenRefreshTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<APIService> m_api;

    // Starts count requests at once and waits for all of them.
    QStringList storm(int count, APIService::Call call = getUser())
    {
        // The list gets its full size before the first request starts and never grows, because
        // each task writes through a pointer to its own entry.
        QStringList outcomes(count);
        // QCoro tasks begin to run as soon as they are called, so the loop below starts the whole
        // group before any answer is handled. The vector keeps the tasks until the wait is over.
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < count; ++i)
            tasks.push_back(fetch(m_api.get(), call, &outcomes[i]));
        // The wait gives up after 20 seconds. Requests still running then leave empty entries,
        // which make the caller's comparison fail.
        const bool done = test::spinUntil(
            [&] { return std::none_of(outcomes.begin(), outcomes.end(), [](const QString &o) { return o.isEmpty(); }); },
            20000);
        if (!done)
            qWarning("requests did not finish");
        return outcomes;
    }

    QString stored(const QString &key) const { return QString::fromUtf8(m_keychain->rawData(key).value_or("<none>")); }

private Q_SLOTS:
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        // Each test starts with the access token "old" and the refresh token "R". A server that
        // accepts only "new" therefore refuses the first send.
        m_tokens = test::tokenStoreInMemory(m_keychain, QStringLiteral("old"), QStringLiteral("R"));
        m_server = std::make_unique<FakeHttpServer>();
        m_api = std::make_unique<APIService>(m_server->url(), m_tokens);
    }

    void cleanup()
    {
        // The client is released before the server it talks to.
        m_api.reset();
        m_server.reset();
    }

    void fiftyExpiredRequestsShareOneRenewal()
    {
        // The store holds "old", so each of the fifty requests is refused once before the renewal.
        m_server->on("GET", usersMe, acceptOnly("new"));
        // The renewal answers late, so that every first answer arrives while it runs.
        m_server->on("POST", refreshPath, renewed(QStringLiteral("new")).withDelay(300ms));

        const QStringList outcomes = storm(50);
        QCOMPARE(outcomes, QStringList(50, QStringLiteral("200 me")));

        const auto renewals = m_server->requests("POST", refreshPath);
        QCOMPARE(renewals.size(), 1);
        QCOMPARE(renewals[0].json(), (QJsonObject{{"refresh_token", "R"}}));
        QCOMPARE(renewals[0].header("Content-Type"), QByteArray("application/json"));
        // The refresh token travels in the body alone; the expired access token must not be sent
        // along.
        QVERIFY(!renewals[0].hasHeader("Authorization"));

        const auto calls = m_server->requests("GET", usersMe);
        // 100 is 50 refused sends with "old" plus 50 repeats with "new"; the count below confirms
        // the second half.
        QCOMPARE(calls.size(), 100);
        QCOMPARE(std::count_if(calls.begin(), calls.end(),
                               [](const RecordedRequest &r) { return r.header("Authorization") == "Bearer new"; }),
                 50);
        QCOMPARE(stored(QStringLiteral("access_token")), QStringLiteral("new"));
        // The renewal answer had no refresh token, so "R" is kept and not erased.
        QCOMPARE(stored(QStringLiteral("refresh_token")), QStringLiteral("R"));
        QVERIFY(!m_api->networkInterceptor().isRefreshing());

        // A 401 after the renewal has ended starts a new one.
        m_server->on("GET", usersMe, acceptOnly("newer"));
        // The stored "new" is now refused in its turn. The server's record adds up over the whole
        // test, so one more renewal makes two.
        m_server->on("POST", refreshPath, renewed(QStringLiteral("newer")));
        QCOMPARE(storm(1), QStringList{QStringLiteral("200 me")});
        QCOMPARE(m_server->requests("POST", refreshPath).size(), 2);
    }

    // These three statuses count as a refusal of the refresh token; the next test shows that 429,
    // 500 and 503 do not.
    void refusedRenewalClearsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    void refusedRenewalClearsTheSession()
    {
        QFETCH(int, status);
        int ended = 0;
        // The counter is declared before the subscription, so it outlives the callback that refers
        // to it.
        const Subscription following =
            m_api->networkInterceptor().sessionEnded().subscribe([&ended](const std::monostate &) { ++ended; });
        m_server->on("GET", usersMe, acceptOnly("new"));
        // The delay gives the other 401 answers time to arrive while the renewal runs, so that
        // they share its refusal.
        m_server->on("POST", refreshPath, FakeHttpServer::json(status, QJsonObject{}).withDelay(200ms));

        QCOMPARE(storm(50), QStringList(50, QStringLiteral("Unauthorized. Please login again.")));
        QCOMPARE(m_server->requests("POST", refreshPath).size(), 1);
        // 50 and not 100: after a refused renewal no request is sent a second time.
        QCOMPARE(m_server->requests("GET", usersMe).size(), 50);
        QVERIFY(m_keychain->keys().isEmpty());
        // Fifty failed requests still announce the end of the session once.
        QCOMPARE(ended, 1);

        // Now nothing is sent at all.
        QCOMPARE(storm(1), QStringList{QStringLiteral("Unauthorized. Please login again.")});
        // The count has not moved: with no token in the keychain the request fails before it
        // reaches the server.
        QCOMPARE(m_server->requests("GET", usersMe).size(), 50);
    }

    // A server that fails to renew (or cannot be reached) keeps the session:
    // each question fails with the real reason, the next renews again, and
    // only a refusal of the refresh token ends the session.
    void aFailingRenewalServerKeepsTheSessionUntilItRefusesTheToken()
    {
        int ended = 0;
        const Subscription following =
            m_api->networkInterceptor().sessionEnded().subscribe([&ended](const std::monostate &) { ++ended; });
        m_server->on("GET", usersMe, acceptOnly("new"));
        // Each step pairs a renewal answer with the text the user sees. A "detail" in the body is
        // quoted; an HTML body or an empty object falls back to the status; Retry-After adds the
        // waiting time. A dropped connection gives the plain network error without the prefix
        // about the session.
        const struct {
            FakeResponse answer;
            QString outcome;
        } steps[] = {
            {FakeHttpServer::json(500, QJsonObject{{"detail", "Database unavailable"}}),
             u"The session could not be renewed: Database unavailable"_s},
            {FakeHttpServer::text(503, "<html>busy</html>", "text/html").withHeader("Retry-After", "30"),
             u"The session could not be renewed: HTTP 503. Try again in 30 seconds."_s},
            {FakeHttpServer::json(429, QJsonObject{}), u"The session could not be renewed: HTTP 429"_s},
            {FakeHttpServer::drop(), u"Connection closed"_s},
        };
        // The server's record is never reset between steps, so each step compares with the total
        // left by the one before.
        int renewals = 0;
        for (const auto &step : steps) {
            m_server->on("POST", refreshPath, step.answer);
            QCOMPARE(storm(3), QStringList(3, step.outcome));
            // These answers have no delay, so a request whose 401 arrives after a renewal has
            // already failed may start another. Only growth is checked, not an exact count.
            QVERIFY(m_server->requests("POST", refreshPath).size() > renewals);
            renewals = int(m_server->requests("POST", refreshPath).size());
            QCOMPARE(stored(QStringLiteral("access_token")), QStringLiteral("old"));
            QCOMPARE(stored(QStringLiteral("refresh_token")), QStringLiteral("R"));
            QCOMPARE(ended, 0);
        }
        // The same session that survived four failures now ends, because this answer refuses the
        // refresh token itself.
        m_server->on("POST", refreshPath, FakeHttpServer::json(401, QJsonObject{{"detail", "Invalid refresh token"}}));
        QCOMPARE(storm(1), QStringList{QStringLiteral("Unauthorized. Please login again.")});
        QCOMPARE(ended, 1);
        QVERIFY(m_keychain->keys().isEmpty());
    }

    void aRenewalThatCannotReachTheBackendKeepsTheSession()
    {
        m_server->on("GET", usersMe, acceptOnly("new"));
        m_server->on("POST", refreshPath, FakeHttpServer::drop().withDelay(200ms));

        const QStringList outcomes = storm(20);
        QCOMPARE(outcomes.size(), 20);
        // All callers must get the same reason; if they do not, the joined list shows which ones
        // differ.
        QVERIFY2(outcomes.count(outcomes[0]) == 20, qPrintable(outcomes.join(u'|')));
        QCOMPARE(outcomes[0], QStringLiteral("Connection closed"));
        QCOMPARE(stored(QStringLiteral("access_token")), QStringLiteral("old"));
        QCOMPARE(stored(QStringLiteral("refresh_token")), QStringLiteral("R"));
        // The number is remembered and not fixed, since a late 401 may have started a further
        // renewal. What counts below is that the next request adds exactly one.
        const int renewals = m_server->requests("POST", refreshPath).size();
        QVERIFY(renewals >= 1);

        // The next 401 starts a fresh renewal.
        m_server->on("POST", refreshPath, renewed(QStringLiteral("new")));
        QCOMPARE(storm(1), QStringList{QStringLiteral("200 me")});
        QCOMPARE(m_server->requests("POST", refreshPath).size(), renewals + 1);
    }

    // In each row, "renewals" counts the requests to the refresh path and "sends" the requests to
    // the path under test, so a needless renewal or repeat shows up even when the final text is
    // right.
    void renewalEdgeCases_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<QByteArray>("renewalAnswer"); // empty: renew to "new"
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("renewals");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("storedAccess");

        // Without a refresh token there is nothing to renew with: no renewal is sent, the request
        // is not repeated, and the access token stays in the keychain.
        QTest::newRow("no refresh token") << usersMe << false << QByteArray() << "Unauthorized. Please login again."
                                          << 0 << 1 << "old";
        // A 200 without an access token counts as a failed renewal: the error names the missing
        // key, the request is not repeated and "old" stays stored.
        QTest::newRow("malformed renewal answer")
            << usersMe << true << QByteArray(R"({"token_type":"bearer"})") << "Key \"access_token\" is missing" << 1
            << 1 << "old";
        // A 401 from the login path is an answer about the login and not an expired token, so it
        // is returned as it came, without a renewal.
        QTest::newRow("login is not renewed")
            << QStringLiteral("/api/v1/auth/login") << true << QByteArray() << "401 {\"detail\":\"Token expired\"}" << 0
            << 1 << "old";
        // The renewal succeeds and "new" is stored, but the repeat is refused too. The second 401
        // goes to the caller, which keeps a server that always refuses from causing an endless
        // loop.
        QTest::newRow("second 401 is returned") << QStringLiteral("/api/v1/always-401") << true << QByteArray()
                                                << "401 {\"detail\":\"Token expired\"}" << 1 << 2
                                                << "new";
    }

    void renewalEdgeCases()
    {
        QFETCH(QString, path);
        QFETCH(bool, hasRefreshToken);
        QFETCH(QByteArray, renewalAnswer);
        QFETCH(QString, expected);
        QFETCH(int, renewals);
        QFETCH(int, sends);
        QFETCH(QString, storedAccess);

        if (!hasRefreshToken)
            test::runSync(m_keychain->remove(QStringLiteral("refresh_token")));
        // No token in this test is "never", neither "old" nor the renewed "new", so each send to
        // this path is refused.
        m_server->on("GET", path, acceptOnly("never"));
        m_server->on("POST", refreshPath,
                     renewalAnswer.isEmpty() ? renewed(QStringLiteral("new"))
                                             : FakeHttpServer::text(200, renewalAnswer, "application/json"));
        APIService::Call call = getUser();
        call.path = path;
        QCOMPARE(storm(1, call), QStringList{expected});
        QCOMPARE(m_server->requests("POST", refreshPath).size(), renewals);
        QCOMPARE(m_server->requests("GET", path).size(), sends);
        QCOMPARE(stored(QStringLiteral("access_token")), storedAccess);
    }

    void aSuccessfulAnswerDoesNotLookAtTheTokensAgain()
    {
        m_server->on("GET", usersMe, acceptOnly("old"));
        // The count is taken as a difference, because filling the store in init may already have
        // used the keychain.
        const int reads = m_keychain->operationCount();
        QCOMPARE(storm(1), QStringList{QStringLiteral("200 me")});
        QCOMPARE(m_keychain->operationCount(), reads + 1); // the one read of the frame
    }

    void renewedTokensThatCannotBeSavedAreReported()
    {
        m_server->on("GET", usersMe, acceptOnly("new"));
        m_server->on("POST", refreshPath, renewed(QStringLiteral("new")));
        m_keychain->failOn(Op::store);
        // The server did renew, but tokens that were not saved are not used: each caller gets the
        // storage error and not "200 me".
        QCOMPARE(storm(3), QStringList(3, QStringLiteral("Failed to store token in Keychain")));
        QCOMPARE(stored(QStringLiteral("access_token")), QStringLiteral("old"));
    }

    void theRenewalFollowsTheConfiguredAddress()
    {
        // Through "localhost" rather than 127.0.0.1: the renewal goes to that same address.
        const QString base = QStringLiteral("http://localhost:%1").arg(m_server->port());
        // The new service shares the token store of the old one, so the session set up in init
        // carries on.
        m_api = std::make_unique<APIService>(base, m_tokens);
        m_server->on("GET", usersMe, acceptOnly("new"));
        m_server->on("POST", refreshPath, renewed(QStringLiteral("new")));
        QCOMPARE(storm(1), QStringList{QStringLiteral("200 me")});
        // The Host header shows which name the client used. The fake server answers under both, so
        // a successful request alone would not prove where the renewal was addressed.
        QCOMPARE(m_server->requests("POST", refreshPath).last().header("Host"),
                 QStringLiteral("localhost:%1").arg(m_server->port()).toUtf8());
    }
};

} // namespace token_refresh_test

TANDRO_TEST_MAIN(token_refresh_test::TokenRefreshTest)
#include "tst_token_refresh.moc"
