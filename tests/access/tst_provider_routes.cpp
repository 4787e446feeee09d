// Which route a chat request takes (backend, a user key, Copilot), the
// backend route over HTTP, and the one event vocabulary every route speaks.
#include "access/ProviderAPIService.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestMain.h"

#include <QJsonDocument>

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::config;
using test::describeAll;
using test::text;
using test::tool;
using test::CustomModelSpec;

namespace {

using Headers = QMap<QString, QString>;

QString defaultURL(BYOKProviderType type)
{
    return byok::defaultBaseURL(type);
}

std::optional<Headers> headersFor(BYOKProviderType type, std::optional<QString> key = std::nullopt)
{
    return BYOKConfiguration::providerHeaders(key, byok::siteAddress(), type);
}

// ---- the route table ----------------------------------------------------------------

struct RouteCase {
    const char *name;
    QString model;
    std::optional<QString> hint;
    QMap<QString, QString> keychain;     // account → value
    QList<CustomModelSpec> customModels; // oldest first
    QStringList unreadable;              // keychain accounts whose read fails
    bool failingStore = false;
    ProviderRoute expected;
};

QList<RouteCase> routeCases()
{
    using T = BYOKProviderType;
    const QString local = QStringLiteral("http://127.0.0.1:1234/v1");
    const QMap<QString, QString> openAIKey{{"byok_openai", "sk-1"}};
    const QMap<QString, QString> geminiKeys{{"byok_gemini", "AIza1"},
                                            {"byok_gemini_baseurl", "https://proxy.example/v1beta/openai"}};
    const QMap<QString, QString> anthropicKeys{{"byok_anthropic", "sk-ant-1"}, {"byok_anthropic_baseurl", "https://gw/v1"}};
    const auto openAI = [](QString url) { return ProviderRoute::openAICompatible(config(T::openAI, "sk-1", url)); };
    return {
        {"copilot hint in any case", "gpt-4o", "CoPilot", openAIKey, {}, {}, false, ProviderRoute::copilot("gpt-4o")},
        {"copilot prefix", "copilot:gpt-4o", std::nullopt, {}, {}, {}, false, ProviderRoute::copilot("gpt-4o")},
        {"copilot prefix is case-sensitive", "COPILOT:claude", std::nullopt, {}, {}, {}, false,
         ProviderRoute::tandroAPI()},
        {"a capital prefix goes on to the custom models", "COPILOT:x", std::nullopt, {},
         {{"COPILOT:x", CustomModelProviderType::custom, local}}, {}, false,
         ProviderRoute::openAICompatible(config(T::local, "", local))},
        {"the newest custom model decides", "mine", std::nullopt, {},
         {{"mine", CustomModelProviderType::custom, QString("http://127.0.0.1:1111/v1")},
          {"mine", CustomModelProviderType::custom, QString("http://127.0.0.1:2222/v1")}},
         {}, false, ProviderRoute::openAICompatible(config(T::local, "", "http://127.0.0.1:2222/v1"))},
        {"custom model without key, whatever keys are stored", "gpt-local", std::nullopt,
         {{"byok_openai", "sk-1"}, {"byok_anthropic", "sk-ant-1"}}, {{"gpt-local", CustomModelProviderType::custom, local}},
         {}, false, ProviderRoute::openAICompatible(config(T::local, "", local))},
        {"custom model key from the keychain", "mine", std::nullopt, {},
         {{"mine", CustomModelProviderType::custom, local, QString("local-secret")}}, {}, false,
         ProviderRoute::openAICompatible(config(T::local, "local-secret", local))},
        {"custom model with an empty base URL", "my-model", std::nullopt, {},
         {{"my-model", CustomModelProviderType::custom, QString("")}}, {}, false, ProviderRoute::tandroAPI()},
        {"OpenRouter model without an OpenRouter key goes on", "anthropic/claude-3.5", std::nullopt,
         {{"byok_anthropic", "sk-ant-1"}}, {{"anthropic/claude-3.5", CustomModelProviderType::openRouter}}, {}, false,
         ProviderRoute::openAICompatible(config(T::anthropic, "sk-ant-1", defaultURL(T::anthropic),
                                               headersFor(T::anthropic, QString("sk-ant-1"))))},
        {"OpenRouter model with the OpenRouter key", "meta/llama", std::nullopt, {{"byok_openrouter", "sk-or-1"}},
         {{"meta/llama", CustomModelProviderType::openRouter, QString("http://ignored/v1"), QString("ignored")}}, {},
         false,
         ProviderRoute::openAICompatible(
             config(T::openRouter, "sk-or-1", defaultURL(T::openRouter), headersFor(T::openRouter)))},
        {"a switched-off custom model is ignored", "mine", std::nullopt, {},
         {{"mine", CustomModelProviderType::custom, local, std::nullopt, false}}, {}, false, ProviderRoute::tandroAPI()},
        {"custom model ids match case-sensitively", "mine", std::nullopt, {},
         {{"Mine", CustomModelProviderType::custom, local}}, {}, false, ProviderRoute::tandroAPI()},
        {"a failing custom-model read is no custom model", "gpt-4o", std::nullopt, openAIKey, {}, {}, true,
         openAI(defaultURL(T::openAI))},
        {"anthropic hint without its key", "claude-3-5-sonnet", "anthropic", openAIKey, {}, {}, false,
         ProviderRoute::tandroAPI()},
        {"claude without its key, an OpenAI key stored", "claude-3-opus", std::nullopt, openAIKey, {}, {}, false,
         ProviderRoute::tandroAPI()},
        {"o1 inside a longer word", "halo1x", std::nullopt, openAIKey, {}, {}, false, openAI(defaultURL(T::openAI))},
        {"gemini hint uses the stored base URL", "gemini-2.0-flash", "gemini", geminiKeys, {}, {}, false,
         ProviderRoute::openAICompatible(config(T::gemini, "AIza1", "https://proxy.example/v1beta/openai"))},
        {"inferred gemini uses the fixed base URL", "gemini-2.0-flash", std::nullopt, geminiKeys, {}, {}, false,
         ProviderRoute::openAICompatible(config(T::gemini, "AIza1", defaultURL(T::gemini)))},
        {"google hint is gemini", "some-model", "Google", {{"byok_gemini", "AIza1"}}, {}, {}, false,
         ProviderRoute::openAICompatible(config(T::gemini, "AIza1", defaultURL(T::gemini)))},
        {"anthropic hint with its key and base URL", "some-model", "anthropic", anthropicKeys, {}, {}, false,
         ProviderRoute::openAICompatible(
             config(T::anthropic, "sk-ant-1", "https://gw/v1", headersFor(T::anthropic, QString("sk-ant-1"))))},
        {"inferred anthropic ignores a stored base URL", "Claude-Sonnet", std::nullopt, anthropicKeys, {}, {}, false,
         ProviderRoute::openAICompatible(config(T::anthropic, "sk-ant-1", defaultURL(T::anthropic),
                                               headersFor(T::anthropic, QString("sk-ant-1"))))},
        {"openrouter hint", "vendor/name", "openrouter", {{"byok_openrouter", "sk-or-1"}}, {}, {}, false,
         ProviderRoute::openAICompatible(
             config(T::openRouter, "sk-or-1", defaultURL(T::openRouter), headersFor(T::openRouter)))},
        {"local hint", "qwen", "local", {{"byok_local", "k"}}, {}, {}, false,
         ProviderRoute::openAICompatible(config(T::local, "k", defaultURL(T::local)))},
        {"an unknown hint goes on to inference", "gpt-4o-mini", "mistral",
         {{"byok_openai", "sk-1"}, {"byok_openai_baseurl", "https://azure.example/v1"}}, {}, {}, false,
         openAI("https://azure.example/v1")},
        {"a hinted provider without key goes on to inference", "gemini-pro", "openai", {{"byok_gemini", "AIza1"}}, {},
         {}, false, ProviderRoute::openAICompatible(config(T::gemini, "AIza1", defaultURL(T::gemini)))},
        {"nothing matches", "tandro-codex", std::nullopt, {}, {}, {}, false, ProviderRoute::tandroAPI()},
    };
}

QString describeRoute(const ProviderRoute &route)
{
    switch (route.kind) {
    case ProviderRoute::Kind::tandroAPI:
        return QStringLiteral("backend");
    case ProviderRoute::Kind::copilot:
        return QStringLiteral("copilot ") + route.copilotModel;
    case ProviderRoute::Kind::openAICompatible:
        return QStringLiteral("user key ") +
               QString::fromUtf8(QJsonDocument(route.configuration->toJson()).toJson(QJsonDocument::Compact));
    }
    return {};
}

} // namespace

