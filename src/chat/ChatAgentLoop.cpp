// How a request's rounds run: tools offered and executed, repeated calls caught, the round limit kept.
#include "chat/ChatAgentLoop.h"

#include "access/ProviderAPIService.h"
#include "access/XcodeObserverProtocol.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/ToolCatalogue.h"
#include "agent/ToolNames.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ToolRegistry.h"
#include "base/Attempt.h"
#include "base/Channel.h"
#include "base/Error.h"
#include "base/OneShot.h"
#include "chat/ChatLog.h"
#include "model/ChatMessage.h"
#include "model/PlanToolResponse.h"
#include "store/MemoryRepository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace tandro {

namespace {

// The user's tool switches, kept alive by the request that reads them.
class RequestToolSwitches final : public ToolSwitchesProtocol {
public:
    // Builds the switches from m_store, not from the parameter, which is empty once it has been
    // moved from.
    explicit RequestToolSwitches(std::shared_ptr<ToolSettingsStore> store)
        : m_store(std::move(store)), m_switches(*m_store)
    {
    }
    bool isSwitchedOff(const QString &toolName) const override { return m_switches.isSwitchedOff(toolName); }
    bool isMCPToolSwitchedOff(const QUuid &serverId, const QString &toolName) const override
    {
        return m_switches.isMCPToolSwitchedOff(serverId, toolName);
    }

private:
    // Declared before m_switches: members are built in this order and destroyed in reverse, so the
    // store exists before the switches refer to it and outlives them.
    std::shared_ptr<ToolSettingsStore> m_store;
    ToolSettingsSwitches m_switches;
};

const QString &loopDetectedText()
{
    static const QString text = QStringLiteral(
        "Tool execution skipped: Loop detected - this tool was already executed with the same arguments.");
    return text;
}

// Why a turn whose every round ran tools ended.
QString roundLimitText()
{
    return QStringLiteral("Stopped after %1 tool rounds.").arg(ChatAgentLoop::maxToolRounds);
}

// Why a call repeated from an earlier round shows as not run.
QString repeatedCallText()
{
    return QStringLiteral("Not run: the same call with the same arguments ran in an earlier round.");
}

// The failure text a tool call gives back to the model: one JSON object
// whatever the name and the reason hold.
QString toolFailureText(const QString &toolName, const QString &errorText)
{
    // The fixed pieces put no quotes around the name and the reason, because jsonString adds them
    // and escapes what is inside: the reason a "b" is written as "a \"b\"".
    return QStringLiteral("{\n    \"status\": \"error\",\n    \"tool\": ") + ChatAgentLoop::jsonString(toolName) +
           QStringLiteral(",\n    \"error\": ") + ChatAgentLoop::jsonString(errorText) +
           QStringLiteral(",\n    \"message\": \"The tool execution failed. Please analyze the error and suggest a fix "
                          "or alternative approach.\"\n}");
}

// Gives the plain lambda onToolCall a task to return when there is no loop left to call.
QCoro::Task<QString> toolResultAfterChatGone()
{
    co_return QString();
}

// Runs a tool the Copilot route asks for through the request's executor. After
// the chat is gone it answers with an empty text.
QCoro::Task<QString> runCopilotToolCall(QPointer<ChatAgentLoop> loop, std::shared_ptr<ToolExecutor> executor,
                                        std::stop_token stop, QString toolName, QJsonObject arguments)
{
    // The loop is only checked, never used: the rest works from the executor and the arguments
    // held in this coroutine's own frame.
    if (!loop)
        co_return QString();
    ToolCall call;
    // The callback brings a name and arguments but no id, so the call gets a fresh one.
    call.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    call.function.name = toolName;
    call.function.arguments = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    auto executing = attempt(executor->execute(std::move(call), std::move(stop)));
    const Attempt<QString> executed = co_await std::move(executing);
    if (executed.value)
        co_return *executed.value;
    // A failure is returned as text instead of thrown, so the model reads the reason as the result
    // of its call.
    co_return toolFailureText(toolName, *executed.failure);
}

// To be asked after an await and before the loop or its host is touched: the loop may have been
// destroyed meanwhile, or a newer request may have taken over the chat.
bool requestIsOver(const QPointer<ChatAgentLoop> &loop, const std::stop_token &stop)
{
    return !loop || stop.stop_requested();
}

} // namespace

