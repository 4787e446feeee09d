// Tests of the account requests (sign-in, sign-up, sign-out, user, config): what each sends and gets back.
#include "support/TokenFixture.h"
#include "access/AccountRequests.h"
#include "base/Json.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/APIError.h"

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;

// A namespace of its own: this file is compiled together with other tests.
namespace account_requests_test {
namespace {

// Runs the account requests against a fake HTTP server and compares each outcome, flattened to one
// line of text, with an expected line. A row names an operation: run() turns the name into the
// call, pathOf() and methodOf() into the route the server answers on, and outcomeOf() turns the
// value or the exception into text. The sending side is tested from the requests the server
// recorded. init() puts fresh tokens A1 and R1 in memory, and each test makes its own server and
// client around them, so a test that clears or renews tokens leaves nothing for the next.
const QString usersMe = QStringLiteral("/api/v1/users/me");
const QString appConfig = QStringLiteral("/api/v1/app/config");
const QString loginPath = QStringLiteral("/api/v1/auth/login");
const QString logoutPath = QStringLiteral("/api/v1/auth/logout");
const QString registerPath = QStringLiteral("/api/v1/auth/register");
const QString googlePath = QStringLiteral("/api/v1/auth/google/authorize");
const QString refreshPath = QStringLiteral("/api/v1/auth/refresh");

QJsonObject userJson()
{
    return QJsonObject{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                       {"email", "a@b.c"},
                       {"name", "Ann"},
                       {"is_active", true},
                       {"is_verified", false}};
}

// One body for two requests: served with 200 to "user" and with 201 to "register", it passes the
// status check and fails in the decoder.
QJsonObject userWithoutEmail()
{
    QJsonObject user = userJson();
    user.remove("email");
    return user;
}

// Built through the record's own toJson(), so members no test looks at are present too and the
// decoder has no reason to stop at them.
QJsonObject configJson()
{
    AppConfigResponse config;
    config.user.id = QStringLiteral("u1");
    config.user.email = QStringLiteral("a@b.c");
    config.credits.totalRemaining = QStringLiteral("10.5");
    QJsonObject object = config.toJson();
    // Backend dates may carry fractional seconds.
    QJsonObject credits = object.value("credits").toObject();
    credits.insert("reset_date", "2025-03-01T09:30:00.250Z");
    // toObject() gave a copy, so the new date reaches the answer only by putting the changed
    // object back under "credits".
    object.insert("credits", credits);
    return object;
}

QByteArray body(const QJsonObject &object)
{
    return json::toBytes(object);
}

// Holds both texts so that a row shows which one wins: "config" reports D, while "user" and
// "logout" report neither and name the status instead.
QByteArray detailAndMessage()
{
    return body(QJsonObject{{"detail", "D"}, {"message", "M"}});
}

QByteArray messageOnly()
{
    return body(QJsonObject{{"message", "M"}});
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Until then such a kind would read as an empty name before the colon.
QString kindName(APIErrorKind kind)
{
    switch (kind) {
    case APIErrorKind::decodingError: return QStringLiteral("decodingError");
    case APIErrorKind::networkError: return QStringLiteral("networkError");
    case APIErrorKind::serverError: return QStringLiteral("serverError");
    case APIErrorKind::invalidURL: return QStringLiteral("invalidURL");
    case APIErrorKind::noData: return QStringLiteral("noData");
    case APIErrorKind::unauthorized: return QStringLiteral("unauthorized");
    case APIErrorKind::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// The outcome of a request as one line of text.
template <class T, class Describe>
QString outcomeOf(QCoro::Task<T> task, Describe describe)
{
    // The task and describe() both run inside the try, so a failure in either becomes text.
    // Handlers are tried in order: APIError, which has a kind to report, comes before the plainer
    // Error, whose "other: " shows that the request passed an error on without giving it a kind.
    // Exceptions of neither type go on to the caller.
    try {
        return describe(test::runSync(std::move(task)));
    } catch (const APIError &e) {
        return kindName(e.kind()) + QStringLiteral(": ") + e.message();
    } catch (const Error &e) {
        return QStringLiteral("other: ") + e.message();
    }
}

QString describeUser(const UserRead &user)
{
    return QStringLiteral("user ") + user.email;
}

QString describeConfig(const APIService::AppConfigWithHeaders &config)
{
    // The three texts are filled in by one arg() call, which replaces them in one pass: a percent
    // sign in an ETag is not taken for a place marker, as it could be with chained calls.
    return QStringLiteral("config %1 etag=%2 maxAge=%3")
        .arg(config.config.user.email, config.etag.value_or(QStringLiteral("none")),
             config.maxAge ? QString::number(*config.maxAge) : QStringLiteral("none"));
}

// The arguments are fixed here, and whatEachRequestSends() looks for the same values in the
// bodies. A misspelt operation gives a text that no row expects, so it fails instead of passing
// unnoticed.
QString run(const QString &operation, APIService &api)
{
    if (operation == u"user")
        return outcomeOf(getCurrentUser(api), describeUser);
    if (operation == u"config")
        return outcomeOf(getAppConfig(api), describeConfig);
    if (operation == u"login") {
        return outcomeOf(login(api, LoginRequest{"a@b.c", "pw"}), [](const TokenResponse &tokens) {
            return QStringLiteral("tokens %1/%2").arg(tokens.access_token, tokens.refresh_token);
        });
    }
    if (operation == u"logout") {
        return outcomeOf(logout(api, QStringLiteral("R1")),
                         [](const LogoutResponse &answer) { return QStringLiteral("logout ") + answer.message; });
    }
    // Name, email and password are all texts, so the compiler would not notice two of them
    // swapped; the body check in whatEachRequestSends() does.
    if (operation == u"register")
        return outcomeOf(registerUser(api, "Ann", "a@b.c", "pw"), describeUser);
    if (operation == u"google") {
        return outcomeOf(getGoogleAuthURL(api), [](const GoogleAuthResponse &answer) {
            return QStringLiteral("page ") + answer.authorization_url;
        });
    }
    return QStringLiteral("unknown operation");
}

QString pathOf(const QString &operation)
{
    static const QHash<QString, QString> paths{{"user", usersMe},       {"config", appConfig},
                                               {"login", loginPath},    {"logout", logoutPath},
                                               {"register", registerPath}, {"google", googlePath}};
    return paths.value(operation);
}

QByteArray methodOf(const QString &operation)
{
    return (operation == u"user" || operation == u"config" || operation == u"google") ? "GET" : "POST";
}

// The values must be streamed in the order and with the types of the columns in
// answerMapping_data(): operation, answer, expected.
void addRow(const char *name, const char *operation, const FakeResponse &answer, const QString &expected)
{
    QTest::newRow(name) << QString::fromLatin1(operation) << answer << expected;
}

// Each request's own answer mapping.
void addAnswerRows()
{
    const auto text = [](int status, const QByteArray &bytes) { return FakeHttpServer::text(status, bytes); };
    const auto json = [](int status, const QJsonObject &object) { return FakeHttpServer::json(status, object); };
    // "user", "register", "logout" and "google" let the decoder's error through as it is. "config"
    // and "login" wrap the same sort of failure as a decodingError that begins with "Failed to
    // decode response: ".
    const QString undecodable = QStringLiteral("other: Key \"email\" is missing");

    addRow("user 200", "user", json(200, userJson()), "user a@b.c");
    addRow("user 200 undecodable: the decoder's own error", "user", json(200, userWithoutEmail()), undecodable);
    addRow("user 403 body unread", "user", text(403, detailAndMessage()), "serverError: Failed to fetch user: HTTP 403");
    // The body is a complete user, so the status alone makes this a failure: 200 is the success
    // here, while "register" below wants 201.
    addRow("user 201 is no success", "user", json(201, userJson()), "serverError: Failed to fetch user: HTTP 201");

    addRow("config 200 with headers", "config",
           json(200, configJson()).withHeader("ETag", "W/\"v1\"").withHeader("Cache-Control", "public, max-age=300"),
           "config a@b.c etag=W/\"v1\" maxAge=300");
    addRow("config 200 without headers", "config", json(200, configJson()), "config a@b.c etag=none maxAge=none");
    // The user member is complete, which leaves the absent "credits" as what the decoder reports.
    addRow("config 200 undecodable", "config", json(200, QJsonObject{{"user", userJson()}}),
           "decodingError: Failed to decode response: Key \"credits\" is missing");
    addRow("config 500 detail", "config", text(500, detailAndMessage()), "serverError: D");
    addRow("config 500 message", "config", text(500, messageOnly()), "serverError: M");
    addRow("config 500 not JSON: never the body text", "config", text(500, "oops"), "serverError: HTTP 500");

    addRow("login 200", "login", json(200, QJsonObject{{"access_token", "A"}, {"refresh_token", "R"}, {"token_type", "bearer"}}),
           "tokens A/R");
    addRow("login 200 undecodable", "login", json(200, QJsonObject{{"access_token", "A"}}),
           "decodingError: Failed to decode response: Key \"refresh_token\" is missing");
    // At sign-in a 401 means a wrong password, not an expired token: the server's text is kept,
    // the kind is not unauthorized, and the request count in answerMapping() shows that no renewal
    // was tried.
    addRow("login 401 detail", "login", json(401, QJsonObject{{"detail", "Incorrect email or password"}}),
           "serverError: Incorrect email or password");
    addRow("login 500 plain", "login", text(500, "boom"), "serverError: HTTP 500");

    addRow("logout 200", "logout", json(200, QJsonObject{{"message", "bye"}}), "logout bye");
    addRow("logout 200 undecodable", "logout", json(200, QJsonObject{}), "other: Key \"message\" is missing");
    addRow("logout 500 detail ignored", "logout", text(500, detailAndMessage()), "serverError: Logout failed: HTTP 500");
    addRow("logout 401", "logout", text(401, detailAndMessage()), "serverError: Logout failed: HTTP 401");

    addRow("register 201", "register", json(201, userJson()), "user a@b.c");
    addRow("register 201 undecodable", "register", json(201, userWithoutEmail()), undecodable);
    addRow("register 200 detail", "register", json(200, QJsonObject{{"detail", "Use 201"}}), "serverError: Use 201");
    // A user object has neither "detail" nor "message", so the text falls back to the status. The
    // row above has a "detail" with the same status, and there that text is used.
    addRow("register 200 plain user", "register", json(200, userJson()), "serverError: Registration failed: HTTP 200");
    addRow("register 400 message", "register", text(400, messageOnly()), "serverError: M");
    addRow("register 500 empty", "register", FakeHttpServer::empty(500), "serverError: Registration failed: HTTP 500");

    addRow("google 200", "google", json(200, QJsonObject{{"authorization_url", "https://accounts.example/x"}}),
           "page https://accounts.example/x");
    addRow("google 200 undecodable", "google", json(200, QJsonObject{}),
           "other: Key \"authorization_url\" is missing");
    addRow("google 500 plain", "google", text(500, "down"), "serverError: Failed to get Google auth URL: HTTP 500");
    addRow("google 400 detail", "google", text(400, detailAndMessage()), "serverError: D");
}

} // namespace

class AccountRequestsTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts signed in.
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_tokens = test::tokenStoreInMemory(m_keychain, QStringLiteral("A1"), QStringLiteral("R1"));
    }

    void answerMapping_data()
    {
        // QFETCH in answerMapping() finds these columns by name and checks the type, so both must
        // agree on the two sides.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("expected");
        addAnswerRows();
    }

    void answerMapping()
    {
        QFETCH(QString, operation);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, expected);
        FakeHttpServer server;
        server.on(methodOf(operation), pathOf(operation), answer);
        APIService api(server.url(), m_tokens);
        QCOMPARE(run(operation, api), expected);
        // None of these answers starts a token renewal.
        QCOMPARE(server.requests().size(), 1);
    }

