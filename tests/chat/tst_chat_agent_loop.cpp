#include "chat/ChatAgentLoop.h"

#include "agent/StoreAdapters.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ToolServerClientAndSwitches.h"
#include "store/ToolSettingsRepository.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace chat_agent_loop_test {

using namespace tandro;

namespace {

// The chat side of the loop: plan tools are answered with their name, and
// what the loop reports is written down.
class RecordingHost final : public ChatAgentLoop::Host {
public:
    QStringList planCalls;
    int ended = 0;

    AIService requestModel() const override { return AIService::placeholder(); }
    bool requestThinking() const override { return false; }
    void showAnswer(const QUuid &, const QList<MessageContent> &) override {}
    bool failAnswer(const QString &, const QUuid &) override { return false; }
    void roundFinished() override {}
    QCoro::Task<QString> answerPlanTool(ToolCall call, std::shared_ptr<ChatAgentLoop::RequestState>,
                                        std::stop_token) override
    {
        planCalls.append(call.function.name);
        co_return QStringLiteral("plan answered");
    }
    QCoro::Task<void> mergeQueuedBlocks(QList<QueuedCodeBlock>, QUuid, std::stop_token) override { co_return; }
    void requestEnded() override { ++ended; }
};

ToolCall toolCall(const QString &id, const QString &name, const QString &arguments)
{
    ToolCall call;
    call.id = id;
    call.function.name = name;
    call.function.arguments = arguments;
    return call;
}

class FakeToolServers final : public ToolServerClientProtocol {
public:
    QList<MCPToolWithServer> tools;
    QList<ToolServerConnection> connections() const override { return {}; }
    QList<MCPToolWithServer> allTools() const override { return tools; }
    QCoro::Task<ToolServerAnswer> callTool(QUuid, QString, QJsonObject, std::stop_token) override
    {
        co_return ToolServerAnswer{};
    }
};

QStringList toolNames(const std::optional<QList<ToolDefinition>> &tools)
{
    QStringList names;
    for (const ToolDefinition &t : tools.value_or(QList<ToolDefinition>{}))
        names.append(t.function.name);
    return names;
}

} // namespace

class ChatAgentLoopTest : public QObject {
    Q_OBJECT

    test::TestFolder m_project;
    test::VirtualClock m_clock;

    ChatServices services()
    {
        ChatServices s;
        s.clock = &m_clock;
        return s;
    }

private Q_SLOTS:
    // The plan tools go to the chat; any other tool runs through the
    // request's executor, and a call repeated with the same arguments is not
    // run again and ends the loop.
    void aToolCallIsAnsweredByTheChatTheExecutorOrTheLoopGuard()
    {
        RecordingHost host;
        ChatAgentLoop loop(services(), host);
        const std::shared_ptr<ToolExecutor> executor = loop.makeToolExecutor(m_project.path(), {});
        auto state = std::make_shared<ChatAgentLoop::RequestState>();

        for (const QString &name : {QStringLiteral("create_plan"), QStringLiteral("update_plan_step")})
            QCOMPARE(test::runSync(loop.handleToolCall(toolCall(name, name, QStringLiteral("{}")), state, executor, {})),
                     QStringLiteral("plan answered"));
        QCOMPARE(host.planCalls, (QStringList{QStringLiteral("create_plan"), QStringLiteral("update_plan_step")}));

        const QString failed =
            test::runSync(loop.handleToolCall(toolCall("c1", "no_such_tool", "{\"a\":1}"), state, executor, {}));
        QVERIFY2(failed.startsWith(QStringLiteral("{\n    \"status\": \"error\",\n    \"tool\": \"no_such_tool\"")),
                 qPrintable(failed));
        QVERIFY(state->toolFailures.contains(QStringLiteral("c1")));
        QCOMPARE(state->executedToolCalls.size(), 1);
        QVERIFY(state->shouldContinue);

        const QString repeated =
            test::runSync(loop.handleToolCall(toolCall("c2", "no_such_tool", "{\"a\":1}"), state, executor, {}));
        QCOMPARE(repeated, ChatAgentLoop::loopDetectedText());
        QVERIFY(!state->shouldContinue);
        QCOMPARE(state->executedToolCalls.size(), 1);
        QCOMPARE(host.ended, 0);
    }

