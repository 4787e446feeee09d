// Tests of redirects: credentials never follow one, a target is needed, and the answer body's size ceilings.
#include "support/TokenFixture.h"
#include "access/APIService.h"
#include "access/AccountRequests.h"
#include "access/OpenAIClientFactory.h"
#include "access/UniversalBYOKProvider.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QNetworkProxy>

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;

namespace {

// "error: <text>" or what the operation gave.
using Outcome = QString;

// The arguments are taken by value or as a plain pointer because a coroutine can suspend past its
// caller's expression. The outcome string must therefore outlive the task. Only Error becomes text
// here; another exception stays in the task and leaves the outcome empty.
QCoro::Task<void> record(QCoro::Task<QString> operation, Outcome *outcome)
{
    try {
        *outcome = co_await std::move(operation);
    } catch (const Error &e) {
        *outcome = QStringLiteral("error: ") + e.message();
    }
}

// Gives the status code as text, such as "200", when the answer is accepted. A refused answer
// comes out as an Error from the co_await, which record() turns into text.
QCoro::Task<QString> backendGet(APIService *api, QString path, bool authenticated)
{
    APIService::Call call;
    call.path = std::move(path);
    call.authenticated = authenticated;
    const HttpResponse response = co_await api->send(std::move(call));
    co_return QString::number(response.statusCode);
}

QCoro::Task<QString> passwordLogin(APIService *api)
{
    // The request is a named local, so it lives in the coroutine frame and can be handed to
    // login() by reference across the suspension.
    const LoginRequest request{QStringLiteral("ada@example.com"), QStringLiteral("pw")};
    const TokenResponse tokens = co_await login(*api, request);
    co_return tokens.access_token;
}

QCoro::Task<QString> userKeyModels(std::shared_ptr<openai::OpenAICompatibleClient> client)
{
    const QList<openai::Model> models = co_await client->models();
    co_return QString::number(models.size());
}

QCoro::Task<QString> userKeyChat(std::shared_ptr<openai::OpenAICompatibleClient> client)
{
    openai::ChatQuery query;
    query.model = QStringLiteral("local-model");
    query.messages = {{QStringLiteral("user"), QStringLiteral("hi"), std::nullopt, std::nullopt}};
    Channel<StreamChunk> stream = client->chatsStream(std::move(query));
    // Counts what the stream delivers until next() gives nothing. An Error thrown while waiting
    // leaves the loop and replaces the count. A stream that ends at once still gives "0 results",
    // which run() can tell from an unfinished operation.
    int results = 0;
    while (co_await stream.next())
        ++results;
    co_return QString::number(results) + QStringLiteral(" results");
}

QCoro::Task<QString> connectionTest(std::shared_ptr<UniversalBYOKProvider> provider)
{
    // testConnection() answers with a bool, so a refused redirect is seen as "not reached" and its
    // message is not available to the caller.
    const bool reached = co_await provider->testConnection();
    co_return reached ? QStringLiteral("reached") : QStringLiteral("not reached");
}

// A key is set although the provider is local, so that the user-key requests have a credential
// that could leak to the second server.
BYOKConfiguration localModel(const QString &baseURL)
{
    BYOKConfiguration c;
    c.providerType = BYOKProviderType::local;
    c.apiKey = QStringLiteral("user-key-secret");
    c.baseURL = baseURL;
    return c;
}

QCoro::Task<QString> readWhole(HttpSession *session, QUrl url, qint64 limit)
{
    HttpRequest request;
    request.url = std::move(url);
    // A default-constructed stop token has no stop source behind it, so the read can end only by
    // finishing or failing.
    const std::stop_token never;
    const HttpResponse response = co_await session->send(std::move(request), never, limit);
    co_return QString::number(response.body.size()) + QStringLiteral(" bytes");
}

} // namespace

// Every request that carries a credential (a token, a key, a password in its
// body) meets a redirect to another server: the second server hears nothing
// and the caller learns where the redirect pointed.
class RedirectTest : public QObject {
    Q_OBJECT
private:
    // Both servers are made anew for each test and each data row, so requests recorded in one row
    // cannot count in the next.
    std::unique_ptr<FakeHttpServer> m_first;
    std::unique_ptr<FakeHttpServer> m_second;

    // Runs an operation to its end from a plain test slot by spinning the event loop for up to ten
    // seconds. An empty outcome means "still running", so each operation must give non-empty text:
    // an empty access token from passwordLogin() would read as "(did not finish)".
    Outcome run(QCoro::Task<QString> operation)
    {
        Outcome outcome;
        auto task = record(std::move(operation), &outcome);
        if (!test::spinUntil([&] { return !outcome.isEmpty(); }, 10000))
            return QStringLiteral("(did not finish)");
        return outcome;
    }

