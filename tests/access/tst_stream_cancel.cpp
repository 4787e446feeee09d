// A reader that stops reaches the request behind it at once: dropping the chat
// stream aborts the inner request on every route while the server is still
// pausing, and a stopped caller leaves a shared token renewal without waiting
// for it.
#include "support/TokenFixture.h"

#include "access/APIService.h"
#include "access/BYOKKeychainManager.h"
#include "access/NetworkInterceptor.h"
#include "access/ProviderAPIService.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QNetworkProxy>

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;

namespace {

// Longer than any test waits: a request still open after the drop would be
// noticed only at the end of this pause or the idle limit.
constexpr Duration serverPause = 60s;

// A Copilot service whose conversation sends one report and then stays open.
class PausingCopilotService final : public CopilotServiceProtocol {
public:
    // Empty until createConversation runs. The copy of the writer kept here outlives that call, so
    // a test can ask it later whether the reading side has gone.
    std::optional<ChannelWriter<CopilotChatChunk>> conversation;

    bool isConnected() const override { return true; }
    CopilotAuthStatus authStatus() const override { return CopilotAuthStatus::authenticated(QStringLiteral("octo")); }
    void setOnToolInvocation(CopilotToolInvocation) override {}
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> registerTools(QList<ToolDefinition>) override { co_return; }
    QCoro::Task<void> setWorkspaceRoot(QString) override { co_return; }
    Channel<CopilotChatChunk> createConversation(QString, std::optional<QString>, std::optional<QString>) override
    {
        // The begin report is pushed before the channel is handed back, so the reader has
        // something to take without the test having to push it. Nothing here ever closes the
        // conversation: an end of the stream can only come from the reader.
        auto [writer, channel] = makeChannel<CopilotChatChunk>();
        CopilotChatChunk begin;
        begin.type = CopilotChatChunk::Type::begin;
        begin.conversationId = QStringLiteral("c1");
        writer.push(begin);
        conversation = writer;
        // A name from a structured binding is not moved implicitly on return, so the move has to
        // be spelled out; without it the return would ask for a copy of the channel.
        return std::move(channel);
    }
};

// The type inside this event is the one the "backend" row expects to read back, so on this route
// the first chunk keeps the type the server sent.
QByteArray backendEvent()
{
    return FakeHttpServer::sseEvent(
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})");
}

// This event has no type of its own. The "user key" row expects content_block_start first, so the
// service has to translate the provider's format and open a block before the text "Hi".
QByteArray providerEvent()
{
    return FakeHttpServer::sseEvent(R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})");
}

MessagePayload userMessage()
{
    MessagePayload message;
    message.role = QStringLiteral("user");
    message.content = MessagePayloadContent::string(QStringLiteral("U"));
    return message;
}

// Reads the first event, then lets the stream go.
QCoro::Task<void> readFirstThenDrop(Channel<StreamChunk> stream, QString *first)
{
    // A coroutine's parameters live as long as its frame, while its locals end with its body.
    // Moving the stream into a local ties the drop to the end of the body, right after the first
    // event.
    Channel<StreamChunk> held = std::move(stream);
    // An ended stream gives no value; it is reported as "(end)", so a stream without events fails
    // the caller's comparison instead of being dereferenced.
    const std::optional<StreamChunk> event = co_await held.next();
    *first = event ? event->type : QStringLiteral("(end)");
}

// The outcome stays empty while the request runs, and the caller polls for that. A normal answer
// gives its status, a stop gives the fixed word "cancelled", and another failure gives its own
// text, so a stop cannot be mistaken for a network error. Both pointers must outlive the task.
QCoro::Task<void> executeOutcome(NetworkInterceptor *interceptor, HttpRequest request, std::stop_token stop,
                                 QString *outcome)
{
    try {
        const HttpResponse response = co_await interceptor->execute(std::move(request), stop);
        *outcome = QString::number(response.statusCode);
    } catch (const CancelledError &) {
        *outcome = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        *outcome = errorMessage(e);
    }
}

} // namespace

class StreamCancelTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<PausingCopilotService> m_copilot;
    std::unique_ptr<ProviderAPIService> m_service;

