/*
 * Drives a whole chat through requests whose streamed answers come from a fake HTTP server, and
 * checks what the chat shows, sends on, saves and writes to disk. Helpers build the answers as
 * server-sent events; a test registers them, makes a chat over the two fixtures, sends a message,
 * spins until the chat is idle, then reads back the transcript, the request bodies and the saved
 * sessions. Answers must be registered before a message is sent, and the services prepared before
 * the chat is made. Small subclasses count, delay or hang the merges and tool calls. The tests
 * share one project folder, so files left by one are there for the next.
 */
#include "chat/ChatViewModel.h"

#include "agent/StoreAdapters.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolServerClientAndSwitches.h"
#include "apply/MorphLLMProcessor.h"
#include "base/OneShot.h"
#include "store/ToolSettingsRepository.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QJsonArray>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <chrono>
#include <csignal>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Answers are registered and received requests are counted under this one path, so a count of 0
// means that no completion was asked for at all.
const QString completionsPath = QStringLiteral("/api/v1/ai/completions");

// The JSON is compact, so it holds no line break of its own, and the blank line ends the event. A
// piece cut before that blank line is an event the reader cannot take in yet, which the stalling
// tests rely on.
QByteArray loopSseEvent(const QJsonObject &event)
{
    // QJsonObject keeps its keys sorted, so a delta event is written as "delta", "index", "type".
    // Tests that cut an answer at the name of an event type therefore cut near the end of that
    // event, after its payload.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// One tool call as the model would ask for it; loopAnswer turns each into a content block of its
// own.
struct ScriptedCall {
    // Comes back as tool_call_id in the next request and as toolCallId on the row in the
    // transcript, so it must differ between the calls of one answer for toolRuns to tell them
    // apart.
    QString id;
    QString name;
    // Raw text that goes out unchecked as a single partial_json piece. It may be broken JSON on
    // purpose, as in callsWithBrokenArgumentsDoNotRun.
    QString arguments;
};

// The backend's streamed answer: text (when any), the tool calls, and a usage
// record of the given figures (none when input is -2; input -1 leaves it out).
QByteArray loopAnswer(const QString &text, const QList<ScriptedCall> &calls = {}, qint64 input = -2, qint64 output = 0,
                      std::optional<qint64> cached = {}, std::optional<qint64> reasoning = {})
{
    // This event is first in an answer, and it shows nothing to the user.
    // anAnswerThatFailsAtOnceLeavesNoEmptyMessage_data cuts right after it to get an answer that
    // has begun but has no content.
    QByteArray body = loopSseEvent(
        {{"type", "message_start"},
         {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()},
                                 {"model", "x"}, {"usage", QJsonObject{{"output_tokens", 0}}}}}});
    // Numbers the content blocks in the order they are sent. With a text and two calls the text is
    // block 0 and the calls are 1 and 2; without a text the calls start at 0.
    int index = 0;
    // An empty text sends no text block at all, rather than an empty one, so an answer of tool
    // calls alone has no text content for the chat to keep.
    if (!text.isEmpty()) {
        body += loopSseEvent({{"type", "content_block_start"}, {"index", index}, {"content_block", QJsonObject{{"type", "text"}}}});
        body += loopSseEvent({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
        body += loopSseEvent({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // Each call is sent as start, one delta with the whole arguments, and stop. The id and name
    // travel only in the start event, the arguments only in the delta.
    for (const ScriptedCall &call : calls) {
        body += loopSseEvent({{"type", "content_block_start"},
                              {"index", index},
                              {"content_block", QJsonObject{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}}}});
        body += loopSseEvent({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", call.arguments}}}});
        body += loopSseEvent({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // The stop reason follows from the calls: "tool_use" with at least one, else "end_turn".
    // withStopReason swaps it afterwards for other reasons.
    QJsonObject delta{{"type", "message_delta"},
                      {"delta", QJsonObject{{"stop_reason", calls.isEmpty() ? "end_turn" : "tool_use"}}}};
    // For example, input 0 and output 8 send both figures, input -1 and output 8 send only
    // output_tokens, and input -2 sends no usage here, whatever the other arguments say.
    if (input != -2) {
        QJsonObject usage{{"output_tokens", output}};
        if (input >= 0)
            usage["input_tokens"] = input;
        // An unset figure is left out of the record, which is not the same as sending 0;
        // tokenFiguresFollowEachRound uses a round without a cached figure.
        if (cached)
            usage["cached_tokens"] = *cached;
        if (reasoning)
            usage["reasoning_tokens"] = *reasoning;
        delta["usage"] = usage;
    }
    // The delta with stop reason and usage comes after the blocks and before message_stop, which
    // closes the answer.
    body += loopSseEvent(delta);
    body += loopSseEvent({{"type", "message_stop"}});
    return body;
}

// One round's answer with a single call of a tool the chat does not know. n goes into both the id
// and the arguments, so different n give calls that differ (call-1 with {"n":1}, call-2 with
// {"n":2}), while the same n twice looks like a model repeating itself.
QByteArray toolRoundAnswer(int n, const QString &text = {})
{
    return loopAnswer(text, {{QStringLiteral("call-%1").arg(n), QStringLiteral("list_nothing"),
                              QStringLiteral("{\"n\":%1}").arg(n)}});
}

// An answer whose single call, p1, proposes a plan of two steps, only the second with a detail.
// The request then waits for the user instead of going straight on to the next round.
QByteArray planProposal()
{
    return loopAnswer({}, {{QStringLiteral("p1"), QStringLiteral("create_plan"),
                            QStringLiteral("{\"title\":\"Refactor\",\"steps\":[{\"title\":\"Read\"},"
                                           "{\"title\":\"Write\",\"detail\":\"carefully\"}]}")}});
}

// One complete code block. An answer with this text adds one block to the queue, so the sizes in
// BlockCountingChat::handedOn can be read as numbers of such answers.
const QString codeBlockText = QStringLiteral("```@tandro:create(/p/B.swift)\nstruct B {}\n```@tandro:end\n");

// Like codeBlockText, but for a path of the caller's choice, so that a test can point it into its
// project folder and look whether the file was written.
QString createBlockText(const QString &path)
{
    return QStringLiteral("```@tandro:create(%1)\nstruct Created {}\n```@tandro:end\n").arg(path);
}

// The parts of an answer that show tool runs, by call id.
QMap<QString, CommandExecution> toolRuns(const ChatMessage &answer)
{
    // Parts that are not tool runs, and runs without a call id, are skipped. If two rows had the
    // same id the later would replace the earlier, so a check of the map's size also shows that
    // the ids were distinct.
    QMap<QString, CommandExecution> runs;
    for (const MessageContent &part : answer.content)
        if (const auto *run = part.as<CommandExecution>(); run && run->toolCallId)
            runs.insert(*run->toolCallId, *run);
    return runs;
}

// No request may carry an assistant turn with neither content nor tool calls.
bool hasEmptyAssistantTurn(const QJsonArray &messages)
{
    // Looks at assistant turns only. A turn passes with a non-empty string, a non-empty array or
    // at least one tool call; a missing content key is fine as long as there are tool calls, which
    // is how a round without text is sent.
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        if (message.value("role").toString() != QLatin1String("assistant"))
            continue;
        const QJsonValue content = message.value("content");
        // Content may be a plain string or an array of parts. A missing or null value is neither
        // and counts as empty.
        const bool hasContent = (content.isString() && !content.toString().isEmpty()) ||
                                (content.isArray() && !content.toArray().isEmpty());
        if (!hasContent && message.value("tool_calls").toArray().isEmpty())
            return true;
    }
    return false;
}

// A chat whose queued code blocks are counted instead of applied.
class BlockCountingChat final : public ChatViewModel {
public:
    using ChatViewModel::ChatViewModel;
    // Gets one entry for each hand-over, holding its number of blocks. {2} is a single hand-over
    // of two blocks and {} means that none took place, which {1, 1} or {0} would not.
    QList<int> handedOn;
    QCoro::Task<void> mergeQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid, std::stop_token) override
    {
        // Returns at once without calling the base class, so no block is merged or written to disk
        // in the tests that use this chat.
        handedOn.append(int(blocks.size()));
        co_return;
    }
};

// A merge that answers a second after it was asked, stopped or not, as a late
// answer from the merge service would.
class SlowMerger final : public CodeBlockMerger {
public:
    // The clock is kept by reference and must outlive the merger; the tests pass the one in
    // m_chat, a member of the test object.
    explicit SlowMerger(test::VirtualClock &clock) : m_clock(clock) {}
    int mergesStarted = 0;
    int mergesAnswered = 0;

    // The stop token is left unnamed because it is ignored: a stopped caller still gets its change
    // set later, and it is up to the chat to discard it.
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString, QString, std::stop_token) override
    {
        // Counted before the sleep, so a test can wait for this to reach 1 and know that a merge
        // is under way and not yet answered.
        ++mergesStarted;
        // The wait is on the virtual clock, so the merge ends when the test moves that clock past
        // one second and not through real time going by.
        co_await m_clock.sleep(1s);
        ++mergesAnswered;
        co_return test::ChatFixture::createdChangeSet(command);
    }

private:
    test::VirtualClock &m_clock;
};

// A chat whose merges are a SlowMerger's.
class SlowMergeChat final : public ChatViewModel {
public:
    // Creates the merger first and passes it to the private constructor, since both the services
    // given to the base class and this class's own counters need the same object.
    SlowMergeChat(ChatServices services, test::VirtualClock &clock)
        : SlowMergeChat(std::move(services), std::make_shared<SlowMerger>(clock))
    {
    }
    int mergesStarted() const { return m_merger->mergesStarted; }
    int mergesAnswered() const { return m_merger->mergesAnswered; }

private:
    // The base class is initialised before m_merger, so the merger has to be in the services by
    // then. The lambda copies the pointer into them, and only afterwards is the parameter moved
    // into the member.
    SlowMergeChat(ChatServices services, std::shared_ptr<SlowMerger> merger)
        : ChatViewModel([&services, &merger] {
              services.codeBlockMerger = merger;
              return std::move(services);
          }()),
          m_merger(std::move(merger))
    {
    }
    // Shared with the services the chat was built from, so the counters can still be read here
    // after the merger was handed over.
    std::shared_ptr<SlowMerger> m_merger;
};

// A tool server whose one tool never answers: a call ends only when stopped.
class SilentToolServers final : public ToolServerClientProtocol {
public:
    // The connection and its tool both carry this id, which ties the tool to its server.
    const QUuid serverId = QUuid::createUuid();
    // Goes up as soon as a call comes in, so a test can wait for 1 and know that the tool is
    // running.
    int calls = 0;
    QList<ToolServerConnection> connections() const override
    {
        // Reported as ready, so that the server counts as one whose tools can be called.
        return {ToolServerConnection{serverId, QStringLiteral("Slow"), ToolServerState::ready, {}}};
    }
    QList<MCPToolWithServer> allTools() const override
    {
        return {MCPToolWithServer{{QStringLiteral("wait"), std::nullopt, {QStringLiteral("object"), {}, {}}}, serverId,
                                  QStringLiteral("Slow")}};
    }
    // Nothing ever fulfils the OneShot, so the await can end only through the stop token passed to
    // it. The empty answer after it gives the coroutine its return value and is not what a stopped
    // call relies on.
    QCoro::Task<ToolServerAnswer> callTool(QUuid, QString, QJsonObject, std::stop_token stop) override
    {
        ++calls;
        OneShot<int> never;
        auto waiting = never.wait(stop);
        co_await std::move(waiting);
        co_return ToolServerAnswer{};
    }
};

// The answer with the given stop reason in place of the one loopAnswer wrote.
QByteArray withStopReason(QByteArray answer, const QByteArray &reason)
{
    // The key is part of the searched text, so the "tool_use" that names the type of a content
    // block stays as it is. The match needs the compact JSON of loopSseEvent, which has no space
    // after the colon.
    for (const QByteArray &written : {QByteArrayLiteral("\"tool_use\""), QByteArrayLiteral("\"end_turn\"")})
        answer.replace("\"stop_reason\":" + written, "\"stop_reason\":\"" + reason + "\"");
    return answer;
}

} // namespace

// Each test registers its answers, then makes a chat, since init() and cleanup() build up and tear
// down the routing around every data row. Chats are locals of the test functions and so are gone
// before cleanup() runs, which matters because they use the fixture's service without owning it.
class AgentLoopTest : public QObject, public test::ProviderRoutingFixture {
    Q_OBJECT

    test::ChatFixture m_chat;
    // Lives as long as the test object, not just for one test. A test that depends on a file being
    // absent, or leaves something others must not see, has to remove it itself.
    tandro::test::TestFolder m_project;
    // Null means the chat gets the tool servers that m_chat provides. A test that wants its own
    // sets this before it makes the chat, because loopServices reads it only then.
    std::shared_ptr<ToolServerClientProtocol> m_toolServers;

    // The usual chat of these tests: its code blocks are counted and not merged. Tests about the
    // merges themselves use makeChatOf or chatOver with another class.
    std::unique_ptr<BlockCountingChat> makeChat(bool withProject = true)
    {
        return makeChatOf<BlockCountingChat>(withProject);
    }

    // The chat's services over the routing fixture, the project open or not.
    ChatServices loopServices(bool withProject)
    {
        ChatServices services = m_chat.services();
        // The deleter does nothing because m_service keeps the ownership; the shared pointer only
        // gives the services the type they ask for. A normal deleter would destroy the service a
        // second time.
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        if (m_toolServers)
            services.mcpClientService = m_toolServers;
        // Writes into the observer shared by the whole test object, so the project is set or
        // cleared on every call. Without the reset, a row without a project would still see the
        // folder that an earlier test had opened.
        if (withProject) {
            CodeContext context;
            context.projectPath = m_project.path();
            m_chat.observer->context = context;
        } else {
            m_chat.observer->context.reset();
        }
        return services;
    }

    // Extra arguments are passed on by reference, so a SlowMergeChat gets the very clock that the
    // test will move and not a copy.
    template <typename Chat, typename... Extra>
    std::unique_ptr<Chat> makeChatOf(bool withProject, Extra &...extra)
    {
        return chatOver<Chat>(loopServices(withProject), extra...);
    }

    // Takes finished services, so that a test can replace one of them first, as
    // changesInsideGitAreRefusedAndTheModelIsTold does with the merge processor.
    template <typename Chat, typename... Extra>
    std::unique_ptr<Chat> chatOver(ChatServices services, Extra &...extra)
    {
        // What the constructor set going is allowed to settle before the model is selected, so the
        // selection is made on a chat at rest. The chat comes back with a model chosen and ready
        // to send.
        auto chat = std::make_unique<Chat>(services, extra...);
        test::ChatFixture::settle();
        chat->models()->setSelected(test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"),
                                                   QStringLiteral("Tandro")));
        return chat;
    }

    // Goes the way of the input field: the text is set first, because sendMessage() takes none and
    // sends what the field holds. A request already running is not waited for.
    static void send(ChatViewModel &chat, const QString &text)
    {
        chat.setNewMessage(text);
        chat.sendMessage();
    }

    // Needs both conditions. While a plan waits for approval isSendingMessage() is already false
    // but the request is still active, so the first alone would report idle too early. Gives up
    // after 15 seconds and returns false, hence the QVERIFY around each call.
    static bool waitUntilIdle(ChatViewModel &chat)
    {
        return test::spinUntil([&chat] { return !chat.isSendingMessage() && !chat.hasActiveRequest(); }, 15000);
    }

    // The bodies are in the order of the requests, so at(0) belongs to the first round and at(1)
    // to the request sent after its tools or after the next message. Call it once the chat is
    // idle, or the later ones may not be there yet.
    QList<QJsonObject> completionBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto &r : m_server->requests("POST", completionsPath))
            bodies.append(r.json());
        return bodies;
    }

private Q_SLOTS:
    // Qt Test calls this before every data row, so each row starts with no models in the
    // repository and fresh routing.
    void init()
    {
        m_chat.chatRepository->models = {};
        setUpRouting();
    }
    // Dropping the tool servers puts the next test back on the default ones.
    void cleanup()
    {
        m_toolServers.reset();
        tearDownRouting();
    }

    // Each row gives the answers in order and what must be left at the end. The transcript stays
    // at 2 however many rounds ran, because all rounds of a request go into one answer message
    // beside the user's.
    void roundsRunUntilAnAnswerWithoutTools_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers"); // "500" fails that request
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("transcript");
        QTest::addColumn<bool>("alert");
        QTest::addColumn<QList<int>>("handedOn");

        // The simplest case: one answer without calls ends the request after one round.
        QTest::newRow("no tools") << QList<QByteArray>{loopAnswer("Hi")} << true << 1 << 2 << false << QList<int>{};
        QList<QByteArray> everyRound;
        // Twelve answers are on offer but only ten requests are expected, so it is the chat's
        // limit on rounds that ends this request, without an alert. The changing n keeps the calls
        // different, otherwise the check for repeated calls would end it at the second round.
        for (int n = 1; n <= 12; ++n)
            everyRound.append(toolRoundAnswer(n));
        QTest::newRow("tools every round") << everyRound << true << 10 << 2 << false << QList<int>{};
        // The first two rounds bring one code block each and the third request fails. The two
        // blocks are still handed on, together as one batch of 2, and the fourth answer is never
        // asked for.
        QTest::newRow("failure in round 3")
            << QList<QByteArray>{toolRoundAnswer(1, codeBlockText), toolRoundAnswer(2, codeBlockText), "500",
                                 loopAnswer("never")}
            << true << 3 << 2 << true << QList<int>{2};
        // The second round repeats the call of the first with the same arguments, which ends the
        // request after two of the three answers and without an alert.
        QTest::newRow("loop detected")
            << QList<QByteArray>{toolRoundAnswer(1), toolRoundAnswer(1), loopAnswer("never")} << true << 2 << 2
            << false << QList<int>{};
        // Without a project nothing is sent: no request reaches the server, and the chat shows an
        // alert instead.
        QTest::newRow("no project path") << QList<QByteArray>{loopAnswer("Hi")} << false << 0 << 1 << true
                                         << QList<int>{};
    }
    void roundsRunUntilAnAnswerWithoutTools()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, withProject);
        QFETCH(int, requests);
        QFETCH(int, transcript);
        QFETCH(bool, alert);
        QFETCH(QList<int>, handedOn);

        QList<test::FakeResponse> responses;
        // The bare body "500" stands for an HTTP 500 without content; anything else is streamed as
        // one piece.
        for (const QByteArray &a : answers)
            responses.append(a == "500" ? test::FakeHttpServer::empty(500) : test::FakeHttpServer::sse({a}));
        m_server->on("POST", completionsPath, test::FakeHttpServer::sequence(responses));

        auto chat = makeChat(withProject);
        send(*chat, QStringLiteral("Do it"));
        QVERIFY(waitUntilIdle(*chat));

        QCOMPARE(m_server->requests("POST", completionsPath).size(), requests);
        QCOMPARE(chat->chatMessages().size(), transcript);
        QCOMPARE(chat->showErrorAlert(), alert);
        QCOMPARE(chat->handedOn, handedOn);
        // Checked in every row, so the input is free again after a failure or a refusal as much as
        // after a normal end.
        QVERIFY(!chat->isSendingMessage());
        if (!withProject)
            QCOMPARE(chat->errorMessage(),
                     QStringLiteral("Could not detect project path. Please open a file in Xcode first."));

        // Each further request carries the assistant turn and one tool message per call.
        const QList<QJsonObject> bodies = completionBodies();
        // The first request carries only the user's message; each finished round adds an assistant
        // turn and one tool message. The third request (i = 2) thus has 1 + 2 * 2 = 5 messages.
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            const QJsonArray messages = bodies.at(i).value("messages").toArray();
            QCOMPARE(messages.size(), 1 + 2 * i);
            QCOMPARE(bodies.at(i).value("tool_choice").toString(), QStringLiteral("auto"));
            // Positions 1 and 2 hold the first round in each later request, because the history
            // only grows at its end. That is why the id is call-1 for every i.
            if (i > 0) {
                const QJsonObject turn = messages.at(1).toObject();
                QCOMPARE(turn.value("role").toString(), QStringLiteral("assistant"));
                QCOMPARE(turn.value("tool_calls").toArray().size(), 1);
                const QJsonObject result = messages.at(2).toObject();
                QCOMPARE(result.value("role").toString(), QStringLiteral("tool"));
                QCOMPARE(result.value("tool_call_id").toString(), QStringLiteral("call-1"));
            }
        }
    }

    // The content key has to be absent from such a turn, not merely empty, so the test asks for
    // the key and not for its value.
    void anAnswerWithoutTextSendsNoContentWithItsToolCalls()
    {
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({toolRoundAnswer(1)}),
                                                     test::FakeHttpServer::sse({loopAnswer("done")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Go"));
        QVERIFY(waitUntilIdle(*chat));
        // In the second request message 0 is the user's, 1 the assistant turn with the call and 2
        // the tool's result.
        const QJsonObject turn = completionBodies().at(1).value("messages").toArray().at(1).toObject();
        QVERIFY(!turn.contains("content"));
        const QJsonObject result = completionBodies().at(1).value("messages").toArray().at(2).toObject();
        // The unknown tool's failure goes back to the model as a JSON object.
        const QJsonDocument failure = QJsonDocument::fromJson(result.value("content").toString().toUtf8());
        QCOMPARE(failure.object().value("status").toString(), QStringLiteral("error"));
        QCOMPARE(failure.object().value("tool").toString(), QStringLiteral("list_nothing"));
    }

    // The figures do not all add up the same way. Output is summed over the rounds (5 + 8 = 13),
    // while reasoning and cached show the last round alone: 7 and not 12, and 0 because the second
    // round sent no cached figure.
    void tokenFiguresFollowEachRound()
    {
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({loopAnswer("a", {{"c1", "list_nothing", "{}"}}, 100, 5, 3, 5)}),
                          test::FakeHttpServer::sse({loopAnswer("b", {}, 0, 8, {}, 7)})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Count"));
        QVERIFY(waitUntilIdle(*chat));
        // 100 input and 5 output tokens of the first round. The second round reports an input of 0
        // and does not pull the size down to its own 0 + 8.
        QCOMPARE(chat->currentContextSize(), 105);
        QCOMPARE(chat->cumulativeInputTokens(), 100);
        QCOMPARE(chat->cumulativeOutputTokens(), 13);
        QCOMPARE(chat->cachedTokens(), 0);
        QCOMPARE(chat->reasoningTokens(), 7);
    }

    void aNewSendStopsTheRunningRequest()
    {
        // The first answer stalls after its first piece; the second comes at once.
        const QByteArray slow = loopAnswer("slow answer");
        // The cut falls inside the delta event, before the blank line that ends it. The bytes of
        // "slow answer" are in the first piece, but as part of an unfinished event, so the chat
        // has no text to show yet.
        const qsizetype cut = slow.indexOf("content_block_delta");
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({slow.left(cut), slow.mid(cut)}, 5000ms),
                                                     test::FakeHttpServer::sse({loopAnswer("fast")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("first"));
        // The second send must meet a request that has reached the server. Sent earlier, it could
        // take the first, stalling answer of the sequence itself.
        QVERIFY(m_server->waitForRequests(1));
        send(*chat, QStringLiteral("second"));
        QVERIFY(waitUntilIdle(*chat));
        // The stalled answer's connection is closed: its second piece can never arrive.
        QVERIFY(test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        test::ChatFixture::settle();

        // The stopped answer, of which nothing had arrived, leaves no empty message.
        const QList<ChatMessage> &messages = chat->chatMessages();
        // The two user messages and the second answer. The stopped answer would have been at index
        // 1, which is why "second" is expected there.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(1).plainTextContent(), QStringLiteral("second"));
        QCOMPARE(messages.at(2).plainTextContent(), QStringLiteral("fast"));
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(!chat->showErrorAlert());
    }

    // The shell first writes its own process id ($$), sleeps for two seconds and only then creates
    // the marker. The id file shows that the command started, the marker that it was not stopped.
    void stoppingARequestEndsItsRunningShellCommand()
    {
        const QString started = m_project.filePath(QStringLiteral("started.txt"));
        const QString marker = m_project.filePath(QStringLiteral("finished.txt"));
        const QString command = QStringLiteral("echo $$ > '%1'; sleep 2; touch '%2'").arg(started, marker);
        // Built with QJsonDocument so that quotes in the command are escaped and the arguments are
        // one valid JSON object.
        const QString arguments =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"shell", command}}).toJson(QJsonDocument::Compact));
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({loopAnswer({}, {{"c1", "execute_command", arguments}})}),
                          test::FakeHttpServer::sse({loopAnswer("fast")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("build it"));
        QVERIFY(m_server->waitForRequests(1));
        // The command is running once its shell wrote its process id.
        QVERIFY(test::spinUntil([&started] { return QFileInfo(started).size() > 0; }, 10000));
        send(*chat, QStringLiteral("never mind"));
        QVERIFY(waitUntilIdle(*chat));
        QFile idFile(started);
        QVERIFY(idFile.open(QIODevice::ReadOnly));
        bool isNumber = false;
        // A failed conversion yields 0, and kill() with 0 would address the test's own process
        // group; the check below makes sure that a real id is probed.
        const qint64 shell = idFile.readAll().trimmed().toLongLong(&isNumber);
        QVERIFY(isNumber && shell > 0);
        // Once the shell is gone, nothing is left to touch the marker.
        QVERIFY(test::spinUntil([shell] { return ::kill(pid_t(shell), 0) != 0; }, 10000));
        QVERIFY2(!QFileInfo::exists(marker), "the stopped command ran to its end");
        // One request for each message sent. The stopped command's output did not lead to another
        // round.
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);
    }

    // Arguments that are not one whole JSON object never run: the row says
    // why, the model is told the same and its turn goes back with "{}", and
    // an answer the model ended at its length limit says so under it; that
    // line is never sent to the model.
    void callsWithBrokenArgumentsDoNotRun_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QByteArray>("stopReason");
        QTest::addColumn<QString>("reason");
        // The JSON breaks off inside a string. Together with the stop reason max_tokens this gives
        // the reason about an unfinished answer, while the other rows end normally and get the one
        // about the wrong kind of JSON.
        QTest::newRow("cut at the length limit")
            << "{\"path\": \"sr" << QByteArray("max_tokens")
            << "The model's answer ended before this call's arguments were complete";
        QTest::newRow("an array") << "[1,2]" << QByteArray("tool_use") << "This call's arguments were not a JSON object";
        // A JSON string whose text is JSON again. Even read a second time it gives an array and no
        // object, so it is refused like the plain array above.
        QTest::newRow("an array in a string")
            << "\"[1,2]\"" << QByteArray("tool_use") << "This call's arguments were not a JSON object";
    }
    void callsWithBrokenArgumentsDoNotRun()
    {
        QFETCH(QString, arguments);
        QFETCH(QByteArray, stopReason);
        QFETCH(QString, reason);
        // Gives the folder a file that a real listing would name, so that its absence from the
        // tool's result proves that file_tree did not run.
        QVERIFY(QDir().mkpath(m_project.filePath(QStringLiteral("src"))));
        QFile source(m_project.filePath(QStringLiteral("src/A.swift")));
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write("struct A {}\n") > 0);
        source.close();
        // The three answers serve the broken call, the round that follows it, and the later
        // message "Again".
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({withStopReason(
                              loopAnswer("Looking.", {{"c1", "file_tree", arguments}}), stopReason)}),
                          test::FakeHttpServer::sse({loopAnswer("done")}), test::FakeHttpServer::sse({loopAnswer("ok")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("List it"));
        QVERIFY(waitUntilIdle(*chat));

        // Taken as a copy, because it is compared with the saved message further down and more
        // messages are sent after that.
        const ChatMessage answer = chat->chatMessages().last();
        const CommandExecution row = toolRuns(answer).value(QStringLiteral("c1"));
        QCOMPARE(row.status, CommandExecution::Status::failed);
        QCOMPARE(row.errorMessage.value_or(QString()), reason);
        const MessageContent lengthMark = MessageContent::text(ChatMessage::incompleteMark(
            QStringLiteral("The answer reached the model's length limit.")));
        // Compares in both directions: the line must be there for max_tokens and must not be there
        // for the other two rows.
        QCOMPARE(answer.content.contains(lengthMark), stopReason == "max_tokens");
        QVERIFY(!chat->showErrorAlert());

        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        // The last message of the second request is the tool's result, and the one before it is
        // the assistant turn with the call.
        const QJsonObject turn = second.at(second.size() - 2).toObject();
        QCOMPARE(turn.value("tool_calls").toArray().at(0).toObject().value("function").toObject().value("arguments"),
                 QJsonValue(QStringLiteral("{}")));
        const QString told = second.last().toObject().value("content").toString();
        QCOMPARE(QJsonDocument::fromJson(told.toUtf8()).object().value("error").toString(), reason);
        QVERIFY(!told.contains(QStringLiteral("src/A.swift"))); // the tree was never listed

        // The stored answer keeps the line; the next request leaves it out.
        QCOMPARE(m_chat.chatRepository->saved.last().messages.last(), answer);
        send(*chat, QStringLiteral("Again"));
        QVERIFY(waitUntilIdle(*chat));
        // "Looking." shows that the answer itself does go back to the model, so the missing mark
        // is not just the result of leaving out the whole message.
        const QByteArray third = QJsonDocument(completionBodies().at(2)).toJson();
        QVERIFY(third.contains("Looking."));
        QVERIFY(!third.contains("This answer is incomplete"));
    }

    // Stop while a tool runs ends its row as cancelled, on screen, as saved
    // and when the chat is opened again; a row stored running (a crash) opens
    // as cancelled too.
    void stopEndsRunningToolRowsAsCancelled_data()
    {
        QTest::addColumn<bool>("toolServer");
        QTest::newRow("shell command") << false;
        QTest::newRow("silent tool server") << true;
    }
    void stopEndsRunningToolRowsAsCancelled()
    {
        // The shell row runs a real process and the server row a call that hangs in a coroutine;
        // both must end up with the same cancelled row.
        QFETCH(bool, toolServer);
        auto servers = std::make_shared<SilentToolServers>();
        const QString started = m_project.filePath(QStringLiteral("stopped-command-started.txt"));
        // The wait below takes a non-empty file as the sign that the command runs, so one left
        // over from before would end it at once.
        QFile::remove(started);
        // The tool name leads to the "wait" tool of the server called "Slow"; the count of calls
        // below would stay at 0 if it did not.
        ScriptedCall call{QStringLiteral("c1"), QStringLiteral("mcp_slow_wait"), QStringLiteral("{}")};
        if (toolServer) {
            m_toolServers = servers;
        } else {
            // Thirty seconds is longer than waitUntilIdle's fifteen, so a command that was not
            // stopped would fail the test rather than end by itself in time.
            const QString command = QStringLiteral("echo $$ > '%1'; sleep 30").arg(started);
            call = {QStringLiteral("c1"), QStringLiteral("execute_command"),
                    QString::fromUtf8(QJsonDocument(QJsonObject{{"shell", command}}).toJson(QJsonDocument::Compact))};
        }
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({loopAnswer("Running it.", {call})}));
        m_chat.chatRepository->saved.clear();
        auto chat = makeChat();
        send(*chat, QStringLiteral("Run"));
        QVERIFY(test::spinUntil(
            [&] { return toolServer ? servers->calls == 1 : QFileInfo(started).size() > 0; }, 10000));
        QVERIFY(toolRuns(chat->chatMessages().last()).contains("c1"));
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::running);

        chat->stopStreaming();
        // Checked before the event loop runs again: stopStreaming() itself has to change the row.
        // The same check after settling shows that the tool, as it ends, does not overwrite the
        // status.
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
        QVERIFY(waitUntilIdle(*chat));
        test::ChatFixture::settle();
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        // A copy, because the rows are changed below to build the session that is opened again.
        ChatSession stored = m_chat.chatRepository->saved.last();
        QCOMPARE(toolRuns(stored.messages.last()).value("c1").status, CommandExecution::Status::cancelled);

        // Opened again, and as an older version stored it: still running.
        for (MessageContent &part : stored.messages.last().content)
            if (const auto *run = part.as<CommandExecution>()) {
                // The part gives read access only, so the run is copied, set to running and
                // wrapped in a new part. The copy comes first because run points into the part
                // that is being replaced.
                CommandExecution running = *run;
                running.status = CommandExecution::Status::running;
                part = MessageContent::commandExecution(std::move(running));
            }
        auto reopened = makeChat();
        reopened->loadChatSession(stored);
        QCOMPARE(toolRuns(reopened->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
    }

    // The backend closes the connection halfway through the answer: the text
    // shown stays, marked incomplete, and is saved that way.
    void aCutAnswerStaysMarkedIncomplete()
    {
        // Cut inside the event that ends the text block. The text event before it is complete, so
        // the whole sentence is shown although the answer never finished.
        const QByteArray whole = loopAnswer("The first half of the answer");
        const QByteArray cut = whole.left(whole.indexOf("content_block_stop"));
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({cut}).droppingConnection());
        auto chat = makeChat();
        send(*chat, QStringLiteral("Explain"));
        QVERIFY(waitUntilIdle(*chat));

        QVERIFY(chat->showErrorAlert());
        QVERIFY(!chat->errorMessage().isEmpty());
        QCOMPARE(chat->chatMessages().size(), 2);
        const ChatMessage answer = chat->chatMessages().last();
        QVERIFY(answer.plainTextContent().contains(QStringLiteral("The first half of the answer")));
        // The mark is a part of its own at the end and carries the same reason as the alert.
        QCOMPARE(answer.content.last(),
                 MessageContent::text(ChatViewModel::incompleteAnswerMark(chat->errorMessage())));
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        QCOMPARE(m_chat.chatRepository->saved.last().messages.last(), answer);
    }

    // Every way out of a chat while its answer streams stops the request and
    // saves the answer as far as it came, marked incomplete with the reason.
    void everyWayOutOfAStreamingAnswerSavesItMarked_data()
    {
        // The number picks the case in the switch of the test, and cut is the AnswerCut whose text
        // the saved mark must contain. Closing the chat object is expected to give the same reason
        // as quitting.
        QTest::addColumn<int>("wayOut");
        QTest::addColumn<int>("cut");
        using Cut = ChatViewModel::AnswerCut;
        QTest::newRow("New Chat") << 0 << int(Cut::chatLeft);
        QTest::newRow("another chat opened") << 1 << int(Cut::chatLeft);
        QTest::newRow("sign-out") << 2 << int(Cut::signOut);
        QTest::newRow("quit") << 3 << int(Cut::quit);
        QTest::newRow("chat closed") << 4 << int(Cut::quit);
    }
    void everyWayOutOfAStreamingAnswerSavesItMarked()
    {
        QFETCH(int, wayOut);
        QFETCH(int, cut);
        const QByteArray whole = loopAnswer("The first half of the answer");
        const qsizetype stall = whole.indexOf("content_block_stop");
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({whole.left(stall), whole.mid(stall)}, 5000ms));
        // Leaves only sessions saved by this row, so that a missing save cannot be hidden by an
        // earlier one.
        m_chat.chatRepository->saved.clear();
        auto chat = makeChat();
        send(*chat, QStringLiteral("Explain"));
        // The way out is taken only once the text is on screen. Before that there would be nothing
        // worth saving and the answer would be dropped.
        QVERIFY(test::spinUntil(
            [&chat] {
                return chat->chatMessages().size() == 2 &&
                       chat->chatMessages().last().plainTextContent().contains(QStringLiteral("The first half"));
            },
            10000));
        // Noted now because the chat is empty, shows another session or no longer exists once it
        // was left.
        const QUuid answerId = chat->chatMessages().last().id;

        switch (wayOut) {
        case 0:
            test::runSync(chat->startNewChat());
            QVERIFY(chat->chatMessages().isEmpty());
            break;
        case 1: {
            ChatSession other;
            other.id = QUuid::createUuid();
            other.title = QStringLiteral("other");
            chat->loadChatSession(other);
            break;
        }
        case 2:
            m_chat.authentication->signOut.publish({});
            break;
        case 3:
            // The signal is private to QCoreApplication and cannot be emitted directly, so it is
            // invoked by name. The direct connection runs the connected slots before the call
            // returns, and the application itself keeps running.
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            break;
        case 4:
            // Only the destructor is left to stop the request and save the answer here, and the
            // pointer is null from now on, which the check after the switch allows for.
            chat.reset();
            break;
        }
        // The request is stopped: its connection closes before the rest arrives.
        QVERIFY(test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        test::ChatFixture::settle();
        if (chat)
            QVERIFY(!chat->hasActiveRequest());

        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        const ChatSession stored = m_chat.chatRepository->saved.last();
        // The question and the cut answer; leaving the chat added no message of its own.
        QCOMPARE(stored.messages.size(), 2);
        const ChatMessage answer = stored.messages.last();
        QCOMPARE(answer.id, answerId);
        QVERIFY(answer.plainTextContent().contains(QStringLiteral("The first half of the answer")));
        QCOMPARE(answer.content.last(),
                 MessageContent::text(ChatViewModel::incompleteAnswerMark(ChatViewModel::answerCutText(ChatViewModel::AnswerCut(cut)))));
        // Marked once, however many saves followed.
        QCOMPARE(answer.plainTextContent().count(QStringLiteral("This answer is incomplete")), 1);
    }

    void aStopDuringTheMergesWritesNothingAndLeavesTheAnswerAsItWas_data()
    {
        QTest::addColumn<bool>("byNewSend");
        QTest::newRow("stop") << false;
        QTest::newRow("new send") << true;
    }
    void aStopDuringTheMergesWritesNothingAndLeavesTheAnswerAsItWas()
    {
        QFETCH(bool, byNewSend);
        // Both rows use the same path and neither may write it, so the second also depends on the
        // first having left no file.
        const QString created = m_project.filePath(QStringLiteral("Created.swift"));
        const QString block = createBlockText(created);
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({loopAnswer(block)}),
                                                     test::FakeHttpServer::sse({loopAnswer("fresh")})}));
        auto chat = makeChatOf<SlowMergeChat>(true, m_chat.clock);
        // Without this the block would wait for the user and no merge would start by itself.
        chat->changes()->setAutoApply(true);
        send(*chat, QStringLiteral("make it"));
        // The merge now sleeps on the virtual clock, so the stop is sure to come in the middle of
        // it.
        QVERIFY(test::spinUntil([&chat] { return chat->mergesStarted() == 1; }, 15000));
        // A copy of the answer with its text, content and time, to compare against after the late
        // merge result has come in.
        const ChatMessage answerAtStop = chat->chatMessages().at(1);

        if (byNewSend) {
            send(*chat, QStringLiteral("never mind"));
            QVERIFY(waitUntilIdle(*chat));
        } else {
            chat->stopStreaming();
        }
        // Two virtual seconds are more than the one the merger sleeps. The clock is moved only
        // after the stop, which makes the result a late one.
        m_chat.clock.advance(2s); // the merge answers late
        QVERIFY(test::spinUntil([&chat] { return chat->mergesAnswered() == 1; }, 5000));
        test::ChatFixture::settle(); // what the late answer would set off

        // The merger did return a change set, so a missing file shows that the chat threw the
        // result away, not that there was none.
        QVERIFY2(!QFileInfo::exists(created), "the stopped request wrote its file");
        const ChatMessage answerAfter = chat->chatMessages().at(1);
        QCOMPARE(answerAfter.id, answerAtStop.id);
        QVERIFY(answerAfter.content == answerAtStop.content);
        QVERIFY(answerAfter.timestamp == answerAtStop.timestamp);
        QVERIFY(chat->changes()->appliedIds().isEmpty());
        QVERIFY(!chat->isSendingMessage());
        // A stop leaves the question and its answer; a new send adds its own message and the
        // answer "fresh".
        QCOMPARE(chat->chatMessages().size(), byNewSend ? 4 : 2);
    }

    // Unlike leaving the chat by New Chat, this changes the signed-in state itself while the
    // answer has shown nothing yet. The messages have to go, and the request with them.
    void signingOutMidRequestLeavesAnEmptyChat()
    {
        const QByteArray slow = loopAnswer("slow answer");
        const qsizetype cut = slow.indexOf("content_block_delta");
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({slow.left(cut), slow.mid(cut)}, 5000ms));
        auto chat = makeChat();
        send(*chat, QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        m_chat.authentication->set(false);
        // The request's connection is closed: its stalled answer can never arrive.
        QVERIFY(test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        test::ChatFixture::settle();
        QVERIFY(chat->chatMessages().isEmpty());
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(!chat->hasActiveRequest());
    }

    void closingTheChatMidRequestIsSafe()
    {
        const QByteArray slow = toolRoundAnswer(1, QStringLiteral("working"));
        // The first "tool_use" is in the start event of the call, after its id and name but before
        // the event ends. The text "working" has arrived in full by then, and the call has not.
        const qsizetype cut = slow.indexOf("tool_use");
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({slow.left(cut), slow.mid(cut)}, 5000ms));
        auto chat = makeChat();
        send(*chat, QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        chat.reset();
        // The request's connection is closed: the tool call it held never arrives.
        QVERIFY(test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        test::ChatFixture::settle();
        // The call never became complete, and the chat is gone, so no second round may follow.
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 1);
    }

    void aProposedPlanWaitsForTheUsersAnswer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("approve") << "approve" << ChatPlans::answerText(PlanApprovalResult::approved())
                                 << int(PlanStatus::approved);
        QTest::newRow("reject") << "reject" << ChatPlans::answerText(PlanApprovalResult::rejected())
                                << int(PlanStatus::rejected);
        // The quotation marks have to survive being put into the tool's result and into the JSON
        // of the request, which the comparison with the parsed body shows.
        const QString feedback = QStringLiteral("He said \"no\"");
        QTest::newRow("feedback") << feedback
                                  << ChatPlans::answerText(PlanApprovalResult::requestChanges(feedback))
                                  << int(PlanStatus::rejected);
    }

    void aProposedPlanWaitsForTheUsersAnswer()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        QFETCH(int, status);
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({planProposal()}),
                                                     test::FakeHttpServer::sse({loopAnswer("ok")})}));
        auto chat = makeChat();
        QList<bool> sending;
        // Records each change of the sending state, so that the whole course can be compared at
        // the end and not only the last value.
        connect(chat.get(), &ChatViewModel::isSendingMessageChanged, this,
                [&sending, &chat] { sending.append(chat->isSendingMessage()); });
        send(*chat, QStringLiteral("Plan it"));
        QVERIFY(test::spinUntil([&chat] { return chat->plans()->hasApprovalContinuation(); }, 15000));
        // The input is free for feedback while the request waits.
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(chat->hasActiveRequest());
        // A copy, since approve() and reject() take a plan and the active one changes its status.
        const Plan plan = *chat->plans()->activePlan();
        QCOMPARE(plan.status, PlanStatus::awaitingApproval);
        QCOMPARE(plan.steps.size(), 2);
        // The second answer is on offer, but the chat must not ask for it before the user has
        // decided.
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 1);

        if (action == u"approve") {
            chat->plans()->approve(plan);
        } else if (action == u"reject") {
            chat->plans()->reject(plan);
        } else {
            // In this mode a sent text answers the waiting plan. Without it the same call would
            // count as a new message and stop the request, as aNewMessageRejectsTheWaitingPlan
            // shows.
            chat->setIsPlanFeedbackMode(true);
            send(*chat, action);
        }
        QVERIFY(waitUntilIdle(*chat));
        // Sending, paused for the plan, sending again after the answer, and done.
        QCOMPARE(sending, (QList<bool>{true, false, true, false}));
        QCOMPARE(int(chat->plans()->activePlan()->status), status);
        QCOMPARE(chat->chatMessages().size(), 2); // feedback is not a message of its own
        const QJsonObject toolMessage = completionBodies().at(1).value("messages").toArray().last().toObject();
        QCOMPARE(toolMessage.value("tool_call_id").toString(), QStringLiteral("p1"));
        QCOMPARE(toolMessage.value("content").toString(), result);
    }

    void aNewMessageRejectsTheWaitingPlan()
    {
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({planProposal()}),
                                                     test::FakeHttpServer::sse({loopAnswer("fast")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Plan it"));
        QVERIFY(test::spinUntil([&chat] { return chat->plans()->hasApprovalContinuation(); }, 15000));
        // Kept from the time of waiting, to play the user who clicks on the old card afterwards.
        const Plan plan = *chat->plans()->activePlan();
        send(*chat, QStringLiteral("Never mind"));
        QVERIFY(waitUntilIdle(*chat));
        QCOMPARE(chat->plans()->activePlan()->status, PlanStatus::rejected);
        QVERIFY(!chat->plans()->hasApprovalContinuation());

        // A late answer on the card resumes nothing.
        chat->plans()->approve(plan);
        test::ChatFixture::settle();
        QVERIFY(!chat->hasActiveRequest());
        // One request for each message; neither the rejection nor the late approval caused a
        // third.
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);
        // The proposal's answer showed nothing but the plan card: stopped, it leaves no empty message.
        QCOMPARE(chat->chatMessages().size(), 3);
        QCOMPARE(chat->chatMessages().at(2).plainTextContent(), QStringLiteral("fast"));
    }

    // An answer that fails before anything of it arrived leaves no empty
    // message: the chat shows the failure with the server's reason, saves no
    // empty answer, and the next request carries no empty assistant turn.
    void anAnswerThatFailsAtOnceLeavesNoEmptyMessage_data()
    {
        QTest::addColumn<test::FakeResponse>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("429 with Retry-After")
            << test::FakeHttpServer::empty(429).withHeader("Retry-After", "30")
            << QStringLiteral("HTTP 429. Try again in 30 seconds.");
        QTest::newRow("500") << test::FakeHttpServer::empty(500) << QStringLiteral("HTTP 500");
        // Searching from offset 1 skips the "data: " at the very start and finds that of the
        // second event, so what is left is the message_start event alone.
        const QByteArray start = loopAnswer({}).left(loopAnswer({}).indexOf("data: ", 1));
        // HTTP succeeds here and the failure comes inside the stream, so the reason has to be
        // taken from the event and not from the status code.
        QTest::newRow("error event before any text")
            << test::FakeHttpServer::sse(
                   {start + loopSseEvent({{"type", "error"}, {"error", QJsonObject{{"type", "overloaded_error"}, {"message", "Model overloaded"}}}})})
            << QStringLiteral("Model overloaded");
    }
    void anAnswerThatFailsAtOnceLeavesNoEmptyMessage()
    {
        QFETCH(test::FakeResponse, failure);
        QFETCH(QString, reason);
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({failure, test::FakeHttpServer::sse({loopAnswer("Fine now")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Hello"));
        QVERIFY(waitUntilIdle(*chat));

        QCOMPARE(chat->chatMessages().size(), 1);
        QVERIFY(chat->chatMessages().first().isFromUser);
        // The substitute text makes a missing failure readable in the test's output.
        QCOMPARE(chat->failedAnswer().value_or(QStringLiteral("(none)")), reason);
        QCOMPARE(chat->errorMessage(), reason);
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        QCOMPARE(m_chat.chatRepository->saved.last().messages, chat->chatMessages());

        send(*chat, QStringLiteral("Again"));
        QVERIFY(waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::nullopt);
        const QJsonArray next = completionBodies().at(1).value("messages").toArray();
        // "Hello" and "Again", both from the user; the failed answer left no turn between them.
        QCOMPARE(next.size(), 2);
        QVERIFY(!hasEmptyAssistantTurn(next));
        QCOMPARE(chat->chatMessages().size(), 3);
        QCOMPARE(chat->chatMessages().last().plainTextContent(), QStringLiteral("Fine now"));
    }

    // Retry sends the failed request again; a chat stored with an empty
    // answer (an older failure) opens without it and sends none.
    void retryingAFailedAnswerSendsItsRequestAgain()
    {
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::empty(503),
                                                     test::FakeHttpServer::sse({loopAnswer("Second try")}),
                                                     test::FakeHttpServer::sse({loopAnswer("Third")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Hello"));
        QVERIFY(waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::optional<QString>(QStringLiteral("HTTP 503")));
        chat->retryFailedAnswer();
        QVERIFY(waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::nullopt);
        QCOMPARE(chat->chatMessages().size(), 2);
        QCOMPARE(chat->chatMessages().last().plainTextContent(), QStringLiteral("Second try"));
        // The retry repeats the history as it was: the question is not added a second time and no
        // trace of the failure is sent.
        QCOMPARE(completionBodies().at(1).value("messages"), completionBodies().at(0).value("messages"));
        // Nothing left to retry.
        chat->retryFailedAnswer();
        test::ChatFixture::settle();
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);

        ChatSession stored;
        stored.id = QUuid::createUuid();
        stored.title = QStringLiteral("Older");
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(QStringLiteral("Old question"))};
        // An answer whose only part is an empty text. Loading the session must drop it and keep
        // the question before it.
        ChatMessage empty;
        empty.id = QUuid::createUuid();
        empty.content = {MessageContent::text(QString())};
        stored.messages = {question, empty};
        chat->loadChatSession(stored);
        QCOMPARE(chat->chatMessages(), QList<ChatMessage>{question});
        send(*chat, QStringLiteral("And now?"));
        QVERIFY(waitUntilIdle(*chat));
        // The third request in all. The retry with nothing to retry used up no answer, so this one
        // gets "Third".
        QVERIFY(!hasEmptyAssistantTurn(completionBodies().at(2).value("messages").toArray()));
    }

    // A tool that failed is marked failed with its reason, live and as
    // saved; one that ran is completed. The model gets every result text.
    void aFailedToolRunIsMarkedFailed()
    {
        QFile file(m_project.path() + QStringLiteral("/A.swift"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("struct A {}\n");
        file.close();
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({loopAnswer(
                              "", {{"missing", "read_files", "{\"file_paths\":[\"Missing.swift\"]}"},
                                   {"read", "read_files", "{\"file_paths\":[\"A.swift\"]}"},
                                   {"noquery", "search_file_names", "{}"},
                                   {"unknown", "list_nothing", "{}"}})}),
                          test::FakeHttpServer::sse({loopAnswer("done")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Look"));
        QVERIFY(waitUntilIdle(*chat));

        const QMap<QString, CommandExecution> runs = toolRuns(chat->chatMessages().last());
        QCOMPARE(runs.size(), 4);
        QCOMPARE(runs.value("read").status, CommandExecution::Status::completed);
        QCOMPARE(runs.value("read").errorMessage, std::nullopt);
        // Only the beginnings are compared, because the reading error goes on after the colon.
        const QMap<QString, QString> reasons{{"missing", "Error reading file: "},
                                             {"noquery", "Missing required parameter: query"},
                                             {"unknown", "Unknown tool: list_nothing"}};
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
            const CommandExecution run = runs.value(it.key());
            QVERIFY2(run.status == CommandExecution::Status::failed, qPrintable(it.key()));
            QVERIFY2(run.errorMessage && run.errorMessage->startsWith(it.value()), qPrintable(it.key()));
        }
        // Compares the whole rows, so the saved ones must match in status and reason, not just in
        // number.
        QCOMPARE(toolRuns(m_chat.chatRepository->saved.last().messages.last()), runs);

        // The model was told of each failure.
        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        QStringList told;
        for (const QJsonValue &value : second)
            if (value.toObject().value("role").toString() == QLatin1String("tool"))
                told << value.toObject().value("content").toString();
        // The results stand in the order of the calls, so index 1 is the read that succeeded and
        // is left out of the checks below.
        QCOMPARE(told.size(), 4);
        QVERIFY(told.at(0).contains(QStringLiteral("Error reading file: ")));
        QVERIFY(told.at(2).contains(QStringLiteral("Missing required parameter: query")));
        QVERIFY(told.at(3).contains(QStringLiteral("Unknown tool: list_nothing")));
    }

    // An answer that would change the repository's own files: every block
    // fails before anything is read or written, its card names the reason,
    // and the next request tells the model the same.
    void changesInsideGitAreRefusedAndTheModelIsTold()
    {
        const QString config = m_project.filePath(QStringLiteral(".git/config"));
        QVERIFY(QDir().mkpath(m_project.filePath(QStringLiteral(".git"))));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[core]\n");
        }
        // One block rewrites a file that exists and the other creates one that does not, so both
        // ways of writing are covered.
        const QString answer = QStringLiteral("```@tandro:rewrite(.git/config)\n[core]\n\tfsmonitor = touch x\n```@tandro:end\n"
                                              "```@tandro:create(.git/hooks/pre-commit)\n#!/bin/sh\n```@tandro:end\n");
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({loopAnswer(answer)}),
                                                     test::FakeHttpServer::sse({loopAnswer("understood")})}));
        ChatServices services = loopServices(true);
        // The real processor in a plain ChatViewModel: BlockCountingChat would only count the
        // blocks, and the refusal would never be reached.
        services.morphLLMProcessor = std::make_shared<MorphLLMProcessor>(*m_api, *m_chat.observer);
        auto chat = chatOver<ChatViewModel>(services);
        chat->changes()->setAutoApply(true);
        send(*chat, QStringLiteral("speed up git"));
        QVERIFY(waitUntilIdle(*chat));

        QStringList cards;
        // A card without an error is listed as "not failed" instead of being skipped, so the list
        // shows which of the two blocks got through.
        for (const MessageContent &part : chat->chatMessages().at(1).content)
            if (const auto *progress = part.as<CodeApplicationProgress>())
                cards << (progress->status.isError() ? progress->status.errorMessage() : QStringLiteral("not failed"));
        QCOMPARE(cards, (QStringList{QStringLiteral("Changes inside .git are not applied: .git/config"),
                                     QStringLiteral("Changes inside .git are not applied: .git/hooks/pre-commit")}));
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[core]\n"));
        // The folder was not made either; creating the parent directory would already be a change
        // inside .git.
        QVERIFY(!QFileInfo::exists(m_project.filePath(QStringLiteral(".git/hooks"))));
        QVERIFY(chat->changes()->appliedIds().isEmpty());

        send(*chat, QStringLiteral("why?"));
        QVERIFY(waitUntilIdle(*chat));
        const QString told = QString::fromUtf8(QJsonDocument(completionBodies().at(1)).toJson());
        QVERIFY2(told.contains(QStringLiteral("(.git/config) [FAILED: Changes inside .git are not applied: .git/config]")),
                 qPrintable(told));
        QVERIFY(told.contains(QStringLiteral("[FAILED: Changes inside .git are not applied: .git/hooks/pre-commit]")));
        // Later tests use the same folder and should not find a repository in it.
        QDir(m_project.filePath(QStringLiteral(".git"))).removeRecursively();
    }

    // The offer to index a new project is the app's notice: it is never sent
    // to the model nor stored, and a chat holding nothing else is not saved.
    void theNewProjectPromptIsNeitherSentNorStored()
    {
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse({loopAnswer("Hi")}));
        auto chat = makeChat();
        // Taken after the chat was made, so anything saved while it started up does not count.
        const qsizetype savedBefore = m_chat.chatRepository->saved.size();
        chat->postNewProjectPrompt(m_project.path());
        ChatSession other;
        other.id = QUuid::createUuid();
        other.title = QStringLiteral("Earlier");
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(QStringLiteral("Earlier question"))};
        other.messages = {question};
        // Opening another chat is a moment at which the current one would be saved, here with
        // nothing in it but the notice.
        chat->loadChatSession(other);
        test::ChatFixture::settle();
        QVERIFY2(m_chat.chatRepository->saved.size() == savedBefore, "the notice alone was stored as a chat");

        chat->postNewProjectPrompt(m_project.path());
        send(*chat, QStringLiteral("Hello"));
        QVERIFY(waitUntilIdle(*chat));
        const QJsonArray sent = completionBodies().at(0).value("messages").toArray();
        for (const QJsonValue &message : sent)
            QVERIFY2(!QJsonDocument(message.toObject()).toJson().contains("New Project Detected"), "the notice was sent");
        // The transcript holds the earlier question, the notice, "Hello" and the answer. The
        // request carries the two user messages, and the saved session those two and the answer,
        // which makes 3.
        QCOMPARE(sent.size(), 2);
        QVERIFY(ChatViewModel::isNewProjectPrompt(chat->chatMessages().at(1)));
        const QList<ChatMessage> stored = m_chat.chatRepository->saved.last().messages;
        QCOMPARE(stored.size(), 3);
        QVERIFY(std::none_of(stored.cbegin(), stored.cend(), &ChatViewModel::isNewProjectPrompt));
    }

    void aRepeatedCallIsNotRunAgainAndEndsTheRequest()
    {
        // Same arguments byte for byte, then the same arguments spaced differently.
        m_server->on("POST", completionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({loopAnswer("", {{"c1", "list_nothing", "{\"a\":1}"},
                                                                      {"c2", "list_nothing", "{\"a\": 1}"}})}),
                          test::FakeHttpServer::sse({loopAnswer("", {{"c3", "list_nothing", "{\"a\":1}"}})}),
                          test::FakeHttpServer::sse({loopAnswer("never")})}));
        auto chat = makeChat();
        send(*chat, QStringLiteral("Loop"));
        QVERIFY(waitUntilIdle(*chat));
        // The repeat inside the first answer did not end the request, since its results were sent
        // on. The second answer, with nothing but the same call again, did, and "never" was not
        // asked for.
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);
        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        // Two tool messages follow the assistant turn, which puts it third from the end. Both
        // calls stay in the turn and both get a result, also the one that repeats.
        QCOMPARE(second.at(second.size() - 3).toObject().value("tool_calls").toArray().size(), 2);
    }
};

TANDRO_TEST_MAIN(AgentLoopTest)
#include "tst_agent_loop.moc"