    // The failure text stays one JSON object whatever the name and reason hold.
    void theFailureTextIsJsonWhateverItHolds()
    {
        const QString text = ChatAgentLoop::toolFailureText(QStringLiteral("a\"b"), QStringLiteral("line\n\"quoted\"\\"));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.object().value(QStringLiteral("tool")).toString(), QStringLiteral("a\"b"));
        QCOMPARE(document.object().value(QStringLiteral("error")).toString(), QStringLiteral("line\n\"quoted\"\\"));
        QCOMPARE(ChatAgentLoop::toolFailureText(QStringLiteral("read_files"), "No file \"A.swift\""),
                 QStringLiteral("{\n    \"status\": \"error\",\n    \"tool\": \"read_files\",\n"
                                "    \"error\": \"No file \\\"A.swift\\\"\",\n"
                                "    \"message\": \"The tool execution failed. Please analyze the error and suggest a "
                                "fix or alternative approach.\"\n}"));
    }

    // The switched-on tools, the plan tools (both, unless only one is
    // switched off) and the tool servers' switched-on tools, named per server.
    void theOfferedToolsFollowTheSwitches()
    {
        test::StoreFolderFixture storeFolder;
        ToolSettingsSwiftDataRepository repository(storeFolder.context());
        auto store = std::make_shared<ToolSettingsStore>(std::make_shared<ToolSettingsRepositoryAdapter>(repository));
        QVERIFY(test::spinUntil([&] { return store->isLoaded(); }));
        auto servers = std::make_shared<FakeToolServers>();
        const QUuid serverId = QUuid::createUuid();
        MCPToolWithServer described{
            {QStringLiteral("search"), QStringLiteral("Searches"), {QStringLiteral("object"), {}, {}}}, serverId,
            QStringLiteral("Docs Server")};
        MCPToolWithServer bare{{QStringLiteral("fetch"), std::nullopt, {QStringLiteral("object"), {}, {}}}, serverId,
                               QStringLiteral("Docs Server")};
        MCPToolWithServer off{{QStringLiteral("drop"), std::nullopt, {QStringLiteral("object"), {}, {}}}, serverId,
                              QStringLiteral("Docs Server")};
        servers->tools = {described, bare, off};
        store->setMCPToolEnabled(ToolSettingsStore::mcpToolIdentifier(serverId, QStringLiteral("drop")), false);

        ChatServices withTools = services();
        withTools.toolSettingsStore = store;
        withTools.mcpClientService = servers;
        RecordingHost host;
        ChatAgentLoop loop(withTools, host);

        QStringList names = toolNames(loop.buildTools());
        QVERIFY(names.contains(QStringLiteral("create_plan")));
        QVERIFY(names.contains(QStringLiteral("update_plan_step")));
        QCOMPARE(names.filter(QStringLiteral("mcp_")),
                 (QStringList{"mcp_docsserver_search", "mcp_docsserver_fetch"}));
        const auto tools = *loop.buildTools();
        const auto bareTool = std::find_if(tools.cbegin(), tools.cend(), [](const ToolDefinition &t) {
            return t.function.name == QLatin1String("mcp_docsserver_fetch");
        });
        QCOMPARE(bareTool->function.description, QStringLiteral("MCP tool: fetch from Docs Server"));

        // With update_plan_step switched on but create_plan off, neither is added.
        store->setToolEnabled(QStringLiteral("create_plan"), false);
        names = toolNames(loop.buildTools());
        QCOMPARE(names.count(QStringLiteral("update_plan_step")), 1);
        QVERIFY(!names.contains(QStringLiteral("create_plan")));
        // With both off, both are added once.
        store->setToolEnabled(QStringLiteral("update_plan_step"), false);
        names = toolNames(loop.buildTools());
        QCOMPARE(names.count(QStringLiteral("create_plan")), 1);
        QCOMPARE(names.count(QStringLiteral("update_plan_step")), 1);
    }

    // Without tool settings or servers the two plan tools are still offered.
    void thePlanToolsAreAlwaysOffered()
    {
        RecordingHost host;
        ChatAgentLoop loop(services(), host);
        const std::optional<QList<ToolDefinition>> tools = loop.buildTools();
        QVERIFY(tools);
        QStringList names;
        for (const ToolDefinition &tool : *tools)
            names.append(tool.function.name);
        QCOMPARE(names, (QStringList{QStringLiteral("create_plan"), QStringLiteral("update_plan_step")}));
        QVERIFY(!loop.isRunning());
        QVERIFY(!loop.hasFailedRequest());
    }
};

} // namespace chat_agent_loop_test

TANDRO_TEST_MAIN(chat_agent_loop_test::ChatAgentLoopTest)
#include "tst_chat_agent_loop.moc"
