// The slash commands of the chat input: /tests and /docs. A command's request
// holds only the generator's messages, not the conversation.
#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "agent/CommandMessageBuilder.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "chat/ChatLog.h"

#include <QPointer>

namespace tandro {

namespace {

// The generator's messages for a command.
QCoro::Task<QList<MessagePayload>> commandMessages(std::shared_ptr<CommandMessageBuilder> builder, ChatCommand command,
                                                   std::optional<CodeContext> context,
                                                   std::optional<SelectedCodeInfo> selection,
                                                   std::optional<QString> argument)
{
    // Thrown inside a coroutine, the error is kept in the task and surfaces where the task is
    // awaited, so runCommand() receives it through attempt() like any error from the builder.
    if (!builder)
        throw Error(QStringLiteral("Commands are not available"));
    // Whatever is not tests is built as docs, so a further command would need its own branch here.
    if (command == ChatCommand::tests)
        co_return co_await builder->buildTestGenerationMessages(std::move(context), std::move(selection),
                                                                std::move(argument));
    co_return co_await builder->buildDocGenerationMessages(std::move(context), std::move(selection), std::move(argument));
}

} // namespace

// Shows the command as a user message, empties the input and leaves the slow part to runCommand()
// under the agent loop.
void ChatViewModel::handleCommand(ChatCommand command, std::optional<QString> argument)
{
    // An empty argument is reported as none, yet it is passed on to the builder unchanged.
    const bool hasArgument = argument && !argument->isEmpty();
    m_services.analyticsService->chatCommandUsed(command.rawValue(), hasArgument);
    // Copied now because the captured selection is cleared below, before the request uses it.
    std::optional<SelectedCodeInfo> selection = m_capturedCodeSelection;

    ChatMessage message;
    message.id = QUuid::createUuid();
    // The message shows the text as typed, so it is read before setNewMessage() empties the input.
    message.content = {MessageContent::text(m_newMessage)};
    message.isFromUser = true;
    message.timestamp = clock().now();
    QList<ChatMessage> transcript = m_chatMessages;
    transcript.append(std::move(message));
    setChatMessages(std::move(transcript));
    setNewMessage({});
    setCapturedCodeSelection(std::nullopt);

    // Held like any request: Stop ends it, and a later send replaces it.
    endRunningToolRows();
    m_agentLoop->start(
        [this, command, argument, selection](std::stop_token stop) {
            // The captures are copied into runCommand()'s by-value parameters, so the coroutine
            // does not depend on this lambda staying alive.
            return runCommand(command, argument, selection, std::move(stop));
        },
        QStringLiteral("chat command"));
}

QCoro::Task<void> ChatViewModel::runCommand(ChatCommand command, std::optional<QString> argument,
                                            std::optional<SelectedCodeInfo> selection, std::stop_token stop)
{
    // The view model can be destroyed while the builder works; no member may be touched after the
    // await until this pointer is checked.
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<CommandMessageBuilder> builder = m_services.commandMessageBuilder;
    std::optional<CodeContext> context;
    if (m_services.xcodeObserver)
        context = m_services.xcodeObserver->currentContext();

    auto building = attempt(commandMessages(builder, command, std::move(context), std::move(selection), std::move(argument)));
    Attempt<QList<MessagePayload>> built = co_await std::move(building);
    // A stopped command ends without an answer or an error message, even if building failed.
    if (!self || stop.stop_requested())
        co_return;
    const std::optional<QString> &failure = built.failure;
    // The value is dereferenced only on this branch, where there is no failure.
    if (!failure) {
        co_await getAIResponse(std::move(*built.value), true, std::move(stop));
        co_return;
    }
    ChatMessage answer;
    answer.id = QUuid::createUuid();
    answer.content = {MessageContent::text(QStringLiteral("❌ Failed to execute command: ") + *failure)};
    answer.isFromUser = false;
    answer.timestamp = clock().now();
    QList<ChatMessage> transcript = m_chatMessages;
    transcript.append(std::move(answer));
    setChatMessages(std::move(transcript));
    Q_EMIT scrollToBottomRequested();
    // When this switches the flag off, the constructor's isSendingMessageChanged handler saves the
    // conversation, so the failure answer must already be in the transcript.
    setIsSendingMessage(false);
    chatDebugLine(QStringLiteral("❌ Command execution failed: ") + *failure);
}

} // namespace tandro
