// The agent loop: one request from its request messages to the finished
// assistant message, in rounds of streamed answers and tool calls.
#include "chat/ChatViewModel.h"

#include "access/ProviderAPIService.h"
#include "access/XcodeObserverProtocol.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/ToolCatalogue.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ToolRegistry.h"
#include "base/Attempt.h"
#include "base/Channel.h"
#include "base/Error.h"
#include "base/OneShot.h"
#include "chat/ChatLog.h"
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
    std::shared_ptr<ToolSettingsStore> m_store;
    ToolSettingsSwitches m_switches;
};

// A text as a JSON string literal, quotes included.
QString toolResultJsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QCoro::Task<QString> toolResultAfterChatGone()
{
    co_return QString();
}

// Runs a tool the Copilot route asks for through the request's executor. After
// the chat is gone it answers with an empty text.
QCoro::Task<QString> runCopilotToolCall(QPointer<ChatViewModel> viewModel, std::shared_ptr<ToolExecutor> executor,
                                        std::stop_token stop, QString toolName, QJsonObject arguments)
{
    if (!viewModel)
        co_return QString();
    ToolCall call;
    call.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    call.function.name = toolName;
    call.function.arguments = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    auto executing = attempt(executor->execute(std::move(call), std::move(stop)));
    const Attempt<QString> executed = co_await std::move(executing);
    if (executed.value)
        co_return *executed.value;
    co_return ChatViewModel::toolFailureText(toolName, *executed.failure);
}

// Runs a tool call of the streamed answer. The model gets the result text
// either way; a call that failed is reported to the handler as failed, so its
// row shows it.
QCoro::Task<QString> runAnswerToolCall(QPointer<ChatViewModel> viewModel, ToolCall call,
                                       std::shared_ptr<ChatViewModel::RequestState> state,
                                       std::shared_ptr<ToolExecutor> executor, std::stop_token stop)
{
    if (!viewModel)
        co_return QString();
    const QString id = call.id;
    auto handling = viewModel->handleToolCalls(std::move(call), state, std::move(executor), std::move(stop));
    QString text = co_await std::move(handling);
    if (const auto failure = state->toolFailures.constFind(id); failure != state->toolFailures.constEnd()) {
        const QString reason = *failure;
        state->toolFailures.remove(id);
        throw ToolCallFailed(reason, text);
    }
    co_return text;
}

bool requestIsOver(const QPointer<ChatViewModel> &viewModel, const std::stop_token &stop)
{
    return !viewModel || stop.stop_requested();
}

} // namespace

QCoro::Task<void> ChatViewModel::runRequest(std::stop_token stop)
{
    const QPointer<ChatViewModel> self(this);
    chatDebugLine(QStringLiteral("🤖 Selected Model: ") + m_selectedAIService.id);
    QList<MessagePayload> messages = co_await buildAPIMessages();
    if (requestIsOver(self, stop))
        co_return;
    co_await getAIResponse(std::move(messages), false, stop);
}

QCoro::Task<QList<MessagePayload>> ChatViewModel::buildAPIMessages()
{
    const QPointer<ChatViewModel> self(this);
    QList<MessagePayload> messages;
    if (const std::shared_ptr<SystemMessageBuilder> builder = m_services.systemMessageBuilder) {
        std::optional<CodeContext> context;
        if (m_services.xcodeObserver)
            context = m_services.xcodeObserver->currentContext();
        std::optional<QString> projectPath = context ? context->projectPath : std::nullopt;
        std::optional<QString> fullFilePath = context ? context->fullFilePath : std::nullopt;
        const QString system =
            co_await builder->chatSystemText(std::move(projectPath), std::move(fullFilePath), m_chatMode == ChatMode::plan);
        if (!self)
            co_return messages;
        if (!system.isEmpty()) {
            MessagePayload payload;
            payload.role = QStringLiteral("system");
            payload.content = MessagePayloadContent::string(system);
            messages.append(std::move(payload));
        }
    }
    for (const ChatMessage &message : std::as_const(m_chatMessages)) {
        if (isNewProjectPrompt(message))
            continue; // the app's notice, not the model's words
        MessagePayload payload = message.toMessagePayload();
        if (ChatMessage::isSendable(payload))
            messages.append(std::move(payload));
    }
    co_return messages;
}

