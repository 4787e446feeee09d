// Tests of the backend client: its address, who gets credentials, answer mapping, the idle and total limits.
#include "support/TokenFixture.h"
#include "access/APIService.h"
#include "access/AccessServices.h"
#include "base/AppPaths.h"
#include "access/BackendURL.h"
#include "base/Json.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/ForeignListener.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "wire/AuthRecords.h"

#include <QDir>
#include <QFileInfo>

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;

// A namespace of its own: this file is compiled together with other tests.
namespace api_service_test {
namespace {

// Tests APIService through send() and decodeStandardAnswer(), mostly by way of fetchUserOutcome(),
// which makes one line of text of a user or an error. init() gives each test a store in memory
// signed in with A1 and R1. The tests of the time limits give one VirtualClock to server and
// client and move it by hand; they must first wait until the server has the request, then advance
// the clock, then let the event loop run. The address tests write real preferences and environment
// variables, which outlive a test, so they remove them at the end.
const QString usersMe = QStringLiteral("/api/v1/users/me");

QJsonObject userJson()
{
    return QJsonObject{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                       {"email", "a@b.c"},
                       {"name", "Ann"},
                       {"is_active", true},
                       {"is_verified", false}};
}

std::shared_ptr<TokenStore> makeTokens(std::shared_ptr<InMemoryKeychainService> keychain)
{
    return test::tokenStoreInMemory(std::move(keychain));
}

// The members left alone make this a GET without a body. Tests change the copy they get, for
// example to drop the token or to add a body.
APIService::Call getUser()
{
    APIService::Call call;
    call.path = usersMe;
    call.authenticated = true;
    return call;
}

// Runs a request through the standard mapping; the outcome as text.
QCoro::Task<QString> fetchUserOutcome(APIService *api, APIService::Call call)
{
    // The call is taken by value because the coroutine may go on after the caller's expression has
    // ended; the client is only pointed to and must outlive the task. Errors of send() and of the
    // decoder end in the same handlers, so a test sees which error it was but not which step threw
    // it.
    try {
        const HttpResponse response = co_await api->send(std::move(call));
        const UserRead user = APIService::decodeStandardAnswer(response, &UserRead::parse);
        co_return QStringLiteral("user ") + user.email;
    } catch (const APIError &e) {
        co_return QStringLiteral("APIError %1: %2").arg(int(e.kind())).arg(e.message());
    } catch (const Error &e) {
        co_return QStringLiteral("Error: ") + e.message();
    }
}

// The outcome is written through a pointer, so the caller's text must live until the task ends. An
// error other than CancelledError leaves it empty, which fails the caller's wait.
QCoro::Task<void> sendUntilStopped(APIService *api, std::stop_token stop, QString *outcome)
{
    try {
        co_await api->send(getUser(), stop);
        *outcome = QStringLiteral("finished");
    } catch (const CancelledError &) {
        *outcome = QStringLiteral("cancelled");
    }
}

// Must give the same text as the APIError handler in fetchUserOutcome(), since the tests compare
// the two letter by letter.
QString errorKindText(APIErrorKind kind, const QString &message)
{
    return QStringLiteral("APIError %1: %2").arg(int(kind)).arg(message);
}

} // namespace

class APIServiceTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;

private Q_SLOTS:
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_tokens = makeTokens(m_keychain);
        // Waits for the save, so the tokens are in the keychain before a test starts or counts
        // keychain operations.
        test::runSync(m_tokens->saveTokens(QStringLiteral("A1"), QStringLiteral("R1")));
    }

    void baseURLComesFromThePreferences()
    {
        // Holds only while neither the variable nor the preference is set, which is why both are
        // removed at the end.
        QCOMPARE(makeAPIService(m_tokens)->baseURL(), QStringLiteral("https://api.tandro.app"));
        // The preferences object lives for this statement only; QSettings writes its changes out
        // when destroyed, so the service made next can read the address.
        appPaths::openPreferences()->setValue(QStringLiteral("backendBaseURL"), QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(makeAPIService(m_tokens)->baseURL(), QStringLiteral("http://127.0.0.1:9"));
        // The address for this run comes before the preference.
        qputenv(APIService::baseURLVariable, "http://127.0.0.1:7");
        QCOMPARE(makeAPIService(m_tokens)->baseURL(), QStringLiteral("http://127.0.0.1:7"));
        qunsetenv(APIService::baseURLVariable);
        appPaths::openPreferences()->remove(QStringLiteral("backendBaseURL"));
    }

    // An address the stand-in of an earlier version left in the preferences
    // (noted in standin.ini) is removed at start; a user's own stays, on
    // loopback too. The note goes either way.
    void anAddressTheStandinLeftIsRemoved_data()
    {
        // "kept" is what the preference holds afterwards; empty means it was removed and the
        // production address applies.
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("noted");
        QTest::addColumn<QString>("kept");
        // Removed because the preference equals the note and the address is one on this computer.
        // The other rows each lack one of the two: no note, a different note, or an address
        // elsewhere.
        QTest::newRow("left by the stand-in") << "http://127.0.0.1:40123" << "http://127.0.0.1:40123" << QString();
        QTest::newRow("the user's own, no note") << "http://127.0.0.1:8000" << QString() << "http://127.0.0.1:8000";
        QTest::newRow("the user's own, another noted")
            << "http://127.0.0.1:8000" << "http://127.0.0.1:40123" << "http://127.0.0.1:8000";
        QTest::newRow("a note that names no stand-in")
            << "https://backend.example" << "https://backend.example" << "https://backend.example";
    }

    void anAddressTheStandinLeftIsRemoved()
    {
        QFETCH(QString, preference);
        QFETCH(QString, noted);
        QFETCH(QString, kept);
        std::unique_ptr<QSettings> preferences = appPaths::openPreferences();
        QVERIFY(!appPaths::writePreference(*preferences, APIService::baseURLPreferenceKey(), preference));
        // The note is looked for in the folder of the preferences file, so its path is derived
        // from that file's name.
        const QString note = QFileInfo(preferences->fileName()).dir().filePath(QStringLiteral("standin.ini"));
        {
            // The block ends the note's QSettings, which writes the file to disk before
            // makeAPIService() looks for it.
            QSettings noteFile(note, QSettings::IniFormat);
            if (!noted.isEmpty())
                noteFile.setValue(QStringLiteral("managedBackendBaseURL"), noted);
            noteFile.setValue(QStringLiteral("other"), 1); // the file exists in every row
        }
        const QString expected = kept.isEmpty() ? APIService::productionBaseURL() : kept;
        // Making the service is what removes the left address and the note; the checks after this
        // depend on it.
        QCOMPARE(makeAPIService(m_tokens)->baseURL(), expected);
        QVERIFY(!QFileInfo::exists(note));
        // Also in the file, for the next start.
        QCOMPARE(QSettings(preferences->fileName(), QSettings::IniFormat)
                     .value(APIService::baseURLPreferenceKey())
                     .toString(),
                 kept);
        // Later rows and tests use the same preferences file and must not find this row's address
        // in it.
        preferences->remove(APIService::baseURLPreferenceKey());
        QVERIFY(!appPaths::savePreferences(*preferences));
    }

    // The backend on this computer stopped (a killed stand-in) and another
    // user's program took its port: no request reaches it, not even the
    // sign-in, and the failure names why.
    void nothingGoesToABackendPortAnotherUserTook()
    {
        QString url;
        std::unique_ptr<APIService> api;
        {
            // The server lives in this block only: its end frees the port for the other listener,
            // while the client outside keeps the address.
            FakeHttpServer server;
            server.on("GET", usersMe, FakeHttpServer::json(200, userJson()));
            url = server.url();
            api = std::make_unique<APIService>(url, m_tokens);
            // A first request succeeds, so the refusals below cannot come from a bad address. They
            // also show that one good exchange does not settle who listens: it is checked again
            // for later requests.
            QCOMPARE(test::runSync(fetchUserOutcome(api.get(), getUser())), QStringLiteral("user a@b.c"));
        }
        const quint16 port = quint16(QUrl(url).port());
        test::ForeignListener foreign(QHostAddress(QHostAddress::LocalHost), port);
        // A listener of another user cannot be had on every machine; the test is then skipped,
        // since a listener of the same user would prove nothing.
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        const QString refusal = QStringLiteral("Error: The backend at 127.0.0.1:%1 is not yours: another user's "
                                               "program (user id %2) listens there, so nothing is sent to it")
                                    .arg(port)
                                    .arg(foreign.user());
        QCOMPARE(test::runSync(fetchUserOutcome(api.get(), getUser())), refusal);
        // This call asks for no token, but its body holds a password, so the refusal must not
        // depend on the authenticated flag.
        APIService::Call signIn;
        signIn.method = "POST";
        signIn.path = QStringLiteral("/api/v1/auth/login");
        signIn.encodeBody = [] { return QByteArray(R"({"email":"a@b.c","password":"secret"})"); };
        QCOMPARE(test::runSync(fetchUserOutcome(api.get(), signIn)), refusal);
        // The refusal texts alone would not show that the connection stayed silent; the byte count
        // does.
        QCOMPARE(foreign.bytesReceived(), 0);
    }

    void theFrameSetsTokenAndContentType()
    {
        FakeHttpServer server;
        server.on("GET", usersMe, FakeHttpServer::json(200, userJson()));
        server.on("POST", QStringLiteral("/api/v1/auth/login"), FakeHttpServer::json(200, QJsonObject{}));
        APIService api(server.url(), m_tokens);

        QCOMPARE(test::runSync(fetchUserOutcome(&api, getUser())), QStringLiteral("user a@b.c"));
        const auto sent = server.requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer A1"));
        // Without a body there is no Content-Type; the sign-in below has one because it has
        // encodeBody.
        QVERIFY(!sent.hasHeader("Content-Type"));

        APIService::Call login;
        login.method = "POST";
        login.path = QStringLiteral("/api/v1/auth/login");
        login.encodeBody = [] { return json::toBytes(LoginRequest{"a@b.c", "pw"}.toJson()); };
        // send() is used directly because the empty object served here would not decode as a user.
        QCOMPARE(test::runSync(api.send(login)).statusCode, 200);
        const auto posted = server.requests().last();
        QVERIFY(!posted.hasHeader("Authorization"));
        QCOMPARE(posted.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(posted.json().value("password").toString(), QStringLiteral("pw"));
    }

    void noTokenMeansNothingIsSent()
    {
        FakeHttpServer server;
        APIService api(server.url(), m_tokens);
        test::runSync(m_tokens->clearTokens());

        // The token is looked at before the body is made.
        APIService::Call call = getUser();
        call.method = "POST";
        // The encoder throws, so the outcome shows whether it was called: without a token the
        // answer is "unauthorized", with one it is "cannot encode". The return type is written out
        // because a body that only throws would be deduced as void.
        call.encodeBody = []() -> QByteArray { throw json::JsonError(QStringLiteral("cannot encode")); };
        QCOMPARE(test::runSync(fetchUserOutcome(&api, call)),
                 errorKindText(APIErrorKind::unauthorized, QStringLiteral("Unauthorized. Please login again.")));
        QVERIFY(server.requests().isEmpty());

        test::runSync(m_tokens->saveTokens(QStringLiteral("A1"), QStringLiteral("R1")));
        QCOMPARE(test::runSync(fetchUserOutcome(&api, call)), QStringLiteral("Error: cannot encode"));
        // The server is untouched in the second case too: the body is made before anything is
        // sent.
        QVERIFY(server.requests().isEmpty());
    }

    void addressesThatCannotCarryCredentials_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        const QString invalid = errorKindText(APIErrorKind::invalidURL, QStringLiteral("Invalid URL"));
        // The first two rows do not give a usable address and fail as invalidURL. The last two
        // parse well and are refused for their scheme.
        QTest::newRow("not a URL") << "not a url" << invalid;
        QTest::newRow("no host") << "https://" << invalid;
        QTest::newRow("plain http elsewhere")
            << "http://api.example.com"
            << "Error: Refused to send credentials to api.example.com: the backend address must use https "
               "(plain http is allowed only to this computer)";
        // Being on this computer excuses plain http only, not other schemes.
        QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                      << "Error: Refused to send credentials to 127.0.0.1: the backend address "
                                         "must use https (plain http is allowed only to this computer)";
    }

    void addressesThatCannotCarryCredentials()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // Making the client with a bad address does not throw; the error comes with the first
        // request.
        APIService api(base, m_tokens);
        // Counted after init(), whose own save has used the keychain already. An equal count
        // afterwards means the token was not even read.
        const int reads = m_keychain->operationCount();
        QCOMPARE(test::runSync(fetchUserOutcome(&api, getUser())), expected);
        QCOMPARE(m_keychain->operationCount(), reads); // the URL is checked first
    }

    void loopbackAndHttpsCarryCredentials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://api.tandro.app/x" << true;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("127.1.2.3") << "http://127.1.2.3/x" << true;
        QTest::newRow("::1") << "http://[::1]:80/x" << true;
        QTest::newRow("localhost") << "http://LocalHost/x" << true;
        QTest::newRow("http elsewhere") << "http://api.tandro.app/x" << false;
        // The host must match as a whole; a test for names that begin with "localhost" would let
        // this one through.
        QTest::newRow("localhost lookalike") << "http://localhost.evil.com/x" << false;
        // A private address is still another computer, so plain http is refused.
        QTest::newRow("private address") << "http://192.168.1.2/x" << false;
    }

    void loopbackAndHttpsCarryCredentials()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(allowsCredentials(QUrl(url)), allowed);
    }

    void standardAnswerMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const auto server = [](const QString &text) { return errorKindText(APIErrorKind::serverError, text); };

        QTest::newRow("200 user") << 200 << json::toBytes(userJson()) << "user a@b.c";
        QJsonObject partial = userJson();
        partial.remove("email");
        QTest::newRow("200 missing member")
            << 200 << json::toBytes(partial)
            << errorKindText(APIErrorKind::decodingError,
                             QStringLiteral("Failed to decode response: Key \"email\" is missing"));
        // A user body has no "detail" or "message", so the whole body becomes the error text.
        QTest::newRow("201 is no success") << 201 << json::toBytes(userJson()) << server(json::toBytes(userJson()));
        QTest::newRow("204 is no success") << 204 << QByteArray() << server(QString());
        QTest::newRow("detail before message")
            << 500 << QByteArray(R"({"detail":"D","message":"M"})") << server("D");
        QTest::newRow("message only") << 500 << QByteArray(R"({"message":"M"})") << server("M");
        // A null or a list under "detail" is not a text, so it is passed over and the raw body is
        // reported, as in the next row.
        QTest::newRow("null detail, no message") << 500 << QByteArray(R"({"detail":null})")
                                                 << server(R"({"detail":null})");
        QTest::newRow("detail not a text") << 422 << QByteArray(R"({"detail":[{"loc":1}]})")
                                           << server(R"({"detail":[{"loc":1}]})");
        QTest::newRow("plain text") << 503 << QByteArray("down for maintenance") << server("down for maintenance");
        QTest::newRow("empty body") << 500 << QByteArray() << server(QString());
        // These bytes cannot be shown as text, so the status is named. The empty body above is
        // valid text and stays empty instead of becoming "HTTP 500".
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe", 2) << server("HTTP 500");
        QTest::newRow("401")
            << 401 << QByteArray(R"({"detail":"expired"})")
            << errorKindText(APIErrorKind::unauthorized, QStringLiteral("Unauthorized. Please login again."));
    }

    void standardAnswerMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        FakeHttpServer server;
        // Every row is labelled application/json, plain text and broken bytes included, so the
        // mapping has to go by the body itself.
        server.on("GET", usersMe, FakeHttpServer::text(status, body, "application/json"));
        // A refused renewal leaves the 401 of the interceptor's path; here the
        // request is sent without a token so no renewal happens.
        APIService api(server.url(), m_tokens);
        APIService::Call call = getUser();
        call.authenticated = false;
        QCOMPARE(test::runSync(fetchUserOutcome(&api, call)), expected);
    }

    void cacheLifetime_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<double>("expected"); // -1: no value
        QTest::newRow("public, max-age=300") << "public, max-age=300" << 300.0;
        QTest::newRow("max-age=0") << "max-age=0" << 0.0;
        // White space around a piece is dropped, a tab as well as a space, and fractions are kept:
        // 1.5, not 1.
        QTest::newRow("tab and fraction") << "no-cache,\tmax-age=1.5\t" << 1.5;
        // The first piece that begins with "max-age=" settles the result. "abc" is no number, so
        // there is no value and the 60 after it is not tried.
        QTest::newRow("first piece decides") << "max-age=abc, max-age=60" << -1.0;
        QTest::newRow("capitals") << "Max-Age=60" << -1.0;
        QTest::newRow("s-maxage only") << "s-maxage=60" << -1.0;
        QTest::newRow("no header") << QString() << -1.0;
    }

    void cacheLifetime()
    {
        QFETCH(QString, header);
        QFETCH(double, expected);
        // The null text of the "no header" row becomes an absent header here.
        const auto value = APIService::cacheMaxAge(header.isNull() ? std::nullopt : std::optional(header));
        // The -1 keeps "no value" apart from a real lifetime of 0, which "max-age=0" gives.
        QCOMPARE(value.value_or(-1.0), expected);
    }

    void aTransportFailureIsThrownUnchanged()
    {
        quint16 port = 0;
        {
            FakeHttpServer closed;
            // The port is taken from a server that is gone at the end of this block, so the
            // connection is refused at once instead of timing out.
            port = closed.port();
        }
        APIService refused(QStringLiteral("http://127.0.0.1:%1").arg(port), m_tokens);
        QCOMPARE(test::runSync(fetchUserOutcome(&refused, getUser())), QStringLiteral("Error: Connection refused"));
    }

    void idleLimitEndsAQuietExchange()
    {
        test::VirtualClock clock;
        FakeHttpServer server(clock);
        // The answer is due at 90 s, well after the 62 s this test reaches, so only the limit can
        // end the exchange.
        server.on("GET", usersMe, FakeHttpServer::json(200, userJson()).withDelay(90s));
        APIService api(server.url(), m_tokens, clock);
        QString outcome;
        auto task = fetchUserOutcome(&api, getUser()).then([&](QString s) { outcome = std::move(s); });
        // Advancing before the request has arrived could move the clock before the exchange has
        // started to count its idle time.
        QVERIFY(server.waitForRequests(1));
        clock.advance(59s);
        // Lets the event loop run for a short real time and expects nothing: at 59 s the limit of
        // 60 s is not reached.
        QVERIFY(!test::spinUntil([&] { return !outcome.isEmpty(); }, 50));
        // At the limit the exchange takes a last look for bytes on their way.
        clock.advance(1s);
        QVERIFY(!test::spinUntil([&] { return !outcome.isEmpty(); }, 50));
        // The last look found nothing, so at 62 s the exchange ends.
        clock.advance(2s);
        QVERIFY(test::spinUntil([&] { return !outcome.isEmpty(); }));
        QCOMPARE(outcome, QStringLiteral("Error: The request timed out."));
    }

    // The process was held (a suspended machine): the limit's timer and the
    // answer that arrived meanwhile wake at once. The bytes waiting are read
    // first; only real silence ends the exchange.
    void bytesWaitingAtTheIdleLimitAreReadFirst()
    {
        test::VirtualClock clock;
        FakeHttpServer server(clock);
        // Due one second before the limit of 60 s, so a single jump of 60 s makes both the answer
        // and the limit fall due.
        server.on("GET", usersMe, FakeHttpServer::json(200, userJson()).withDelay(59s));
        APIService api(server.url(), m_tokens, clock);
        QString outcome;
        auto task = fetchUserOutcome(&api, getUser()).then([&](QString s) { outcome = std::move(s); });
        QVERIFY(server.waitForRequests(1));
        // One jump over the server's answer and the limit, as after a resume.
        clock.advance(60s);
        QVERIFY(test::spinUntil([&] { return !outcome.isEmpty(); }));
        QVERIFY2(!outcome.startsWith(QLatin1String("Error")), qPrintable(outcome));
    }

    void totalLimitEndsASlowExchange()
    {
        test::VirtualClock clock;
        FakeHttpServer server(clock);
        // A trickle every 30 s keeps the exchange from idling; it would take 900 s.
        FakeResponse trickle = FakeHttpServer::sse(QList<QByteArray>(30, QByteArray(": ping\n")), 30s);
        server.on("GET", usersMe, trickle);
        APIService api(server.url(), m_tokens, clock);
        QString outcome;
        auto task = fetchUserOutcome(&api, getUser()).then([&](QString s) { outcome = std::move(s); });
        QVERIFY(server.waitForRequests(1));
        // Ten seconds at a time: a ping the client reads a few turns late
        // (its network thread under load) still falls well inside the idle
        // limit, so only the total limit can end the exchange.
        for (int elapsed = 0; elapsed < 590; elapsed += 10) {
            clock.advance(10s);
            // The condition is never true, so this simply runs the event loop for a moment, in
            // which the pings that came due are read and the idle time starts again.
            test::spinUntil([] { return false; }, 20);
            QVERIFY2(outcome.isEmpty(), qPrintable(outcome));
        }
        // The loop made 59 steps of 10 s, which is 590 s; this one reaches the total limit of 600
        // s. At the planned 900 s the answer is still far from its end.
        clock.advance(10s);
        QVERIFY(test::spinUntil([&] { return !outcome.isEmpty(); }));
        QCOMPARE(outcome, QStringLiteral("Error: The request timed out."));
    }

    void aStopRequestAbortsTheExchange()
    {
        FakeHttpServer server;
        // The 10 s between the pieces are real time here, so the answer is still under way when
        // the stop comes.
        server.on("GET", usersMe, FakeHttpServer::sse({": a\n", ": b\n"}, 10s));
        APIService api(server.url(), m_tokens);
        std::stop_source stop;
        QString outcome;
        auto task = sendUntilStopped(&api, stop.get_token(), &outcome);
        QVERIFY(server.waitForRequests(1));
        // An open connection shows that the stop meets a running exchange, not one still waiting
        // to connect or already done.
        QVERIFY(test::spinUntil([&] { return server.openConnections() == 1; }));
        stop.request_stop();
        QVERIFY(test::spinUntil([&] { return !outcome.isEmpty(); }));
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        // Cancelling must also close the connection; a task that merely stopped waiting would
        // leave it open. The count below confirms that the server's answer was cut off and not
        // completed.
        QVERIFY(test::spinUntil([&] { return server.openConnections() == 0; }));
        QCOMPARE(server.interruptedAnswers(), 1);
    }
};

} // namespace api_service_test

TANDRO_TEST_MAIN(api_service_test::APIServiceTest)
#include "tst_api_service.moc"
