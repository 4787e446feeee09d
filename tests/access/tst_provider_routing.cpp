#include "RoutingDoubles.h"

#include "access/APIService.h"
#include "access/BYOKKeychainManager.h"
#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "platform/KeychainInMemory.h"
#include "store/CustomModelRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTemporaryDir>

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeCopilotService;
using test::FakeHttpServer;

// A namespace of its own: this file is compiled together with other tests.
namespace provider_routing_test {
namespace {

using Headers = QMap<QString, QString>;

// ---- small builders -------------------------------------------------------------

BYOKConfiguration config(BYOKProviderType type, QString key, QString baseURL,
                         std::optional<Headers> headers = std::nullopt)
{
    BYOKConfiguration c;
    c.providerType = type;
    c.apiKey = std::move(key);
    c.baseURL = std::move(baseURL);
    c.customHeaders = std::move(headers);
    return c;
}

QString defaultURL(BYOKProviderType type)
{
    return byok::defaultBaseURL(type);
}

std::optional<Headers> headersFor(BYOKProviderType type, std::optional<QString> key = std::nullopt)
{
    return BYOKConfiguration::providerHeaders(key, byok::siteAddress(), type);
}

MessagePayload message(const QString &role, std::optional<MessagePayloadContent> content)
{
    MessagePayload m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

MessagePayload text(const QString &role, const QString &body)
{
    return message(role, MessagePayloadContent::string(body));
}

ToolDefinition tool(const QString &name)
{
    ToolDefinition t;
    t.function.name = name;
    t.function.description = name + " does things";
    t.function.parameters.properties =
        QMap<QString, ToolDefinition::ParameterProperty>{{"path", {"string", QString("a path"), {}, {}}}};
    t.function.parameters.required = QStringList{"path"};
    return t;
}

// A short form of an event with everything the routes set.
QString describe(const StreamChunk &chunk)
{
    QString out = chunk.type;
    if (chunk.index)
        out += u'#' + QString::number(*chunk.index);
    if (chunk.message)
        out += QStringLiteral(" id=%1 model=%2").arg(chunk.message->id, chunk.message->model);
    if (chunk.content_block) {
        out += u' ' + chunk.content_block->type;
        if (chunk.content_block->id)
            out += u' ' + *chunk.content_block->id;
        if (chunk.content_block->name)
            out += u' ' + *chunk.content_block->name;
    }
    if (chunk.delta) {
        if (chunk.delta->type)
            out += u' ' + *chunk.delta->type;
        if (chunk.delta->text)
            out += u':' + *chunk.delta->text;
        if (chunk.delta->partial_json)
            out += u':' + *chunk.delta->partial_json;
        if (chunk.delta->stop_reason)
            out += QStringLiteral(" stop=") + *chunk.delta->stop_reason;
    }
    return out;
}

QStringList describeAll(const QList<StreamChunk> &chunks)
{
    QStringList out;
    for (const StreamChunk &chunk : chunks)
        out << describe(chunk);
    return out;
}

struct Collected {
    QList<StreamChunk> events;
    QString error;
    bool ended = false;
};

QCoro::Task<void> collect(Channel<StreamChunk> channel, Collected *out)
{
    try {
        while (std::optional<StreamChunk> chunk = co_await channel.next())
            out->events.append(*chunk);
    } catch (const std::exception &e) {
        out->error = errorMessage(e);
    }
    out->ended = true;
}

// ---- provider deltas --------------------------------------------------------------

openai::ChatStreamResult contentDelta(const QString &content)
{
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.delta.content = content;
    r.choices = {choice};
    return r;
}

openai::ChatStreamResult fragment(std::optional<qint64> index, std::optional<QString> id, std::optional<QString> name,
                                  std::optional<QString> arguments, bool withFunction = true)
{
    openai::ToolCallFragment f;
    f.index = index;
    f.id = std::move(id);
    if (withFunction)
        f.function = openai::ToolCallFragment::Function{std::move(name), std::move(arguments)};
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.delta.toolCalls = QList<openai::ToolCallFragment>{f};
    r.choices = {choice};
    return r;
}

openai::ChatStreamResult finishWith(const QString &reason)
{
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.finishReason = reason;
    r.choices = {choice};
    return r;
}

QStringList mapAll(const QList<openai::ChatStreamResult> &results)
{
    UserKeyStreamMapper mapper;
    QList<StreamChunk> events;
    for (const auto &result : results)
        events += mapper.map(result);
    events += mapper.finish();
    return describeAll(events);
}

// The exact JSON of the example's events: nothing but the named members.
QStringList exampleEventsAsJson()
{
    return {
        "{\"delta\":{\"text\":\"He\",\"type\":\"text_delta\"},\"index\":0,\"type\":\"content_block_delta\"}",
        "{\"delta\":{\"text\":\"llo\",\"type\":\"text_delta\"},\"index\":0,\"type\":\"content_block_delta\"}",
        "{\"content_block\":{\"id\":\"A\",\"name\":\"read_files\",\"type\":\"tool_use\"},\"index\":0,"
        "\"type\":\"content_block_start\"}",
        "{\"delta\":{\"partial_json\":\"P1\",\"type\":\"input_json_delta\"},\"index\":0,"
        "\"type\":\"content_block_delta\"}",
        "{\"delta\":{\"partial_json\":\"P2\",\"type\":\"input_json_delta\"},\"index\":0,"
        "\"type\":\"content_block_delta\"}",
        "{\"index\":0,\"type\":\"content_block_stop\"}",
        "{\"delta\":{\"stop_reason\":\"tool_use\"},\"type\":\"message_delta\"}",
        "{\"type\":\"message_stop\"}",
    };
}

// ---- the route table ----------------------------------------------------------------

struct CustomModelSpec {
    QString modelId;
    CustomModelProviderType kind = CustomModelProviderType::custom;
    std::optional<QString> baseURL{};
    std::optional<QString> apiKey{};
    bool enabled = true;
};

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
        {"an unreadable key falls through to the next test", "claude-gpt-mix", std::nullopt,
         {{"byok_anthropic", "sk-ant-1"}, {"byok_openai", "sk-1"}}, {}, {"byok_anthropic"}, false,
         openAI(defaultURL(T::openAI))},
        {"an unreadable base URL is the default", "x", "openai",
         {{"byok_openai", "sk-1"}, {"byok_openai_baseurl", "https://azure.example/v1"}}, {}, {"byok_openai_baseurl"},
         false, openAI(defaultURL(T::openAI))},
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

// An OpenAI-style streamed answer: text, then one tool call in three pieces.
QByteArray providerAnswer()
{
    QByteArray body;
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"He\"}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"llo\"}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"A\","
            "\"type\":\"function\",\"function\":{\"name\":\"read_files\",\"arguments\":\"\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
            "\"function\":{\"arguments\":\"{\\\"pa\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
            "\"function\":{\"arguments\":\"th\\\":1}\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

QByteArray backendAnswer()
{
    QByteArray body;
    body += "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\","
            "\"content\":[],\"model\":\"x\",\"usage\":{\"output_tokens\":0}}}\n\n";
    body += "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\"}}\n\n";
    body += "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n";
    body += "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
    body += "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n";
    body += "data: {\"type\":\"message_stop\"}\n\n";
    return body;
}

QList<CopilotChatChunk> copilotScript(const QStringList &texts)
{
    QList<CopilotChatChunk> chunks;
    CopilotChatChunk begin;
    begin.type = CopilotChatChunk::Type::begin;
    begin.conversationId = "conv-1";
    begin.turnId = "t1";
    chunks << begin;
    for (const QString &t : texts) {
        CopilotChatChunk content;
        content.type = CopilotChatChunk::Type::content;
        content.conversationId = "conv-1";
        content.content = t;
        chunks << content;
    }
    CopilotChatChunk end;
    end.type = CopilotChatChunk::Type::end;
    end.conversationId = "conv-1";
    chunks << end;
    return chunks;
}

} // namespace

class ProviderRoutingTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_round = 0;
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<test::VirtualClock> m_clock;
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<CustomModelRepository> m_models;
    std::shared_ptr<FakeCopilotService> m_copilot;
    std::shared_ptr<test::FakeXcodeObserver> m_observer;
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<APIService> m_api;
    std::unique_ptr<ProviderAPIService> m_service;

    void makeService(std::shared_ptr<CustomModelRepository> models, const QString &persona = "PERSONA")
    {
        const ToolSchemaMaker schema = [](const ToolDefinition &t) {
            return QJsonObject{{"type", "object"}, {"x-tool", t.function.name}};
        };
        m_service = std::make_unique<ProviderAPIService>(m_api, std::make_shared<BYOKKeychainManager>(m_keychain),
                                                         std::move(models), m_copilot, m_observer, persona, schema);
    }

    void addCustomModel(const CustomModelSpec &spec)
    {
        test::runSync(m_models->createModel(spec.modelId, spec.modelId, spec.kind, spec.baseURL, spec.apiKey, 4096));
        m_clock->advance(1s);
        if (!spec.enabled) {
            CustomModelEntity row = test::runSync(m_models->getAllModels()).first();
            row.isEnabled = false;
            m_store->mainContext().update(row);
            m_store->mainContext().save();
        }
    }

    Collected run(Channel<StreamChunk> channel)
    {
        Collected out;
        auto task = collect(std::move(channel), &out);
        if (!test::spinUntil([&] { return out.ended; }, 10000))
            out.error = QStringLiteral("(stream did not end)");
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void init()
    {
        m_service.reset();
        m_models.reset();
        m_store.reset();
        auto opened = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        m_store = std::move(opened.container);
        m_clock = std::make_unique<test::VirtualClock>();
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_models = std::make_shared<CustomModelSwiftDataRepository>(m_store->mainContext(), m_keychain, *m_clock);
        m_copilot = std::make_shared<FakeCopilotService>();
        m_observer = std::make_shared<test::FakeXcodeObserver>();
        m_server = std::make_unique<FakeHttpServer>();
        auto keychainStore = std::make_shared<KeychainStore>(m_keychain, std::make_shared<InMemoryKeychainService>());
        auto tokens = std::make_shared<TokenStore>(keychainStore);
        test::runSync(tokens->saveTokens("A1", "R1"));
        m_api = std::make_shared<APIService>(m_server->url(), tokens);
        makeService(m_models);
    }

    void cleanup()
    {
        m_service.reset();
        m_api.reset();
        m_server.reset();
    }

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

    // ---- the user-key request and events ----

    void userKeyEventSequence()
    {
        const QList<openai::ChatStreamResult> deltas{
            contentDelta("He"), contentDelta("llo"), fragment(0, QString("A"), QString("read_files"), QString("")),
            fragment(0, std::nullopt, std::nullopt, QString("P1")),
            fragment(0, std::nullopt, std::nullopt, QString("P2")), finishWith("tool_calls")};
        UserKeyStreamMapper mapper;
        QStringList json;
        QList<StreamChunk> events;
        for (const auto &d : deltas)
            events += mapper.map(d);
        events += mapper.finish();
        for (const StreamChunk &e : events)
            json << QString::fromUtf8(QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact));
        QCOMPARE(json, exampleEventsAsJson());
    }

    void userKeyEventEdgeCases()
    {
        // Two calls: the first completes when the second starts, the second at the finish.
        QCOMPARE(mapAll({fragment(0, QString("A"), QString("t1"), QString("{}")),
                         fragment(1, QString("B"), QString("t2"), QString("")),
                         fragment(1, std::nullopt, std::nullopt, QString("x")),
                         fragment(0, std::nullopt, std::nullopt, QString("late")), finishWith("tool_calls")}),
                 (QStringList{"content_block_start#0 tool_use A t1", "content_block_delta#0 input_json_delta:{}",
                              "content_block_stop#0", "content_block_start#1 tool_use B t2",
                              "content_block_delta#1 input_json_delta:x", "content_block_stop#1",
                              "message_delta stop=tool_use", "message_stop"}));
        // An id without a name opens nothing; arguments without an entry are dropped;
        // fragments without index or function are skipped.
        QCOMPARE(mapAll({fragment(0, QString("A"), std::nullopt, QString("x")),
                         fragment(std::nullopt, QString("B"), QString("n"), QString("y")),
                         fragment(2, QString("C"), std::nullopt, std::nullopt, false), finishWith("length")}),
                 (QStringList{"message_delta stop=max_tokens", "message_stop"}));
        // A second start of the same index restarts it.
        QCOMPARE(mapAll({fragment(0, QString("A"), QString("t"), QString("1")),
                         fragment(0, QString("A2"), QString("t"), QString("2")), finishWith("stop")}),
                 (QStringList{"content_block_start#0 tool_use A t", "content_block_delta#0 input_json_delta:1",
                              "content_block_start#0 tool_use A2 t", "content_block_delta#0 input_json_delta:2",
                              "content_block_stop#0", "message_delta stop=end_turn", "message_stop"}));
        // Empty text still yields; no finish reason: no stop, no message_delta; no choices: nothing.
        QCOMPARE(mapAll({contentDelta(""), fragment(0, QString("A"), QString("t"), std::nullopt),
                         openai::ChatStreamResult{}}),
                 (QStringList{"content_block_delta#0 text_delta:", "content_block_start#0 tool_use A t",
                              "message_stop"}));
        const QList<std::pair<QString, QString>> reasons{{"stop", "end_turn"},       {"length", "max_tokens"},
                                                         {"tool_calls", "tool_use"}, {"content_filter", "content_filter"},
                                                         {"function_call", "tool_use"}, {"error", "error"}};
        for (const auto &[reason, stop] : reasons)
            QCOMPARE(UserKeyStreamMapper::stopReason(reason), stop);
    }

    void userKeyRequest()
    {
        const auto openAI = config(BYOKProviderType::openAI, "sk-1", "https://x/v1");
        const ToolSchemaMaker schema = [](const ToolDefinition &t) { return QJsonObject{{"made-for", t.function.name}}; };
        const auto json = [&](const QList<MessagePayload> &messages, const QString &persona) {
            const QJsonObject body = ProviderAPIService::buildChatQuery(openAI, "openai/gpt-4o", messages, std::nullopt,
                                                                        persona, schema)
                                         .toJson(false);
            return body.value("messages").toArray();
        };
        const auto messageJson = [](const QString &role, const QString &content) {
            return QJsonObject{{"role", role}, {"content", content}};
        };

        // System S and user U: the persona goes in front of S.
        QCOMPARE(json({text("system", "S"), text("user", "U")}, "P"),
                 (QJsonArray{messageJson("system", "P\n\nS"), messageJson("user", "U")}));
        QCOMPARE(json({text("user", "U")}, "P"), (QJsonArray{messageJson("system", "P"), messageJson("user", "U")}));
        QCOMPARE(json({text("system", "S")}, ""), QJsonArray{messageJson("system", "\n\nS")});
        QCOMPARE(json({}, "P"), QJsonArray{messageJson("system", "P")});

        // A system message without text keeps out the persona; images are not sent.
        const auto image = MessageContentItem::imageUrl("data:image/png;base64,AA", MessageContentItem::ImageDetail::low);
        QCOMPARE(json({message("system", MessagePayloadContent::array({image})),
                       message("user", MessagePayloadContent::array({image, MessageContentItem::text("look")}))},
                      "P"),
                 (QJsonArray{messageJson("system", ""), messageJson("user", "look")}));

        // Assistant tool calls without text; a tool message without id; other roles become user.
        MessagePayload assistant = text("assistant", "");
        assistant.tool_calls = QList<ToolCall>{{"c1", "function", {"read_files", "{}"}}, {"c2", "function", {"grep", "{\"q\":1}"}}};
        MessagePayload result = text("tool", "done");
        MessagePayload named = text("developer", "D");
        named.name = QString("someone");
        const QJsonArray converted = json({text("user", "U"), assistant, result, named}, "P");
        QCOMPARE(converted[2].toObject(),
                 (QJsonObject{{"role", "assistant"},
                              {"tool_calls",
                               QJsonArray{QJsonObject{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function", QJsonObject{{"name", "read_files"}, {"arguments", "{}"}}}},
                                          QJsonObject{{"id", "c2"},
                                                      {"type", "function"},
                                                      {"function", QJsonObject{{"name", "grep"}, {"arguments", "{\"q\":1}"}}}}}}}));
        QCOMPARE(converted[3].toObject(),
                 (QJsonObject{{"role", "tool"}, {"content", "done"}, {"tool_call_id", ""}}));
        QCOMPARE(converted[4].toObject(), messageJson("user", "D"));

        // Model name, tools and what is left out.
        const QJsonObject withTools =
            ProviderAPIService::buildChatQuery(openAI, "openai/gpt-4o", {text("user", "U")},
                                               QList<ToolDefinition>{tool("read_files")}, "P", schema)
                .toJson(true);
        QCOMPARE(withTools.value("model").toString(), QString("gpt-4o"));
        QCOMPARE(withTools.value("tool_choice").toString(), QString("auto"));
        QCOMPARE(withTools.value("tools").toArray(),
                 (QJsonArray{QJsonObject{{"type", "function"},
                                         {"function", QJsonObject{{"name", "read_files"},
                                                                  {"description", "read_files does things"},
                                                                  {"parameters", QJsonObject{{"made-for", "read_files"}}}}}}}));
        QCOMPARE(withTools.keys(), (QStringList{"messages", "model", "stream", "tool_choice", "tools"}));
        const QJsonObject noTools = ProviderAPIService::buildChatQuery(openAI, "gpt-4o", {text("user", "U")},
                                                                       QList<ToolDefinition>{}, "P", schema)
                                        .toJson(false);
        QCOMPARE(noTools.keys(), (QStringList{"messages", "model"}));
        // Without a schema maker a tool's own parameters are sent.
        const QJsonObject own = ProviderAPIService::buildChatQuery(openAI, "gpt-4o", {text("user", "U")},
                                                                   QList<ToolDefinition>{tool("t")}, "P", {})
                                    .toJson(false);
        QCOMPARE(own["tools"][0]["function"]["parameters"]["required"].toArray(), QJsonArray{"path"});
    }

    void userKeyRouteOverHttp()
    {
        QList<QByteArray> pieces;
        const QByteArray answer = providerAnswer();
        for (qsizetype i = 0; i < answer.size(); i += 7)
            pieces << answer.mid(i, 7);
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::sse(pieces));
        test::runSync(m_keychain->store("sk-test", "byok_openai"));
        test::runSync(m_keychain->store(m_server->url() + "/v1", "byok_openai_baseurl"));

        const Collected out = run(m_service->streamChat({text("system", "S"), text("user", "U")}, "openai/gpt-4o",
                                                        QString("openai"), QList<ToolDefinition>{tool("read_files")},
                                                        QString("required"), 16384, true));
        QCOMPARE(out.error, QString());
        QCOMPARE(describeAll(out.events),
                 (QStringList{"content_block_delta#0 text_delta:He", "content_block_delta#0 text_delta:llo",
                              "content_block_start#0 tool_use A read_files",
                              "content_block_delta#0 input_json_delta:{\"pa",
                              "content_block_delta#0 input_json_delta:th\":1}", "content_block_stop#0",
                              "message_delta stop=tool_use", "message_stop"}));

        const auto sent = m_server->requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-test"));
        const QJsonObject body = sent.json();
        QCOMPARE(body.value("model").toString(), QString("gpt-4o"));
        QCOMPARE(body.value("stream").toBool(), true);
        QCOMPARE(body.value("tool_choice").toString(), QString("auto")); // not the caller's choice
        QCOMPARE(body.value("tools")[0]["function"]["parameters"]["x-tool"].toString(), QString("read_files"));
        QCOMPARE(body.value("messages")[0]["content"].toString(), QString("PERSONA\n\nS"));
        for (const char *absent : {"max_tokens", "temperature", "stream_options", "thinking_mode", "intent"})
            QVERIFY2(!body.contains(QLatin1String(absent)), absent);
    }

    void userKeyRouteFailures()
    {
        test::runSync(m_keychain->store("sk-test", "byok_openai"));
        test::runSync(m_keychain->store(m_server->url() + "/v1", "byok_openai_baseurl"));
        const QJsonObject rejected{{"error", QJsonObject{{"message", "Incorrect API key provided."},
                                                          {"type", "invalid_request_error"}}}};
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::json(401, rejected));
        Collected out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QCOMPARE(out.error, QString("HTTP Error 0: Incorrect API key provided."));
        QVERIFY(out.events.isEmpty());

        // An error object inside the stream: what came before stays, no message_stop.
        QByteArray body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"par\"}}]}\n\n";
        body += "data: {\"error\":{\"message\":\"overloaded\"}}\n\n";
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::sse({body}));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QCOMPARE(out.error, QString("HTTP Error 0: overloaded"));
        QCOMPARE(describeAll(out.events), QStringList{"content_block_delta#0 text_delta:par"});