QCoro::Task<void> ChatViewModel::getAIResponse(QList<MessagePayload> messages, bool isCommand, std::stop_token stop)
{
    const QPointer<ChatViewModel> self(this);
    clearFailedAnswer();
    setIsSendingMessage(true);

    std::optional<QString> projectPath;
    if (m_services.xcodeObserver) {
        if (const auto context = m_services.xcodeObserver->currentContext())
            projectPath = context->projectPath;
    }
    if (!projectPath || projectPath->isEmpty()) {
        // No assistant message is added: an empty one would break every later request.
        setErrorMessage(QStringLiteral("Could not detect project path. Please open a file in Xcode first."));
        setShowErrorAlert(true);
        setIsSendingMessage(false);
        co_return;
    }

    ChatMessage assistant;
    assistant.id = QUuid::createUuid();
    assistant.content = {MessageContent::text(QString())};
    assistant.isFromUser = false;
    assistant.timestamp = clock().now();
    const QUuid messageId = assistant.id;
    m_streamingMessageId = messageId;
    QList<ChatMessage> transcript = m_chatMessages;
    transcript.append(std::move(assistant));
    setChatMessages(std::move(transcript));
    setScrollToBottomTrigger(m_scrollToBottomTrigger + 1);

    std::shared_ptr<ToolExecutor> executor = makeToolExecutor(*projectPath, buildMCPToolNames());
    co_await handleStreamingWithTools(std::move(messages), messageId, std::move(executor), isCommand, stop);
    if (!self)
        co_return;
    if (stop.stop_requested()) {
        // Stopped before anything arrived: no empty answer stays waiting.
        const auto found = std::find_if(m_chatMessages.cbegin(), m_chatMessages.cend(),
                                        [&messageId](const ChatMessage &m) { return m.id == messageId; });
        if (found != m_chatMessages.cend() && found->showsNothing()) {
            QList<ChatMessage> remaining = m_chatMessages;
            remaining.removeAt(found - m_chatMessages.cbegin());
            setChatMessages(std::move(remaining));
        }
        co_return;
    }
    if (m_isSendingMessage)
        setIsSendingMessage(false);
}

