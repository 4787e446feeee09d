// The user-key client against a third-party OpenAI-compatible mock server
// from the npm peers (tests/peers), so that what we send and read is checked
// by a program written elsewhere. The server matches requests with JMESPath
// rules and streams its answers; a rule that does not recognise our request
// answers "unmatched".

#include "access/APIService.h"
#include "access/BYOKKeychainManager.h"
#include "access/ProviderAPIService.h"
#include "access/UniversalBYOKProvider.h"
#include "base/Json.h"
#include "base/Process.h"
#include "support/KeychainInMemory.h"
#include "support/NodePeers.h"
#include "support/StreamAnswers.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTcpServer>
#include "support/TestFolder.h"

using namespace tandro;
using test::CollectedStream;
using test::text;

// A namespace of its own: this file is compiled together with other tests.
namespace mock_llm_test {
namespace {

QJsonObject rule(const QString &path, const QString &method, const QString &match, int status,
                 const QString &content)
{
    return QJsonObject{{"path", path},
                       {"method", method},
                       {"match", match},
                       {"response", QJsonObject{{"status", status}, {"content", content}}}};
}

// An answer whose text is a template of the server's.
QString completion(const QString &text)
{
    return QStringLiteral("{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion\",\"created\":1,"
                          "\"model\":\"{{jmes request body.model}}\",\"choices\":[{\"index\":0,"
                          "\"message\":{\"role\":\"assistant\",\"content\":\"%1\"},\"finish_reason\":\"stop\"}]}")
        .arg(text);
}

// Rules are tried in order and the last match wins: the catch-all comes first.
QJsonObject serverConfiguration()
{
    const QString chat = QStringLiteral("/v1/chat/completions");
    const QString firstTurn = QStringLiteral(
        "body.stream == `true` && headers.authorization == 'Bearer sk-mock' && body.tool_choice == 'auto' && "
        "body.tools[0].type == 'function' && body.tools[0].function.name == 'read_files' && "
        "body.tools[0].function.parameters.type == 'object' && body.messages[0].role == 'system' && "
        "body.messages[1].role == 'user' && body.max_tokens == `null` && body.temperature == `null`");
    const QString secondTurn = QStringLiteral(
        "body.messages[-1].role == 'tool' && body.messages[-1].tool_call_id == 'call_1' && "
        "body.messages[-2].role == 'assistant' && body.messages[-2].tool_calls[0].id == 'call_1' && "
        "body.messages[-2].tool_calls[0].type == 'function' && "
        "body.messages[-2].tool_calls[0].function.name == 'read_files' && "
        "body.messages[-2].tool_calls[0].function.arguments == '{\"file_paths\":[\"a.swift\"]}'");
    const QJsonObject rejected{{"error", QJsonObject{{"message", "Incorrect API key provided."},
                                                      {"type", "invalid_request_error"},
                                                      {"code", "invalid_api_key"}}}};
    const QString anthropicHeaders =
        QStringLiteral("headers.\"anthropic-version\" == '2023-06-01' && headers.\"x-api-key\" == 'sk-ant-mock'");
    const QString models =
        QStringLiteral("{\"object\":\"list\",\"data\":[{\"id\":\"vendor/coder\",\"object\":\"model\","
                       "\"owned_by\":\"mock\"},{\"id\":\"small\",\"object\":\"model\",\"owned_by\":\"mock\"}]}");

    QJsonArray rules;
    rules << rule(chat, "POST", "@", 200, completion("unmatched"));
    rules << rule(chat, "POST", firstTurn, 200, completion("Reading with {{jmes request body.tools[0].function.name}}"
                                                           " on {{jmes request body.model}}"));
    rules << rule(chat, "POST", secondTurn, 200, completion("Tool said: {{jmes request body.messages[-1].content}}"));
    rules << rule(chat, "POST", "contains(body.messages[-1].content, 'error-401')", 401,
                  QString::fromUtf8(QJsonDocument(rejected).toJson(QJsonDocument::Compact)));
    rules << rule("/v1/models", "GET", "headers.authorization == 'Bearer sk-mock'", 200, models);
    rules << rule("/anthropic/v1/models", "GET", "@", 401, QString::fromUtf8(QJsonDocument(rejected).toJson()));
    rules << rule("/anthropic/v1/models", "GET", anthropicHeaders, 200, models);
    return QJsonObject{{"streaming", QJsonObject{{"chunkSize", 6}, {"chunkIntervalMs", 1}}}, {"rules", rules}};
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QCoro::Task<bool> waitForLine(Channel<QByteArray> *output, QByteArray needle, QByteArray *seen)
{
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        seen->append(*chunk);
        if (seen->contains(needle))
            co_return true;
    }
    co_return false;
}

ToolDefinition readFiles()
{
    ToolDefinition t;
    t.function.name = QStringLiteral("read_files");
    t.function.description = QStringLiteral("Reads files");
    t.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{
        {"file_paths", {"array", QString("paths"), {}, ToolDefinition::ParameterItem{"string"}}}};
    t.function.parameters.required = QStringList{"file_paths"};
    return t;
}

} // namespace

class MockLlmTest : public QObject {
    Q_OBJECT
private:
    tandro::test::TestFolder m_dir;
    std::unique_ptr<ChildProcess> m_server;
    Channel<QByteArray> m_output;
    QString m_baseURL;
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::unique_ptr<ProviderAPIService> m_service;

