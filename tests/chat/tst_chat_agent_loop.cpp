#include "chat/ChatAgentLoop.h"

#include "agent/tools/ToolExecutor.h"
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