QCoro::Task<void> ChatViewModel::handleStreamingWithTools(QList<MessagePayload> messages, QUuid messageId,
                                                          std::shared_ptr<ToolExecutor> toolExecutor, bool isCommand,
                                                          std::stop_token stop)
{
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<StreamingResponseHandler> handler = m_services.streamingResponseHandler;
    const std::shared_ptr<ProviderAPIService> provider = m_services.providerAPIService;
    auto state = std::make_shared<RequestState>();
    // Shared, not copied: kept for a retry of an answer that fails at once.
    const QList<MessagePayload> requestMessages = messages;
    state->messages = std::move(messages);
    state->messageId = messageId;
    handler->reset();

    const StreamingResponseHandler::UpdateCallback onUpdate = [self, stop](const QUuid &id,
                                                                           const QList<MessageContent> &parts) {
        if (!requestIsOver(self, stop))
            self->updateStreamingMessage(id, parts);
    };
    const StreamingResponseHandler::CompleteCallback onComplete =
        [state](const QUuid &, const QList<QueuedCodeBlock> &blocks, const QString &response) {
            state->allQueuedBlocks.append(blocks);
            state->fullResponse = response;
        };
    const StreamingResponseHandler::ToolCallCallback onToolCall = [self, state, toolExecutor,
                                                                   stop](ToolCall call) -> QCoro::Task<QString> {
        if (!self)
            return toolResultAfterChatGone();
        return runAnswerToolCall(self, std::move(call), state, toolExecutor, stop);
    };
    const CopilotToolInvocation copilotToolCallback = [self, toolExecutor, stop](QString toolName,
                                                                                QJsonObject arguments) {
        return runCopilotToolCall(self, toolExecutor, stop, std::move(toolName), std::move(arguments));
    };

    for (int round = 0; round < maxToolRounds && state->shouldContinue; ++round) {
        state->executedToolCalls.clear();
        state->toolResults.clear();
        const MCPToolNames mcpToolNames = buildMCPToolNames();
        toolExecutor->context().mcpToolNames = mcpToolNames;
        std::optional<QString> toolChoice;
        if (!isCommand)
            toolChoice = QStringLiteral("auto");
        Channel<StreamChunk> stream =
            provider->streamChat(state->messages, m_selectedAIService.id, m_selectedAIService.provider.toLower(),
                                 buildTools(), toolChoice, maxOutputTokens, m_thinkingMode, copilotToolCallback);

        std::optional<QString> failure;
        try {
            co_await handler->processStream(std::move(stream), messageId, onUpdate, onComplete, onToolCall, stop);
        } catch (const std::exception &e) {
            failure = tandro::errorMessage(e);
        }
        if (requestIsOver(self, stop))
            co_return;
        if (failure) {
            if (handleStreamError(*failure, messageId))
                m_failedRequest = FailedRequest{requestMessages, isCommand};
            state->shouldContinue = false;
            break;
        }

        accountUsage();
        if (state->executedToolCalls.isEmpty()) {
            state->shouldContinue = false;
            break;
        }
        MessagePayload assistantTurn;
        assistantTurn.role = QStringLiteral("assistant");
        if (!state->fullResponse.isEmpty())
            assistantTurn.content = MessagePayloadContent::string(state->fullResponse);
        assistantTurn.tool_calls = state->executedToolCalls;
        state->messages.append(std::move(assistantTurn));
        for (qsizetype i = 0; i < state->executedToolCalls.size(); ++i) {
            MessagePayload result;
            result.role = QStringLiteral("tool");
            result.content = MessagePayloadContent::string(state->toolResults.value(i));
            result.tool_call_id = state->executedToolCalls.at(i).id;
            state->messages.append(std::move(result));
        }
        handler->resetForNextIteration();
    }

    if (!state->allQueuedBlocks.isEmpty()) {
        co_await processQueuedCodeBlocks(state->allQueuedBlocks, messageId, stop);
        if (requestIsOver(self, stop))
            co_return;
    }
    setIsSendingMessage(false);
}

void ChatViewModel::accountUsage()
{
    const StreamingResponseHandler &handler = *m_services.streamingResponseHandler;
    if (const std::optional<Usage> &usage = handler.lastUsage()) {
        const qint64 input = usage->input_tokens.value_or(0);
        if (input > 0)
            setCurrentContextSize(input + usage->output_tokens);
        setCumulativeInputTokens(m_cumulativeInputTokens + input);
        setCumulativeOutputTokens(m_cumulativeOutputTokens + usage->output_tokens);
        setCachedTokens(usage->cached_tokens.value_or(0));
        setReasoningTokens(usage->reasoning_tokens.value_or(0));
    }
    setLastCreditUsage(handler.lastCreditUsage());
}

std::optional<QList<ToolDefinition>> ChatViewModel::buildTools() const
{
    QList<ToolDefinition> tools;
    if (m_services.toolSettingsStore)
        tools = m_services.toolSettingsStore->enabledTools();
    const bool listsPlanTool = std::any_of(tools.cbegin(), tools.cend(), [](const ToolDefinition &tool) {
        return tool.function.name == QLatin1String("create_plan") ||
               tool.function.name == QLatin1String("update_plan_step");
    });
    if (!listsPlanTool) {
        tools.append(ToolCatalogue::createPlanTool());
        tools.append(ToolCatalogue::updatePlanStepTool());
    }
    tools.append(buildMCPToolNames().definitions());
    if (tools.isEmpty())
        return std::nullopt;
    return tools;
}

MCPToolNames ChatViewModel::buildMCPToolNames() const
{
    if (!m_services.mcpClientService)
        return {};
    QSet<QString> switchedOff;
    if (m_services.toolSettingsStore)
        switchedOff = m_services.toolSettingsStore->disabledMCPToolIds();
    return MCPToolNames::build(m_services.mcpClientService->allTools(), switchedOff);
}