    // No route is set and the outcomes are dropped: the server records a request whatever it
    // answers, and the record is what is tested.
    void whatEachRequestSends()
    {
        FakeHttpServer server;
        APIService api(server.url(), m_tokens);
        // The order fixes the indexes used below: 0 user, 1 config, 2 login, 3 logout, 4 register,
        // 5 google.
        const QStringList operations{"user", "config", "login", "logout", "register", "google"};
        for (const QString &operation : operations)
            run(operation, api);
        const QList<test::RecordedRequest> sent = server.requests();
        // One request for each operation, or the indexes would be off. QCOMPARE leaves the test
        // when it fails, so sent[i] is not read past the end.
        QCOMPARE(sent.size(), operations.size());
        for (int i = 0; i < operations.size(); ++i) {
            const QString &operation = operations[i];
            const bool authenticated = operation == u"user" || operation == u"config";
            // "config" has a Content-Type although it is a GET without a body; "user" and "google"
            // have none.
            const bool json = operation == u"config" || methodOf(operation) == "POST";
            QCOMPARE(sent[i].method, methodOf(operation));
            QCOMPARE(sent[i].target, pathOf(operation));
            QCOMPARE(sent[i].header("Authorization"), authenticated ? QByteArray("Bearer A1") : QByteArray());
            QCOMPARE(sent[i].header("Content-Type"), json ? QByteArray("application/json") : QByteArray());
            // hasHeader() tells an absent header from an empty one, which the comparisons with an
            // empty QByteArray above cannot.
            QVERIFY2(!sent[i].hasHeader("If-None-Match"), qPrintable(operation));
        }
        // Whole objects are compared, so an extra member fails as well as a missing one. The outer
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(sent[2].json(), (QJsonObject{{"email", "a@b.c"}, {"password", "pw"}}));
        QCOMPARE(sent[3].json(), (QJsonObject{{"refresh_token", "R1"}}));
        QCOMPARE(sent[4].json(), (QJsonObject{{"name", "Ann"}, {"email", "a@b.c"}, {"password", "pw"}}));
        QVERIFY(sent[0].body.isEmpty() && sent[1].body.isEmpty() && sent[5].body.isEmpty());
    }