    static CollectedStream run(Channel<StreamChunk> channel) { return test::collectAll(std::move(channel), 15000); }

private Q_SLOTS:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        TANDRO_REQUIRE_NODE_PEER(peer, "@dwmkerr/mock-llm");

        const QString configPath = m_dir.filePath("mock-llm.yaml"); // JSON is YAML too
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(serverConfiguration()).toJson());
        config.close();

        const quint16 port = freeLoopbackPort();
        QVERIFY(port != 0);
        ProcessSpec spec;
        spec.program = peer.node;
        spec.arguments = {peer.script, QStringLiteral("--config"), configPath};
        spec.workingDirectory = m_dir.path();
        spec.environment = {{"HOST", "127.0.0.1"}, {"PORT", QString::number(port)}};
        spec.mergeStandardError = true;
        spec.stopGrace = std::chrono::milliseconds(500);
        m_server = std::make_unique<ChildProcess>();
        m_server->start(spec);
        m_output = m_server->takeStandardOutput();
        QByteArray seen;
        const bool ready = test::runSync(waitForLine(&m_output, "server running on", &seen), 20000);
        QVERIFY2(ready, seen.constData());
        m_baseURL = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);

        m_keychain = std::make_shared<InMemoryKeychainService>();
        test::runSync(m_keychain->store("sk-mock", BYOKKeychainManager::apiKeyAccount(BYOKProviderType::local)));
        test::runSync(m_keychain->store(m_baseURL, BYOKKeychainManager::baseURLAccount(BYOKProviderType::local)));
        // The backend is never reached in these tests: nothing listens there.
        auto tokens = std::make_shared<TokenStore>(
            std::make_shared<KeychainStore>(m_keychain, std::make_shared<InMemoryKeychainService>()));
        m_service = std::make_unique<ProviderAPIService>(
            std::make_shared<APIService>("http://127.0.0.1:9", tokens), std::make_shared<BYOKKeychainManager>(m_keychain),
            nullptr, nullptr, nullptr, QStringLiteral("You are a test persona."));
    }

    void cleanupTestCase()
    {
        m_service.reset();
        if (m_server)
            test::runSync(m_server->stop());
    }

    void modelListAndConnectionTest()
    {
        BYOKConfiguration local;
        local.providerType = BYOKProviderType::local;
        local.apiKey = "sk-mock";
        local.baseURL = m_baseURL;
        UniversalBYOKProvider provider(local);
        QVERIFY(test::runSync(provider.testConnection()));
        const QList<openai::Model> models = test::runSync(provider.client()->models());
        QCOMPARE(models.size(), 2);
        QCOMPARE(models[0].id, QString("vendor/coder"));
        QCOMPARE(models[0].ownedBy, std::optional<QString>("mock"));

        // Anthropic's version header and key header reach the server.
        BYOKConfiguration anthropic;
        anthropic.providerType = BYOKProviderType::anthropic;
        anthropic.apiKey = "sk-ant-mock";
        anthropic.baseURL = m_baseURL.chopped(3) + "/anthropic/v1";
        anthropic.customHeaders =
            BYOKConfiguration::providerHeaders(anthropic.apiKey, byok::siteAddress(), BYOKProviderType::anthropic);
        QVERIFY(test::runSync(UniversalBYOKProvider(anthropic).testConnection()));
        anthropic.customHeaders.reset();
        QVERIFY(!test::runSync(UniversalBYOKProvider(anthropic).testConnection()));
    }

    void streamedRoundTripWithAToolCall()
    {
        // Turn one: the tools are offered; the answer streams back in pieces.
        CollectedStream first = run(m_service->streamChat({text("system", "Be brief."), text("user", "Open a.swift")},
                                                    "vendor/coder", QString("local"), QList<ToolDefinition>{readFiles()}));
        QCOMPARE(first.error, QString());
        QCOMPARE(first.text(), QString("Reading with read_files on vendor/coder")); // the id keeps its vendor
        QVERIFY(first.types().count("content_block_delta") > 3);
        QCOMPARE(first.types().mid(first.types().size() - 2), (QStringList{"message_delta", "message_stop"}));

        // Turn two: the model's tool call and its result go back.
        MessagePayload assistant = text("assistant", "");
        assistant.tool_calls =
            QList<ToolCall>{{"call_1", "function", {"read_files", "{\"file_paths\":[\"a.swift\"]}"}}};
        MessagePayload result = text("tool", "struct A {}");
        result.tool_call_id = QString("call_1");
        CollectedStream second = run(m_service->streamChat({text("system", "Be brief."), text("user", "Open a.swift"),
                                                      assistant, result},
                                                     "vendor/coder", QString("local"), QList<ToolDefinition>{readFiles()}));
        QCOMPARE(second.error, QString());
        QCOMPARE(second.text(), QString("Tool said: struct A {}"));
    }

    void providerErrorInTheStream()
    {
        const CollectedStream out = run(m_service->streamChat({text("user", "please error-401")}, "small", QString("local")));
        QCOMPARE(out.error, QString("Incorrect API key provided."));
        QVERIFY(!out.types().contains("message_stop"));
    }
};

} // namespace mock_llm_test

TANDRO_TEST_MAIN(mock_llm_test::MockLlmTest)
#include "tst_mock_llm.moc"