std::shared_ptr<ToolExecutor> ChatViewModel::makeToolExecutor(const QString &projectPath,
                                                              MCPToolNames mcpToolNames) const
{
    ToolContext context;
    context.projectPath = projectPath;
    context.apiService = m_services.apiService.get();
    context.codeIndex = m_services.projectDatabaseCoordinator;
    context.toolServers = m_services.mcpClientService;
    context.memoryRepository = m_services.memoryRepository;
    context.mcpToolNames = std::move(mcpToolNames);
    if (m_services.toolSettingsStore)
        context.toolSwitches = std::make_shared<RequestToolSwitches>(m_services.toolSettingsStore);
    context.clock = &clock();
    return std::make_shared<ToolExecutor>(std::make_unique<ToolRegistry>(), std::move(context));
}

void ChatViewModel::updateStreamingMessage(const QUuid &messageId, const QList<MessageContent> &parts)
{
    updateMessageSegments(messageId, parts);
}

void ChatViewModel::updateMessageSegments(const QUuid &messageId, const QList<MessageContent> &parts)
{
    const auto found = std::find_if(m_chatMessages.cbegin(), m_chatMessages.cend(),
                                    [&messageId](const ChatMessage &m) { return m.id == messageId; });
    if (found == m_chatMessages.cend())
        return;
    QList<ChatMessage> messages = m_chatMessages;
    ChatMessage &message = messages[found - m_chatMessages.cbegin()];
    message.content = parts;
    message.isFromUser = false;
    message.timestamp = clock().now();
    message.toolCalls = std::nullopt;
    message.fileContextPayload = std::nullopt;
    setChatMessages(std::move(messages));
    scrollToBottomThrottled();
}

bool ChatViewModel::handleStreamError(const QString &errorText, const QUuid &messageId)
{
    const auto found = std::find_if(m_chatMessages.cbegin(), m_chatMessages.cend(),
                                    [&messageId](const ChatMessage &m) { return m.id == messageId; });
    bool removed = false;
    if (found != m_chatMessages.cend() && found->showsNothing()) {
        // Nothing arrived: the answer leaves no empty message behind (one
        // would be shown waiting for ever, saved, and sent without content).
        QList<ChatMessage> messages = m_chatMessages;
        messages.removeAt(found - m_chatMessages.cbegin());
        setChatMessages(std::move(messages));
        setFailedAnswer(errorText);
        removed = true;
    } else if (found != m_chatMessages.cend() && !found->plainTextContent().trimmed().isEmpty()) {
        // What the answer showed before it failed stays, marked as cut short
        // so it is never taken for a whole answer.
        QList<ChatMessage> messages = m_chatMessages;
        messages[found - m_chatMessages.cbegin()].content.append(MessageContent::text(incompleteAnswerMark(errorText)));
        setChatMessages(std::move(messages));
    }
    setErrorMessage(errorText);
    setShowErrorAlert(true);
    setScrollToBottomTrigger(m_scrollToBottomTrigger + 1);
    setIsSendingMessage(false);
    return removed;
}

QString ChatViewModel::incompleteAnswerMark(const QString &errorText)
{
    return QStringLiteral("⚠️ This answer is incomplete: ") + errorText;
}

const QString &ChatViewModel::loopDetectedText()
{
    static const QString text = QStringLiteral(
        "Tool execution skipped: Loop detected - this tool was already executed with the same arguments.");
    return text;
}

QString ChatViewModel::toolFailureText(const QString &toolName, const QString &errorText)
{
    return QStringLiteral("{\n    \"status\": \"error\",\n    \"tool\": ") + toolResultJsonString(toolName) +
           QStringLiteral(",\n    \"error\": ") + toolResultJsonString(errorText) +
           QStringLiteral(",\n    \"message\": \"The tool execution failed. Please analyze the error and suggest a fix "
                          "or alternative approach.\"\n}");
}

