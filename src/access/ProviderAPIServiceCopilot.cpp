// The Copilot route of a chat request: its conversation reports turned into stream events.
#include "access/Logging.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "access/ProviderAPIServiceShared.h"
#include "base/Log.h"
#include "wire/StreamEvents.h"

namespace tandro {

// Serves a chat request through Copilot and turns what the conversation reports into the stream
// events the caller reads. The producer prepares the service in a fixed order (workspace root,
// start, sign-in check, tool callback, tool registration), then opens a conversation from the last
// user message and the persona. Each report read from it goes through the mapping function, and
// the resulting events are pushed to the caller's writer. A failing conversation surfaces as an
// httpError with status 0, while a cancellation passes through unchanged.
QList<StreamChunk> ProviderAPIService::copilotEvents(const CopilotChatChunk &chunk, const QString &model)
{
    // The whole answer is one text block, so block events use index 0. A begin, two content
    // reports and an end give messageStart, textBlockStart, two textDelta, blockStop, messageDelta
    // and messageStop.
    switch (chunk.type) {
    case CopilotChatChunk::Type::begin: {
        StreamChunk::MessageInfo info;
        info.id = chunk.conversationId;
        info.type = QStringLiteral("message");
        info.role = QStringLiteral("assistant");
        info.model = model;
        info.usage.output_tokens = 0;
        return {streamevent::messageStart(std::move(info)), streamevent::textBlockStart(0)};
    }
    case CopilotChatChunk::Type::content:
        // A content report without text yields no event instead of an empty delta.
        if (chunk.content)
            return {streamevent::textDelta(0, *chunk.content)};
        return {};
    case CopilotChatChunk::Type::end:
        return {streamevent::blockStop(0), streamevent::messageDelta(QStringLiteral("end_turn")),
                streamevent::messageStop()};
    case CopilotChatChunk::Type::toolCall:
        // Copilot runs its tools itself, through the tool callback.
        return {};
    }
    return {};
}

namespace providerroutes {

QCoro::Task<void> streamCopilot(std::shared_ptr<Shared> shared, QString model, QList<MessagePayload> messages,
                                std::optional<QList<ToolDefinition>> tools, CopilotToolInvocation onToolInvocation,
                                ChannelWriter<StreamChunk> continuation)
{
    const std::shared_ptr<CopilotServiceProtocol> copilot = shared->copilotService;
    if (!copilot)
        throw ProviderAPIError::unsupportedProvider(QStringLiteral("copilot"));

    // Both the observer and the project path are optional; when either is absent the workspace
    // root is not touched.
    if (shared->xcodeObserver) {
        const std::optional<CodeContext> context = shared->xcodeObserver->currentContext();
        if (context && context->projectPath)
            co_await copilot->setWorkspaceRoot(*context->projectPath);
    }

    if (!copilot->isConnected())
        co_await copilot->start();

    // Read only once the service is connected, and before any tool or message is handed over.
    if (!copilot->authStatus().isAuthenticated()) {
        throw ProviderAPIError::authenticationRequired(
            QStringLiteral("GitHub Copilot requires authentication. Please sign in via Settings."));
    }

    if (onToolInvocation)
        copilot->setOnToolInvocation(std::move(onToolInvocation));

    if (tools && !tools->isEmpty()) {
        try {
            co_await copilot->registerTools(std::move(*tools));
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            // The conversation goes on without the tools, and the user hears
            // why the model cannot call any.
            const QString reason = errorMessage(e);
            logLine(lcAccess(), QStringLiteral("❌"), QStringLiteral("COPILOT"),
                    QStringLiteral("Copilot refused the tool registration: ") + reason);
            if (shared->warn)
                shared->warn(QStringLiteral("Copilot tools unavailable"),
                             QStringLiteral("Copilot refused this request's tools, so the model cannot call any: ")
                                 + reason);
        }
    }

    QString userText;
    // Searches backwards and stops at the newest user message, even if it has no text. For user A,
    // assistant B, user C, only C is sent.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == u"user") {
            if (it->content)
                userText = it->content->textContent().value_or(QString());
            break;
        }
    }

    Channel<CopilotChatChunk> conversation =
        copilot->createConversation(std::move(userText), model, shared->byokSystemPrompt);
    try {
        // The reader leaving ends the wait at once; dropping the conversation
        // then stops it.
        const std::stop_token readerGone = continuation.stopToken();
        // An empty result from next() is the normal end and lets the producer return. One report
        // can map to no, one or several events, hence the inner loop.
        while (std::optional<CopilotChatChunk> chunk = co_await conversation.next(readerGone)) {
            for (StreamChunk &event : ProviderAPIService::copilotEvents(*chunk, model))
                continuation.push(std::move(event));
        }
    } catch (const CancelledError &) {
        // Handlers are tried in order, so a reader that left is not reported as a failed
        // conversation by the one below.
        throw;
    } catch (const std::exception &e) {
        throw ProviderAPIError::httpError(0, errorMessage(e));
    }
}

} // namespace providerroutes

} // namespace tandro