    // Every request to the first server is sent on to the second.
    void redirectEverything(int status)
    {
        // The handler outlives this method, so it captures the status and a plain pointer by
        // value. The pointer holds as long as m_second is not replaced during the test.
        FakeHttpServer *second = m_second.get();
        m_first->setFallback([second, status](const test::RecordedRequest &request) {
            return FakeHttpServer::empty(status).withHeader("Location", second->url(request.target).toEncoded());
        });
    }

private Q_SLOTS:
    // Keeps a proxy set on the machine from coming between the client and the servers on the
    // loopback address.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void init()
    {
        m_first = std::make_unique<FakeHttpServer>();
        m_second = std::make_unique<FakeHttpServer>();
        // The second server answers everything with success. A followed redirect would therefore
        // look like a working call, not a failure, and show up both in its recorded requests and
        // in the outcome.
        m_second->setFallback([](const test::RecordedRequest &) {
            return FakeHttpServer::json(200, QJsonObject{{"data", QJsonArray()}});
        });
    }

    void cleanup()
    {
        // The first server goes first because its fallback may still hold a pointer to the second.
        m_first.reset();
        m_second.reset();
    }

    void credentialsNeverFollowARedirect_data()
    {
        // The caller column picks the branch in the test and the status is what the first server
        // answers with. 307 and 308 tell a client to repeat method and body, so a followed sign-in
        // would send the password again.
        QTest::addColumn<QString>("caller");
        QTest::addColumn<int>("status");
        QTest::newRow("backend request with the access token") << "backend" << 307;
        QTest::newRow("backend request, permanent redirect") << "backend" << 308;
        QTest::newRow("password sign-in") << "login" << 307;
        QTest::newRow("token renewal") << "renewal" << 307;
        QTest::newRow("user-key model list") << "models" << 302;
        QTest::newRow("user-key chat stream") << "chat" << 307;
        QTest::newRow("user-key connection test") << "connection" << 301;
    }
    void credentialsNeverFollowARedirect()
    {
        QFETCH(QString, caller);
        QFETCH(int, status);
        redirectEverything(status);
        // The test keeps its own hold on the keychain to read the stored refresh token after the
        // call.
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto tokens = test::tokenStoreInMemory(keychain, QStringLiteral("access-secret"), QStringLiteral("refresh-secret"));
        APIService api(m_first->url(), tokens);
        auto session = OpenAIClientFactory::makeSession();
        const QString baseURL = m_first->url() + QStringLiteral("/v1");

        Outcome outcome;
        if (caller == u"backend") {
            outcome = run(backendGet(&api, QStringLiteral("/api/v1/users/me"), true));
        } else if (caller == u"login") {
            outcome = run(passwordLogin(&api));
        } else if (caller == u"renewal") {
            // The call itself is refused; its renewal meets the redirect.
            m_first->on("GET", QStringLiteral("/api/v1/users/me"),
                        FakeHttpServer::json(401, QJsonObject{{"detail", "Token expired"}}));
            outcome = run(backendGet(&api, QStringLiteral("/api/v1/users/me"), true));
            // Exactly one renewal was tried: the redirect did not lead to a second attempt.
            QCOMPARE(m_first->requests("POST", QStringLiteral("/api/v1/auth/refresh")).size(), 1);
        } else if (caller == u"models") {
            outcome = run(userKeyModels(OpenAIClientFactory::makeClient(localModel(baseURL), session)));
        } else if (caller == u"chat") {
            outcome = run(userKeyChat(OpenAIClientFactory::makeClient(localModel(baseURL), session)));
        } else {
            auto provider = std::make_shared<UniversalBYOKProvider>(localModel(baseURL), session);
            // This branch checks the second server itself and returns early, as there is no error
            // text for the comparison below.
            QCOMPARE(run(connectionTest(provider)), QStringLiteral("not reached"));
            QVERIFY(m_second->requests().isEmpty());
            return;
        }

        // Without this check, an operation that failed before sending anything would also leave
        // the second server silent and seem to pass.
        QVERIFY(!m_first->requests().isEmpty());
        QVERIFY2(m_second->requests().isEmpty(), "a request followed the redirect");
        // The message names host and port but not the path. The port differs from the first
        // server's, so it proves the target was read from the Location header.
        QCOMPARE(outcome, QStringLiteral("error: The server answered %1 with a redirect to 127.0.0.1:%2; redirects "
                                         "are not followed.")
                              .arg(status)
                              .arg(m_second->port()));
        // The session the refused answer belonged to is not ended by it.
        QCOMPARE(QString::fromUtf8(keychain->rawData(QStringLiteral("refresh_token")).value_or("")),
                 QStringLiteral("refresh-secret"));
    }