class ProviderRoutesTest : public QObject, protected test::ProviderRoutingFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // ---- route decision ----

    void routeTable_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = routeCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << i;
    }
    void routeTable()
    {
        QFETCH(int, row);
        const RouteCase c = routeCases()[row];
        for (auto it = c.keychain.cbegin(); it != c.keychain.cend(); ++it)
            test::runSync(m_keychain->store(it.value(), it.key()));
        for (const CustomModelSpec &spec : c.customModels)
            addCustomModel(spec);
        for (const QString &account : c.unreadable)
            m_keychain->failOn(InMemoryKeychainService::Operation::retrieve, account);
        if (c.failingStore)
            makeService(std::make_shared<test::FailingCustomModelRepository>());

        const ProviderRoute route = test::runSync(m_service->determineRoute(c.model, c.hint));
        QCOMPARE(describeRoute(route), describeRoute(c.expected));
        QCOMPARE(route, c.expected);
    }


    // A key or base URL that cannot be read fails the decision with the
    // keychain's reason, rather than sending the request another way.
    void anUnreadableKeychainItemFailsTheDecision_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("unreadable");
        QTest::newRow("an inferred provider's key") << "claude-gpt-mix" << QString() << "byok_anthropic";
        QTest::newRow("a hinted provider's base URL") << "x" << "openai" << "byok_openai_baseurl";
    }
    void anUnreadableKeychainItemFailsTheDecision()
    {
        QFETCH(QString, model);
        QFETCH(QString, hint);
        QFETCH(QString, unreadable);
        test::runSync(m_keychain->store("sk-ant-1", "byok_anthropic"));
        test::runSync(m_keychain->store("sk-1", "byok_openai"));
        test::runSync(m_keychain->store("https://azure.example/v1", "byok_openai_baseurl"));
        m_keychain->failOn(InMemoryKeychainService::Operation::retrieve, unreadable);
        const std::optional<QString> providerHint = hint.isEmpty() ? std::nullopt : std::optional<QString>(hint);
        try {
            test::runSync(m_service->determineRoute(model, providerHint));
            QFAIL("the route was decided without the unreadable item");
        } catch (const KeychainError &e) {
            QCOMPARE(e.message(), KeychainError::retrieveFailed().message());
        }
    }

    void hintsAndModelNames()
    {
        QCOMPARE(ProviderAPIService::providerTypeFromHint("OpenAI"), std::optional(BYOKProviderType::openAI));
        QCOMPARE(ProviderAPIService::providerTypeFromHint("google"), std::optional(BYOKProviderType::gemini));
        QVERIFY(!ProviderAPIService::providerTypeFromHint("copilot"));
        using T = BYOKProviderType;
        QCOMPARE(ProviderAPIService::providerModelName(T::openAI, "openai/gpt-4o"), QString("gpt-4o"));
        QCOMPARE(ProviderAPIService::providerModelName(T::anthropic, "a/b/c"), QString("b/c"));
        QCOMPARE(ProviderAPIService::providerModelName(T::gemini, "gemini-pro"), QString("gemini-pro"));
        // OpenRouter ids are "vendor/name": the prefix stays, as on custom and local servers.
        QCOMPARE(ProviderAPIService::providerModelName(T::openRouter, "meta/llama-3"), QString("meta/llama-3"));
        QCOMPARE(ProviderAPIService::providerModelName(T::local, "org/model"), QString("org/model"));
    }


    // ---- backend route ----

    void backendRoute()
    {
        m_server->on("POST", "/api/v1/ai/completions", FakeHttpServer::sse({test::backendAnswer()}));
        const test::CollectedStream out = run(m_service->streamChat({text("user", "U")}, "tandro-codex", std::nullopt,
                                                        QList<ToolDefinition>{tool("grep")}, QString("auto"), 16384,
                                                        true));
        QCOMPARE(out.error, QString());
        QCOMPARE(describeAll(out.events),
                 (QStringList{"message_start id=m model=x", "content_block_start#0 text",
                              "content_block_delta#0 text_delta:Hi", "content_block_stop#0",
                              "message_delta stop=end_turn"})); // the backend stream ends at the stop reason
        const QJsonObject body = m_server->requests().last().json();
        QCOMPARE(body.value("model").toString(), QString("tandro-codex"));
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        QCOMPARE(body.value("intent").toString(), QString("chat"));
        QCOMPARE(body.value("tool_choice").toString(), QString("auto"));
        QCOMPARE(body.value("thinking_mode").toBool(), true);
        QCOMPARE(body.value("tools").toArray().size(), 1);
        QVERIFY(!body.contains("max_tokens"));

        m_server->on("POST", "/api/v1/ai/completions", FakeHttpServer::empty(500));
        QCOMPARE(run(m_service->streamChat({text("user", "U")}, "tandro-codex")).error, QString("HTTP 500"));
    }


    // ---- every route speaks the same events ----

    void everyRouteYieldsTheSameEvents()
    {
        // One answer, "Hi", through each route.
        m_server->on("POST", "/api/v1/ai/completions", FakeHttpServer::sse({test::backendAnswer()}));
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::sse({test::providerTextAnswer()}));
        m_copilot->script = test::copilotScript({"Hi"});
        addCustomModel({"local-model", CustomModelProviderType::custom, m_server->url() + "/v1"});

        const QStringList vocabulary{"message_start",       "content_block_start", "content_block_delta",
                                     "content_block_stop", "message_delta",       "message_stop"};
        for (const QString model : {"tandro-codex", "local-model", "copilot:gpt-4o"}) {
            const test::CollectedStream out = run(m_service->streamChat({text("user", "U")}, model));
            QVERIFY2(out.error.isEmpty(), qPrintable(model + ": " + out.error));
            QString said;
            for (const StreamChunk &e : out.events) {
                QVERIFY2(vocabulary.contains(e.type), qPrintable(model + ": " + e.type));
                if (e.type == u"content_block_delta" && e.delta && e.delta->type == u"text_delta") {
                    QCOMPARE(e.index, std::optional<qint64>(0));
                    said += *e.delta->text;
                }
            }
            QCOMPARE(said, QString("Hi"));
            QVERIFY2(describeAll(out.events).contains("message_delta stop=end_turn"), qPrintable(model));
        }
    }
};

TANDRO_TEST_MAIN(ProviderRoutesTest)
#include "tst_provider_routes.moc"
