// The assistant message of a request: building the request from the
// transcript, starting the answer, showing what streams in, its failure and
// the token figures. The rounds themselves are ChatAgentLoop's.
#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/tools/ToolExecutor.h"
#include "chat/ChatLog.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

MessagePayload unansweredQuestionTurn()
{
    MessagePayload turn;
    turn.role = QStringLiteral("assistant");
    turn.content = MessagePayloadContent::string(QStringLiteral("(No answer to this question.)"));
    return turn;
}

bool answerRequestIsOver(const QPointer<ChatViewModel> &viewModel, const std::stop_token &stop)
{
    return !viewModel || stop.stop_requested();
}

} // namespace

QCoro::Task<void> ChatViewModel::runRequest(std::stop_token stop)
{
    const QPointer<ChatViewModel> self(this);
    chatDebugLine(QStringLiteral("🤖 Selected Model: ") + m_models->selected().id);
    QList<MessagePayload> messages = co_await buildAPIMessages();
    if (answerRequestIsOver(self, stop))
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
        if (!ChatMessage::isSendable(payload))
            continue;
        // A question that got no answer (it failed, was stopped or came back
        // empty) is followed by a short assistant turn, so that turns
        // alternate: servers whose chat templates enforce it refuse two user
        // turns in a row, and would refuse every later question too.
        if (payload.role == u"user" && !messages.isEmpty() && messages.constLast().role == u"user")
            messages.append(unansweredQuestionTurn());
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
    m_streamingSavedSize = 0;
    QList<ChatMessage> transcript = m_chatMessages;
    transcript.append(std::move(assistant));
    setChatMessages(std::move(transcript));
    Q_EMIT scrollToBottomRequested();

    std::shared_ptr<ToolExecutor> executor =
        m_agentLoop->makeToolExecutor(*projectPath, m_agentLoop->buildMCPToolNames());
    co_await m_agentLoop->run(std::move(messages), messageId, std::move(executor), isCommand, stop);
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
    // A streamed answer only grows: told as a change without comparing the
    // whole chat, whose comparison of texts (canonical equivalence,
    // normalising both) made every piece of a 4 MB answer cost its size.
    assignProperty(this, m_chatMessages, std::move(messages), &ChatViewModel::chatMessagesChanged,
                   NotifyRule::everyAssignment);
    scrollToBottomThrottled();
}

bool ChatViewModel::handleStreamError(const QString &errorText, const QUuid &messageId)
{
    const auto found = std::find_if(m_chatMessages.cbegin(), m_chatMessages.cend(),
                                    [&messageId](const ChatMessage &m) { return m.id == messageId; });
    if (found != m_chatMessages.cend()) {
        QList<ChatMessage> messages = m_chatMessages;
        if (found->showsNothing()) {
            // Nothing arrived: the answer leaves no empty message behind (one
            // would be shown waiting for ever, saved, and sent without content).
            messages.removeAt(found - m_chatMessages.cbegin());
        } else {
            // What the answer showed before it failed (text, reasoning, calls
            // that will not run) stays, marked as cut short so it is never
            // taken for a whole answer, and the mark is saved with it.
            messages[found - m_chatMessages.cbegin()].content.append(MessageContent::text(incompleteAnswerMark(errorText)));
        }
        setChatMessages(std::move(messages));
    }
    // Why, with Retry, whether or not anything had arrived.
    setFailedAnswer(errorText);
    setErrorMessage(errorText);
    setShowErrorAlert(true);
    Q_EMIT scrollToBottomRequested();
    setIsSendingMessage(false);
    return true;
}

QString ChatViewModel::incompleteAnswerMark(const QString &errorText)
{
    return ChatMessage::incompleteMark(errorText);
}

// ---- what the agent loop asks of the chat ----

AIService ChatViewModel::requestModel() const
{
    return m_models->selected();
}

bool ChatViewModel::requestThinking() const
{
    return m_thinkingMode;
}

void ChatViewModel::showAnswer(const QUuid &messageId, const QList<MessageContent> &parts)
{
    updateStreamingMessage(messageId, parts);
}

bool ChatViewModel::failAnswer(const QString &errorText, const QUuid &messageId)
{
    return handleStreamError(errorText, messageId);
}

void ChatViewModel::roundFinished()
{
    accountUsage();
}

QCoro::Task<QString> ChatViewModel::answerPlanTool(ToolCall call, std::shared_ptr<RequestState> state,
                                                   std::stop_token stop)
{
    co_return co_await m_plans->answerTool(std::move(call), std::move(state), std::move(stop));
}

QCoro::Task<void> ChatViewModel::mergeQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                                   std::stop_token stop)
{
    return m_changes->processQueuedBlocks(std::move(blocks), messageId, std::move(stop));
}

void ChatViewModel::requestEnded()
{
    setIsSendingMessage(false);
}

} // namespace tandro