    void withoutATokenOnlyTheSignedInRequestsFail()
    {
        FakeHttpServer server;
        server.on("POST", loginPath,
                  FakeHttpServer::json(200, QJsonObject{{"access_token", "A"}, {"refresh_token", "R"}, {"token_type", "b"}}));
        server.on("POST", registerPath, FakeHttpServer::json(201, userJson()));
        server.on("GET", googlePath, FakeHttpServer::json(200, QJsonObject{{"authorization_url", "https://x"}}));
        APIService api(server.url(), m_tokens);
        // The client shares this store, so clearing it after the client is made still takes the
        // token away from its requests.
        test::runSync(m_tokens->clearTokens());

        const QString unauthorized = QStringLiteral("unauthorized: Unauthorized. Please login again.");
        QCOMPARE(run("user", api), unauthorized);
        QCOMPARE(run("config", api), unauthorized);
        // Must stand before the three calls below, which do reach the server.
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(run("login", api), QStringLiteral("tokens A/R"));
        QCOMPARE(run("register", api), QStringLiteral("user a@b.c"));
        QCOMPARE(run("google", api), QStringLiteral("page https://x"));
    }

    // The server refuses every try. The first GET carries A1 and gets 401, the renewal brings A2,
    // the second GET carries A2 and gets 401 again, and that one is reported. Two GETs and one
    // renewal show that a second refusal starts no further round.
    void aRefusedUserRequestIsRenewedOnce()
    {
        FakeHttpServer server;
        server.on("GET", usersMe, FakeHttpServer::json(401, QJsonObject{{"detail", "expired"}}));
        // The answer has no refresh_token, and the renewal must still succeed with the new access
        // token alone.
        server.on("POST", refreshPath, FakeHttpServer::json(200, QJsonObject{{"access_token", "A2"}, {"token_type", "b"}}));
        APIService api(server.url(), m_tokens);
        QCOMPARE(run("user", api), QStringLiteral("unauthorized: Unauthorized. Please login again."));
        const auto tries = server.requests("GET", usersMe);
        QCOMPARE(tries.size(), 2);
        QCOMPARE(tries[1].header("Authorization"), QByteArray("Bearer A2"));
        QCOMPARE(server.requests("POST", refreshPath).size(), 1);
    }