QCoro::Task<QString> ChatViewModel::handleToolCalls(ToolCall call, std::shared_ptr<RequestState> state,
                                                    std::shared_ptr<ToolExecutor> executor, std::stop_token stop)
{
    if (call.function.name == u"create_plan")
        co_return co_await proposePlan(std::move(call), std::move(state), std::move(stop));
    if (call.function.name == u"update_plan_step")
        co_return applyPlanStepUpdate(std::move(call), *state);

    const QString signature = call.function.name + QLatin1Char(':') + call.function.arguments;
    if (state->executedToolSignatures.contains(signature)) {
        state->shouldContinue = false;
        co_return loopDetectedText();
    }
    state->executedToolSignatures.insert(signature);

    auto executing = attempt(executor->execute(call, stop));
    const Attempt<QString> executed = co_await std::move(executing);
    const QString text = executed.value ? *executed.value : toolFailureText(call.function.name, *executed.failure);
    if (executed.failure)
        state->toolFailures.insert(call.id, *executed.failure);
    else if (std::optional<QString> failure = ToolExecutor::failureInResult(call.function.name, text))
        state->toolFailures.insert(call.id, *failure);
    state->executedToolCalls.append(std::move(call));
    state->toolResults.append(text);
    co_return text;
}

// ---- plans --------------------------------------------------------------------------

namespace {

const QString planArgumentsFailureText =
    QStringLiteral(R"({"status": "error", "error": "Failed to parse plan arguments"})");
const QString planStepArgumentsFailureText =
    QStringLiteral(R"({"status": "error", "error": "Failed to parse update_plan_step arguments"})");

void recordPlanToolResult(ChatViewModel::RequestState &state, ToolCall call, const QString &text)
{
    state.executedToolCalls.append(std::move(call));
    state.toolResults.append(text);
}

} // namespace

QString ChatViewModel::planAnswerText(const PlanApprovalResult &answer)
{
    switch (answer.kind) {
    case PlanApprovalResult::Kind::approved:
        return QStringLiteral(R"({"status": "approved", "message": "Plan approved by user. Proceed with execution. )"
                              R"(Use update_plan_step to report progress on each step."})");
    case PlanApprovalResult::Kind::rejected:
        return QStringLiteral(
            R"({"status": "rejected", "message": "Plan rejected by user. Ask what changes they would like."})");
    case PlanApprovalResult::Kind::requestChanges:
        break;
    }
    // The feedback is escaped so the answer stays one JSON object whatever was typed.
    return QStringLiteral(R"({"status": "rejected", "message": )") +
           toolResultJsonString(QStringLiteral("Plan rejected by user. Requested changes: ") + answer.feedback) +
           QLatin1Char('}');
}

QString ChatViewModel::planStepUpdatedText(qint64 stepNumber, const QString &statusText)
{
    return QStringLiteral(R"({"status": "success", "step_number": )") + QString::number(stepNumber) +
           QStringLiteral(R"(, "new_status": )") + toolResultJsonString(statusText) + QLatin1Char('}');
}

QCoro::Task<QString> ChatViewModel::proposePlan(ToolCall call, std::shared_ptr<RequestState> state,
                                                std::stop_token stop)
{
    const QPointer<ChatViewModel> self(this);
    std::optional<Plan> plan;
    try {
        plan = PlanToolResponse::parse(call.function.arguments.toUtf8()).toPlan();
    } catch (const std::exception &) {
    }
    if (!plan) {
        recordPlanToolResult(*state, std::move(call), planArgumentsFailureText);
        co_return planArgumentsFailureText;
    }

    setActivePlan(*plan);
    if (const std::shared_ptr<StreamingResponseHandler> handler = m_services.streamingResponseHandler)
        updateMessageSegments(state->messageId, handler->removeCreatePlanExecution());

    // The plan actions answer through the stored continuation.
    OneShot<PlanApprovalResult> answers;
    setPlanApprovalContinuation([answers](PlanApprovalResult result) mutable { answers.set(std::move(result)); });
    setIsSendingMessage(false);

    std::optional<PlanApprovalResult> answer;
    try {
        answer = co_await answers.wait(stop);
    } catch (const CancelledError &) {
        // A stopped request takes its plan down as rejected, so a late
        // answer on the card resumes nothing.
        if (self && !answers.isDone() && self->m_activePlan && self->m_activePlan->id == plan->id)
            self->rejectActivePlan(*self->m_activePlan, PlanApprovalResult::rejected());
        throw;
    }
    if (!self || stop.stop_requested())
        throw CancelledError();
    setIsSendingMessage(true);
    const QString text = planAnswerText(answer.value_or(PlanApprovalResult::rejected()));
    recordPlanToolResult(*state, std::move(call), text);
    co_return text;
}