// The host is kept by reference, so it has to outlive the loop.
ChatAgentLoop::ChatAgentLoop(ChatServices services, Host &host, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_host(host)
{
}

void ChatAgentLoop::start(std::function<QCoro::Task<void>(std::stop_token)> request, QString label)
{
    m_request.start(request, std::move(label));
}

QString ChatAgentLoop::jsonString(const QString &text)
{
    // The text is wrapped in a one-element array so that Qt does the escaping, then the two
    // brackets are cut off. For ab the array is ["ab"], 6 bytes, and the 4 bytes from index 1 are
    // "ab" with its quotes. Compact output matters: indented output would leave white space around
    // the literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QCoro::Task<void> ChatAgentLoop::run(QList<MessagePayload> messages, QUuid messageId,
                                     std::shared_ptr<ToolExecutor> toolExecutor, bool isCommand, std::stop_token stop)
{
    // The loop can be destroyed during an await below. The weak pointer tells, and the copied
    // service pointers keep the handler and the provider alive without m_services.
    const QPointer<ChatAgentLoop> self(this);
    const std::shared_ptr<StreamingResponseHandler> handler = m_services.streamingResponseHandler;
    const std::shared_ptr<ProviderAPIService> provider = m_services.providerAPIService;
    // Shared, because the callbacks and the tool calls they start write to it while this coroutine
    // waits for the stream.
    auto state = std::make_shared<RequestState>();
    // What each round sends; kept for a retry of the round that fails.
    state->messages = std::move(messages);
    state->messageId = messageId;
    // Once per request, before the first round; between rounds resetForNextIteration is called
    // instead, since all rounds write one answer.
    handler->reset();

    const StreamingResponseHandler::UpdateCallback onUpdate = [self, stop](const QUuid &id,
                                                                           const QList<MessageContent> &parts) {
        if (!requestIsOver(self, stop))
            self->m_host.showAnswer(id, parts);
    };
    // Blocks add up over all rounds and are merged once at the end, while the response is
    // replaced: it serves only the assistant turn of the round just streamed.
    const StreamingResponseHandler::CompleteCallback onComplete =
        [state](const QUuid &, const QList<QueuedCodeBlock> &blocks, const QString &response) {
            state->allQueuedBlocks.append(blocks);
            state->fullResponse = response;
        };
    // Not a coroutine itself: it passes its captures on as arguments, which are copied into the
    // called coroutine's frame, so a running call does not depend on this lambda staying alive.
    const StreamingResponseHandler::ToolCallCallback onToolCall = [self, state, toolExecutor,
                                                                   stop](ToolCall call) -> QCoro::Task<QString> {
        if (!self)
            return toolResultAfterChatGone();
        return runAnswerToolCall(self, std::move(call), state, toolExecutor, stop);
    };
    // Gets no request state: calls made this way are not checked for repeats, add no turns to the
    // messages and do not lead to another round.
    const CopilotToolInvocation copilotToolCallback = [self, toolExecutor, stop](QString toolName,
                                                                                QJsonObject arguments) {
        return runCopilotToolCall(self, toolExecutor, stop, std::move(toolName), std::move(arguments));
    };

    // shouldContinue also tells afterwards why the loop ended: ten rounds that all ran tools leave
    // it true, which brings the round-limit mark, while the other exits set it false first.
    for (int round = 0; round < maxToolRounds && state->shouldContinue; ++round) {
        state->executedToolCalls.clear();
        state->toolResults.clear();
        // Last round's signatures count as earlier ones only from here on. A call made twice in
        // round 0 runs twice, as it is only in the round's set; made again in round 1 it is found
        // in the executed set. Clearing before uniting would lose them.
        state->executedToolSignatures.unite(state->roundToolSignatures);
        state->roundToolSignatures.clear();
        // Rebuilt each round, as servers and switches may change during an answer. The executor
        // gets the names before the tools are offered, with no await between, so it can map back
        // the names the model is about to see.
        const MCPToolNames mcpToolNames = buildMCPToolNames();
        toolExecutor->context().mcpToolNames = mcpToolNames;
        std::optional<QString> toolChoice;
        // A command still gets the tools, only without a tool choice.
        if (!isCommand)
            toolChoice = QStringLiteral("auto");
        // Asked anew each round, so another model selected during an answer is used from the next
        // round on.
        const AIService model = m_host.requestModel();
        Channel<StreamChunk> stream =
            provider->streamChat(state->messages, model.id, model.provider.toLower(), buildTools(), toolChoice,
                                 maxOutputTokens, m_host.requestThinking(), copilotToolCallback);

        // Only noted in the handler and acted on after the check below, so that an exception
        // ending a stopped stream is not shown as a failed answer.
        std::optional<QString> failure;
        try {
            co_await handler->processStream(std::move(stream), messageId, onUpdate, onComplete, onToolCall, stop);
        } catch (const std::exception &e) {
            failure = tandro::errorMessage(e);
        }
        if (requestIsOver(self, stop))
            co_return;
        if (failure) {
            // The messages are still exactly what this round sent, because a round's own turns are
            // appended only after it succeeds. If the third round fails, a retry keeps the calls
            // and results of the first two.
            if (m_host.failAnswer(*failure, messageId))
                m_failedRequest = FailedRequest{state->messages, isCommand};
            // Needed besides the break: left true, it would add the round-limit mark to a failed
            // answer. Blocks queued by earlier rounds are still merged below.
            state->shouldContinue = false;
            break;
        }

        // Comes before resetForNextIteration, because the host reads the round's token figures
        // from the handler.
        m_host.roundFinished();
        // No recorded call means this was the final answer. A repeated call is recorded too, so
        // that case goes on and is ended by the loop condition.
        if (state->executedToolCalls.isEmpty()) {
            state->shouldContinue = false;
            break;
        }
        MessagePayload assistantTurn;
        assistantTurn.role = QStringLiteral("assistant");
        // The round's signed reasoning goes back as reasoning, ahead of its
        // words and calls: the backend wants it for the rest of the turn.
        QList<MessageContentItem> items;
        for (const MessageContent::Thinking &thinking : handler->answerThinking())
            if (auto item = ChatMessage::thinkingItem(thinking))
                items.append(*std::move(item));
        if (!items.isEmpty()) {
            if (!state->fullResponse.isEmpty())
                items.append(MessageContentItem::text(state->fullResponse));
            // Reasoning forces the array form, with the words as its last item. Without reasoning
            // the words go as a plain string, and a round of calls alone leaves the content unset.
            assistantTurn.content = MessagePayloadContent::array(std::move(items));
        } else if (!state->fullResponse.isEmpty()) {
            assistantTurn.content = MessagePayloadContent::string(state->fullResponse);
        }
        assistantTurn.tool_calls = state->executedToolCalls;
        state->messages.append(std::move(assistantTurn));
        // Calls and results are matched by index, and each result names its call's id, after the
        // assistant turn that made the calls. value(i) gives an empty text where a result is
        // absent.
        for (qsizetype i = 0; i < state->executedToolCalls.size(); ++i) {
            MessagePayload result;
            result.role = QStringLiteral("tool");
            result.content = MessagePayloadContent::string(state->toolResults.value(i));
            result.tool_call_id = state->executedToolCalls.at(i).id;
            state->messages.append(std::move(result));
        }
        handler->resetForNextIteration();
    }

    // A turn the loop check or the round limit ended says so, instead of
    // ending without a word.
    if (state->repeatedToolCall)
        handler->appendIncompleteMark(QStringLiteral("Stopped: the model repeated the same tool call."));
    else if (state->shouldContinue)
        handler->appendIncompleteMark(roundLimitText());

    if (!state->allQueuedBlocks.isEmpty()) {
        co_await m_host.mergeQueuedBlocks(state->allQueuedBlocks, messageId, stop);
        // Checked again because the merge may take long; a request that was replaced must not
        // report its end to the chat.
        if (requestIsOver(self, stop))
            co_return;
    }
    m_host.requestEnded();
}

std::optional<QList<ToolDefinition>> ChatAgentLoop::buildTools() const
{
    QList<ToolDefinition> tools;
    if (m_services.toolSettingsStore)
        tools = m_services.toolSettingsStore->enabledTools();
    const bool listsPlanTool = std::any_of(tools.cbegin(), tools.cend(), [](const ToolDefinition &tool) {
        return tool.function.name == tool_names::createPlan || tool.function.name == tool_names::updatePlanStep;
    });
    // Either plan tool in the settings list keeps both from being added, so none is offered twice.
    // Without a settings store the list starts empty and both are added.
    if (!listsPlanTool) {
        tools.append(ToolCatalogue::createPlanTool());
        tools.append(ToolCatalogue::updatePlanStepTool());
    }
    tools.append(buildMCPToolNames().definitions());
    if (tools.isEmpty())
        return std::nullopt;
    return tools;
}

MCPToolNames ChatAgentLoop::buildMCPToolNames() const
{
    if (!m_services.mcpClientService)
        return {};
    // Without a settings store the set stays empty and no server tool is held back.
    QSet<QString> switchedOff;
    if (m_services.toolSettingsStore)
        switchedOff = m_services.toolSettingsStore->disabledMCPToolIds();
    return MCPToolNames::build(m_services.mcpClientService->allTools(), switchedOff);
}

std::shared_ptr<ToolExecutor> ChatAgentLoop::makeToolExecutor(const QString &projectPath,
                                                              MCPToolNames mcpToolNames) const
{
    ToolContext context;
    context.projectPath = projectPath;
    // A plain pointer without ownership: the service has to outlive the executor. During the
    // rounds, run holds its own shared pointer to it.
    context.apiService = m_services.apiService.get();
    context.codeIndex = m_services.projectDatabaseCoordinator;
    context.toolServers = m_services.mcpClientService;
    context.memoryRepository = m_services.memoryRepository;
    // Only the starting value: run replaces it at the start of each round.
    context.mcpToolNames = std::move(mcpToolNames);
    if (m_services.toolSettingsStore)
        context.toolSwitches = std::make_shared<RequestToolSwitches>(m_services.toolSettingsStore);
    context.clock = &chatClock(m_services);
    return std::make_shared<ToolExecutor>(std::make_unique<ToolRegistry>(), std::move(context));
}

QCoro::Task<QString> ChatAgentLoop::runAnswerToolCall(QPointer<ChatAgentLoop> loop, ToolCall call,
                                                      std::shared_ptr<RequestState> state,
                                                      std::shared_ptr<ToolExecutor> executor, std::stop_token stop)
{
    if (!loop)
        co_return QString();
    // Copied first, because the call is moved away on the next line and the id is needed to look
    // up its failure.
    const QString id = call.id;
    auto handling = loop->handleToolCall(std::move(call), state, std::move(executor), std::move(stop));
    QString text = co_await std::move(handling);
    // handleToolCall returns a text for failures too and leaves the reason in the state. From here
    // on only the state is used, not the loop, which may be gone after the await.
    if (const auto failure = state->toolFailures.constFind(id); failure != state->toolFailures.constEnd()) {
        // Copied before the removal, which would leave the iterator's reference dangling.
        const QString reason = *failure;
        state->toolFailures.remove(id);
        // remove is true only if the id was there, so one step both tells a skipped call from a
        // failed one and clears the entry. Both exceptions carry the result text along.
        if (state->toolsNotRun.remove(id))
            throw ToolCallNotRun(reason, text);
        throw ToolCallFailed(reason, text);
    }
    co_return text;
}

QCoro::Task<QString> ChatAgentLoop::handleToolCall(ToolCall call, std::shared_ptr<RequestState> state,
                                                   std::shared_ptr<ToolExecutor> executor, std::stop_token stop)
{
    // Plan tools go to the host before the repeat check, so the same plan step update may come in
    // several rounds without ending the turn.
    if (call.function.name == tool_names::createPlan || call.function.name == tool_names::updatePlanStep)
        co_return co_await m_host.answerPlanTool(std::move(call), std::move(state), std::move(stop));

    // Compared as text: the same arguments with different spacing or key order count as another
    // call.
    const QString signature = call.function.name + QLatin1Char(':') + call.function.arguments;
    if (state->executedToolSignatures.contains(signature)) {
        // Ends the turn after this round, not at once: further calls of the same answer are still
        // handled.
        state->shouldContinue = false;
        state->repeatedToolCall = true;
        state->toolFailures.insert(call.id, repeatedCallText());
        state->toolsNotRun.insert(call.id);
        if (!ToolExecutor::argumentsAreObject(call.function.arguments))
            call.function.arguments = QStringLiteral("{}");
        // Recorded although it did not run, so that calls and results stay paired.
        state->executedToolCalls.append(std::move(call));
        state->toolResults.append(loopDetectedText());
        co_return loopDetectedText();
    }
    // Entered before the call runs and whatever its outcome, so a call that failed also counts as
    // repeated when a later round makes it again.
    state->roundToolSignatures.insert(signature);

    // The call is passed as a copy, since its name, id and arguments are needed after the await.
    auto executing = attempt(executor->execute(call, stop));
    const Attempt<QString> executed = co_await std::move(executing);
    const QString text = executed.value ? *executed.value : toolFailureText(call.function.name, *executed.failure);
    // A call can fail in two ways, by an exception or by a result text that reports an error; both
    // are noted so that runAnswerToolCall can tell the stream handler.
    if (executed.failure)
        state->toolFailures.insert(call.id, *executed.failure);
    else if (std::optional<QString> failure = ToolExecutor::failureInResult(call.function.name, text))
        state->toolFailures.insert(call.id, *failure);
    // Arguments that did not run are not repeated to the model as its own
    // words: a cut or foreign text would be refused by strict servers.
    if (!ToolExecutor::argumentsAreObject(call.function.arguments))
        call.function.arguments = QStringLiteral("{}");
    // Appended together after the await, with nothing suspending between them, so each result gets
    // the index of its call.
    state->executedToolCalls.append(std::move(call));
    state->toolResults.append(text);
    co_return text;
}

} // namespace tandro