    void aRedirectWithoutATargetIsNamedSo()
    {
        // The answer has no Location header, so the message has no host to name. It must still end
        // as an error, not as an empty answer.
        m_first->on("GET", QStringLiteral("/x"), FakeHttpServer::empty(303));
        HttpSession session;
        QCOMPARE(run(readWhole(&session, m_first->url(QStringLiteral("/x")), HttpSession::defaultMaxBodyBytes)),
                 QStringLiteral("error: The server answered 303 with a redirect to an unnamed address; redirects are "
                                "not followed."));
    }

    void answersOtherThanRedirectsPassThrough()
    {
        // 304 is no redirect: it points nowhere.
        m_first->on("GET", QStringLiteral("/x"), FakeHttpServer::empty(304));
        HttpSession session;
        // "0 bytes" in place of an error shows that the 304 came back as a normal answer, though
        // its status lies in the 3xx range.
        QCOMPARE(run(readWhole(&session, m_first->url(QStringLiteral("/x")), HttpSession::defaultMaxBodyBytes)),
                 QStringLiteral("0 bytes"));
    }

    // ---- body ceilings ----

    void bodyCeiling_data()
    {
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<bool>("declared"); // Content-Length, else chunked without a length
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // The text names the limit, not the size of the body: 1001 bytes against 1000 still reads
        // "1000 bytes".
        const QString tooLarge = QStringLiteral("error: The answer is larger than 1000 bytes.");
        QTest::newRow("declared, under the limit") << 999 << true << 1000 << "999 bytes";
        // The ceiling is inclusive: 1000 bytes pass under a limit of 1000 and 1001 do not.
        QTest::newRow("declared, exactly the limit") << 1000 << true << 1000 << "1000 bytes";
        QTest::newRow("declared, one byte over") << 1001 << true << 1000 << tooLarge;
        QTest::newRow("chunked, exactly the limit") << 1000 << false << 1000 << "1000 bytes";
        QTest::newRow("chunked, one byte over") << 1001 << false << 1000 << tooLarge;
        QTest::newRow("empty body, zero limit") << 0 << true << 0 << "0 bytes";
        // The body is 1048577 bytes against a limit of 1048576. The + binds tighter than the
        // streaming <<, so the sum is one column value.
        QTest::newRow("limit in MiB") << (1 << 20) + 1 << true << (1 << 20)
                                      << "error: The answer is larger than 1 MiB.";
    }
    void bodyCeiling()
    {
        QFETCH(int, bodyBytes);
        QFETCH(bool, declared);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        FakeResponse answer = FakeHttpServer::text(200, QByteArray(bodyBytes, 'x'));
        if (!declared) {
            // The body comes in pieces, with no length announced.
            answer.body.clear();
            answer.chunkedEncoding = true;
            // Pieces hold 300 bytes and the last takes the rest: 1000 gives 300, 300, 300 and 100,
            // while 1001 ends with 101. The limit is thus crossed only in the last piece, and the
            // reader has to add up the sizes as they arrive.
            for (int sent = 0; sent < bodyBytes; sent += 300)
                answer.chunks.append({QByteArray(std::min(300, bodyBytes - sent), 'x')});
        }
        m_first->on("GET", QStringLiteral("/body"), answer);
        HttpSession session;
        QCOMPARE(run(readWhole(&session, m_first->url(QStringLiteral("/body")), limit)), expected);
    }

    void backendAnswersReadWholeHaveASmallerCeiling()
    {
        // If the two ceilings were equal, the body below would break the default one as well and
        // the test could not tell which applied.
        QVERIFY(HttpSession::maxJsonAnswerBytes < HttpSession::defaultMaxBodyBytes);
        m_first->on("GET", QStringLiteral("/api/v1/ai/models"),
                    FakeHttpServer::text(200, QByteArray(HttpSession::maxJsonAnswerBytes + 1, ' ')));
        auto tokens = test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(), QStringLiteral("a"),
                                               QStringLiteral("r"));
        APIService api(m_first->url(), tokens);
        // No limit is passed here, unlike in readWhole(), so the smaller ceiling must come from
        // the service itself. The body is one byte over it.
        QCOMPARE(run(backendGet(&api, QStringLiteral("/api/v1/ai/models"), true)),
                 QStringLiteral("error: The answer is larger than 8 MiB."));
    }
};

TANDRO_TEST_MAIN(RedirectTest)
#include "tst_redirects.moc"