private Q_SLOTS:
    // The fake server runs on this machine, so requests must go to it directly and not through a
    // proxy set up for the system.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void init()
    {
        // One keychain backs both the token store and the user's own keys, so what a test stores
        // through m_keychain is what the service reads.
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_server = std::make_unique<FakeHttpServer>();
        m_copilot = std::make_shared<PausingCopilotService>();
        auto api = std::make_shared<APIService>(m_server->url(),
                                                test::tokenStoreInMemory(m_keychain, QString("A1"), QString("R1")));
        m_service = std::make_unique<ProviderAPIService>(api, std::make_shared<BYOKKeychainManager>(m_keychain),
                                                         nullptr, m_copilot, nullptr, QStringLiteral("PERSONA"));
    }

    void cleanup()
    {
        // The service goes first, so the server is still there while the service is being taken
        // down.
        m_service.reset();
        m_server.reset();
    }

    // The model name picks the route: "tandro-codex" goes to the backend's path, "gpt-4o" with a
    // stored user key goes to the provider's path.
    void droppingTheStreamAbortsTheRequest_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("firstEvent");
        QTest::addColumn<QString>("firstType");
        QTest::newRow("backend") << "tandro-codex"
                                 << "/api/v1/ai/completions" << backendEvent() << "content_block_delta";
        QTest::newRow("user key") << "gpt-4o"
                                  << "/v1/chat/completions" << providerEvent() << "content_block_start";
    }
    void droppingTheStreamAbortsTheRequest()
    {
        QFETCH(QString, model);
        QFETCH(QString, path);
        QFETCH(QByteArray, firstEvent);
        QFETCH(QString, firstType);
        test::runSync(m_keychain->store("sk-test", "byok_openai"));
        // The stored base address points the provider route at the fake server; with "/v1" at its
        // end the request arrives at "/v1/chat/completions", the path of the second row.
        test::runSync(m_keychain->store(m_server->url() + "/v1", "byok_openai_baseurl"));
        m_server->on("POST", path, FakeHttpServer::sse({firstEvent, firstEvent}, serverPause));

        QString first;
        test::runSync(readFirstThenDrop(m_service->streamChat({userMessage()}, model), &first));
        QCOMPARE(first, firstType);
        QCOMPARE(m_server->requests("POST", path).size(), 1);
        // The wait is 5 seconds and the server's pause 60, so the count cannot be reached by an
        // answer that simply ran to its end.
        QVERIFY2(test::spinUntil([&] { return m_server->interruptedAnswers() == 1; }, 5000),
                 "the request stayed open after its reader left");
    }

    // This route makes no request to the fake server. The "copilot:" prefix leads to
    // PausingCopilotService, and its begin report reaches the reader as "message_start".
    void droppingTheCopilotStreamStopsTheConversation()
    {
        QString first;
        test::runSync(readFirstThenDrop(m_service->streamChat({userMessage()}, "copilot:gpt-4o"), &first));
        QCOMPARE(first, QStringLiteral("message_start"));
        // Also guards the dereference below: the test returns here if createConversation was never
        // called.
        QVERIFY(m_copilot->conversation);
        QVERIFY2(test::spinUntil([&] { return m_copilot->conversation->isConsumerGone(); }, 5000),
                 "the conversation stayed open after its reader left");
    }

    void stoppedCallerLeavesTheRenewalWait()
    {
        // The 401 makes the interceptor start a renewal, and the answer to that renewal is held
        // back for 60 seconds, so the caller is still waiting when it is stopped.
        m_server->on("GET", "/api/v1/users/me", FakeHttpServer::json(401, QJsonObject{{"detail", "expired"}}));
        m_server->on("POST", "/api/v1/auth/refresh",
                     FakeHttpServer::json(200, QJsonObject{{"access_token", "A2"}, {"token_type", "bearer"}})
                         .withDelay(serverPause));
        auto session = std::make_shared<HttpSession>();
        // A separate interceptor is used so that the test can pass its own stop token and ask
        // about the renewal directly.
        NetworkInterceptor interceptor(session, test::tokenStoreInMemory(m_keychain, QString("A1"), QString("R1")),
                                       m_server->url());
        HttpRequest request;
        request.url = m_server->url("/api/v1/users/me");
        request.setHeader("Authorization", "Bearer A1");

        std::stop_source stop;
        QString outcome;
        auto task = executeOutcome(&interceptor, request, stop.get_token(), &outcome);
        QVERIFY(m_server->waitForRequests(2)); // the 401, then the renewal
        QVERIFY(interceptor.isRefreshing());
        stop.request_stop();
        QVERIFY2(test::spinUntil([&] { return !outcome.isEmpty(); }, 5000), "the caller waited for the renewal");
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        QVERIFY(interceptor.isRefreshing()); // the renewal goes on for other callers
    }
};

TANDRO_TEST_MAIN(StreamCancelTest)
#include "tst_stream_cancel.moc"