QString ChatViewModel::applyPlanStepUpdate(ToolCall call, RequestState &state)
{
    std::optional<UpdatePlanStepResponse> update;
    try {
        update = UpdatePlanStepResponse::parse(call.function.arguments.toUtf8());
    } catch (const std::exception &) {
    }
    const std::optional<PlanStepStatus> status = update ? update->planStepStatus() : std::nullopt;
    if (!status) {
        recordPlanToolResult(state, std::move(call), planStepArgumentsFailureText);
        return planStepArgumentsFailureText;
    }
    updatePlanStepStatus(update->stepNumber, *status);
    if (m_activePlan && m_services.streamingResponseHandler)
        updateMessageSegments(state.messageId, m_services.streamingResponseHandler->currentSegments());
    const QString text = planStepUpdatedText(update->stepNumber, update->status);
    recordPlanToolResult(state, std::move(call), text);
    return text;
}

void ChatViewModel::approvePlan(const Plan &plan)
{
    answerActivePlan(plan, PlanStatus::approved, PlanApprovalResult::approved());
}

void ChatViewModel::rejectPlan(const Plan &plan)
{
    rejectActivePlan(plan, PlanApprovalResult::rejected());
}

void ChatViewModel::requestPlanChanges(const Plan &plan, const QString &feedback)
{
    rejectActivePlan(plan, PlanApprovalResult::requestChanges(feedback));
}

bool ChatViewModel::answerActivePlan(const Plan &plan, PlanStatus status, PlanApprovalResult answer)
{
    if (!m_activePlan || m_activePlan->id != plan.id)
        return false;
    Plan answered = *m_activePlan;
    answered.status = status;
    setActivePlan(answered);
    updatePlanInMessages(answered);
    resumePlanApproval(std::move(answer));
    return true;
}

void ChatViewModel::rejectActivePlan(const Plan &plan, PlanApprovalResult answer)
{
    if (!answerActivePlan(plan, PlanStatus::rejected, std::move(answer)))
        return;
    const QPointer<ChatViewModel> self(this);
    clock().callAfter(std::chrono::milliseconds(2000), [self] {
        if (self && self->m_activePlan && self->m_activePlan->status == PlanStatus::rejected)
            self->setActivePlan(std::nullopt);
    });
}

void ChatViewModel::updatePlanStepStatus(qint64 stepNumber, PlanStepStatus status)
{
    if (!m_activePlan || stepNumber < 1 || stepNumber > m_activePlan->steps.size())
        return;
    Plan plan = *m_activePlan;
    plan.steps[stepNumber - 1].status = status;
    const auto finished = [](const PlanStep &s) {
        return s.status == PlanStepStatus::completed || s.status == PlanStepStatus::skipped;
    };
    const auto started = [](const PlanStep &s) {
        return s.status == PlanStepStatus::inProgress || s.status == PlanStepStatus::completed;
    };
    if (std::all_of(plan.steps.cbegin(), plan.steps.cend(), finished))
        plan.status = PlanStatus::completed;
    else if (std::any_of(plan.steps.cbegin(), plan.steps.cend(), started))
        plan.status = PlanStatus::executing;
    setActivePlan(plan);
    updatePlanInMessages(plan);
}

void ChatViewModel::updatePlanInMessages(const Plan &plan)
{
    for (qsizetype m = 0; m < m_chatMessages.size(); ++m) {
        const QList<MessageContent> &parts = m_chatMessages.at(m).content;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const Plan *shown = parts.at(p).as<Plan>();
            if (!shown || shown->id != plan.id)
                continue;
            // The message keeps its tool calls and file context: only the plan changes.
            QList<ChatMessage> messages = m_chatMessages;
            messages[m].content[p] = MessageContent::plan(plan);
            setChatMessages(std::move(messages));
            return;
        }
    }
}

} // namespace tandro