        // A connection lost midway.
        m_server->on("POST", "/v1/chat/completions",
                     FakeHttpServer::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"})
                         .droppingConnection());
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QVERIFY2(out.error.startsWith("HTTP Error 0: "), qPrintable(out.error));

        // A stored base URL that cannot carry the key is refused before anything is sent.
        const qsizetype before = m_server->requests().size();
        test::runSync(m_keychain->store("http://models.example.com/v1", "byok_openai_baseurl"));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QVERIFY2(out.error.startsWith("Invalid URL: "), qPrintable(out.error));
        test::runSync(m_keychain->store("not a url", "byok_openai_baseurl"));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QVERIFY2(out.error.startsWith("Invalid URL: "), qPrintable(out.error));
        QCOMPARE(m_server->requests().size(), before);
    }

    // ---- backend route ----

    void backendRoute()
    {
        m_server->on("POST", "/api/v1/ai/completions", FakeHttpServer::sse({backendAnswer()}));
        const Collected out = run(m_service->streamChat({text("user", "U")}, "tandro-codex", std::nullopt,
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

    // ---- Copilot route ----

    void copilotEventSequence()
    {
        QList<CopilotChatChunk> script = copilotScript({"A", "B"});
        CopilotChatChunk toolCall;
        toolCall.type = CopilotChatChunk::Type::toolCall;
        toolCall.toolName = "read_files";
        CopilotChatChunk empty;
        empty.type = CopilotChatChunk::Type::content;
        script.insert(2, toolCall);
        script.insert(2, empty);
        m_copilot->script = script;

        const Collected out = run(m_service->streamChat(
            {text("system", "S"), text("user", "U1"), text("assistant", "X"), text("user", "U2")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString());
        QCOMPARE(describeAll(out.events),
                 (QStringList{"message_start id=conv-1 model=gpt-4o", "content_block_start#0 text",
                              "content_block_delta#0 text_delta:A", "content_block_delta#0 text_delta:B",
                              "content_block_stop#0", "message_delta stop=end_turn", "message_stop"}));
        QCOMPARE(out.events.first().message->usage, Usage{});
        QCOMPARE(out.events.first().message->role, QString("assistant"));
        QVERIFY(out.events.first().message->content.isEmpty());

        QCOMPARE(m_copilot->conversations.size(), 1);
        QCOMPARE(m_copilot->conversations[0].message, QString("U2"));
        QCOMPARE(m_copilot->conversations[0].context, std::optional<QString>("PERSONA"));
        QCOMPARE(m_copilot->conversations[0].model, std::optional<QString>("gpt-4o"));
    }

    void copilotRouteSteps()
    {
        m_copilot->script = copilotScript({"ok"});
        CodeContext context;
        context.projectPath = QString("/Users/dev/App");
        m_observer->context = context;
        m_copilot->connected = false;
        m_copilot->status = CopilotAuthStatus::disconnected();
        m_copilot->statusAfterStart = CopilotAuthStatus::authenticated("octo");
        m_copilot->registrationFailure = QString("server busy");
        const CopilotToolInvocation runner = [](QString name, QJsonObject) -> QCoro::Task<QString> {
            return [](QString n) -> QCoro::Task<QString> { co_return "ran " + n; }(std::move(name));
        };

        Collected out = run(m_service->streamChat({text("assistant", "no user here")}, "gpt-4o", QString("Copilot"),
                                                  QList<ToolDefinition>{tool("grep")}, std::nullopt, 16384, false,
                                                  runner));
        QCOMPARE(out.error, QString()); // a failed registration is ignored
        QCOMPARE(m_copilot->workspaceRoots, QStringList{"/Users/dev/App"});
        QCOMPARE(m_copilot->startCalls, 1);
        QCOMPARE(m_copilot->registrations.size(), 1);
        QCOMPARE(m_copilot->conversations.last().message, QString());
        QVERIFY(m_copilot->toolHandler);
        QCOMPARE(test::runSync(m_copilot->toolHandler("grep", {})), QString("ran grep"));

        // No project, no tools, no callback: nothing of these is touched.
        m_observer->context.reset();
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o", std::nullopt, QList<ToolDefinition>{}));
        QCOMPARE(out.error, QString());
        QCOMPARE(m_copilot->workspaceRoots.size(), 1);
        QCOMPARE(m_copilot->registrations.size(), 1);
        QCOMPARE(m_copilot->startCalls, 1); // connected now
        QVERIFY(m_copilot->toolHandler);    // the earlier callback stays

        // Conversation failure: what came before stays, no closing events.
        m_copilot->script = copilotScript({"part"}).mid(0, 2);
        m_copilot->conversationFailure = QString("The language server stopped");
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString("HTTP Error 0: The language server stopped"));
        QCOMPARE(describeAll(out.events).last(), QString("content_block_delta#0 text_delta:part"));
    }

    void copilotRouteRefusals()
    {
        // Connected but signed out.
        m_copilot->status = CopilotAuthStatus::disconnected();
        Collected out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o", std::nullopt,
                                                  QList<ToolDefinition>{tool("grep")}));
        QCOMPARE(out.error, QString("GitHub Copilot requires authentication. Please sign in via Settings."));
        QVERIFY(m_copilot->registrations.isEmpty());
        QVERIFY(m_copilot->conversations.isEmpty());

        // A start that fails ends the stream with its own error.
        m_copilot->connected = false;
        m_copilot->startFailure = QString("Copilot server not found");
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString("Copilot server not found"));
        QVERIFY(out.events.isEmpty());
    }

    // ---- every route speaks the same events ----

    void everyRouteYieldsTheSameEvents()
    {
        // One answer, "Hi", through each route.
        m_server->on("POST", "/api/v1/ai/completions", FakeHttpServer::sse({backendAnswer()}));
        m_server->on("POST", "/v1/chat/completions",
                     FakeHttpServer::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
                                          "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                                          "data: [DONE]\n\n"}));
        m_copilot->script = copilotScript({"Hi"});
        addCustomModel({"local-model", CustomModelProviderType::custom, m_server->url() + "/v1"});

        const QStringList vocabulary{"message_start",       "content_block_start", "content_block_delta",
                                     "content_block_stop", "message_delta",       "message_stop"};
        for (const QString model : {"tandro-codex", "local-model", "copilot:gpt-4o"}) {
            const Collected out = run(m_service->streamChat({text("user", "U")}, model));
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

} // namespace provider_routing_test

TANDRO_TEST_MAIN(provider_routing_test::ProviderRoutingTest)
#include "tst_provider_routing.moc"