    void googleScopes_data()
    {
        QTest::addColumn<QStringList>("scopes");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("target");
        QTest::newRow("none") << QStringList() << false << QString() << googlePath;
        // An empty list must act like no list: a bare path, not an empty "scopes=".
        QTest::newRow("empty list") << QStringList() << true << QString() << googlePath;
        QTest::newRow("two") << QStringList{"openid", "email"} << true << QString()
                             << googlePath + "?scopes=openid%20email";
        // The scopes are joined with a space and then encoded, so "a&b=c" and "d+e" become
        // a%26b%3Dc%20d%2Be. A plus left as it is could be read as a space on the other side.
        QTest::newRow("delimiters stay inside the value")
            << QStringList{"a&b=c", "d+e"} << true << QString() << googlePath + "?scopes=a%26b%3Dc%20d%2Be";
        QTest::newRow("a state") << QStringList() << false << "Ab-_9" << googlePath + "?state=Ab-_9";
        // Unencoded, this state would add a second "scopes" parameter to the address.
        QTest::newRow("a state after scopes")
            << QStringList{"openid"} << true << "x&scopes=y" << googlePath + "?scopes=openid&state=x%26scopes%3Dy";
    }

    void googleScopes()
    {
        QFETCH(QStringList, scopes);
        QFETCH(bool, given);
        QFETCH(QString, state);
        QFETCH(QString, target);
        FakeHttpServer server;
        server.on("GET", googlePath, FakeHttpServer::json(200, QJsonObject{{"authorization_url", "https://x"}}));
        APIService api(server.url(), m_tokens);
        const auto answer =
            test::runSync(getGoogleAuthURL(api, given ? std::optional(scopes) : std::nullopt, state));
        QCOMPARE(answer.authorization_url, QStringLiteral("https://x"));
        // The target is compared in its encoded form; decoded, a wrongly escaped delimiter could
        // look right.
        QCOMPARE(server.requests().last().target, target);
    }

    void anAnswerThatIsNotHttpIsUnknownOrTheTransportError()
    {
        FakeHttpServer server;
        server.on("POST", loginPath, FakeHttpServer::drop());
        APIService api(server.url(), m_tokens);
        // Only the start is checked, since the words after it come from the transport. The prefix
        // shows that the failure did not become an APIError.
        const QString outcome = run("login", api);
        QVERIFY2(outcome.startsWith(u"other: "), qPrintable(outcome));
    }
};

} // namespace account_requests_test

TANDRO_TEST_MAIN(account_requests_test::AccountRequestsTest)
#include "tst_account_requests.moc"
