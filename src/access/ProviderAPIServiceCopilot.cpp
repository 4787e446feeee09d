#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "access/ProviderAPIServiceShared.h"

namespace tandro {

QList<StreamChunk> ProviderAPIService::copilotEvents(const CopilotChatChunk &chunk, const QString &model)
{
    QList<StreamChunk> events;
    switch (chunk.type) {
    case CopilotChatChunk::Type::begin: {
        StreamChunk start;
        start.type = QStringLiteral("message_start");
        StreamChunk::MessageInfo info;
        info.id = chunk.conversationId;
        info.type = QStringLiteral("message");
        info.role = QStringLiteral("assistant");
        info.model = model;
        info.usage.output_tokens = 0;
        start.message = info;
        events.append(start);

        StreamChunk block;
        block.type = QStringLiteral("content_block_start");
        block.index = 0;
        StreamChunk::ContentBlock content;
        content.type = QStringLiteral("text");
        block.content_block = content;
        events.append(block);
        break;
    }
    case CopilotChatChunk::Type::content:
        if (chunk.content) {
            StreamChunk delta;
            delta.type = QStringLiteral("content_block_delta");
            delta.index = 0;
            StreamChunk::Delta text;
            text.type = QStringLiteral("text_delta");
            text.text = *chunk.content;
            delta.delta = text;
            events.append(delta);
        }
        break;
    case CopilotChatChunk::Type::end: {
        StreamChunk stop;
        stop.type = QStringLiteral("content_block_stop");
        stop.index = 0;
        events.append(stop);

        StreamChunk message;
        message.type = QStringLiteral("message_delta");
        StreamChunk::Delta reason;
        reason.stop_reason = QStringLiteral("end_turn");
        message.delta = reason;
        events.append(message);

        StreamChunk end;
        end.type = QStringLiteral("message_stop");
        events.append(end);
        break;
    }
    case CopilotChatChunk::Type::toolCall:
        // Copilot runs its tools itself, through the tool callback.
        break;
    }
    return events;
}

namespace providerroutes {

QCoro::Task<void> streamCopilot(std::shared_ptr<Shared> shared, QString model, QList<MessagePayload> messages,
                                std::optional<QList<ToolDefinition>> tools, CopilotToolInvocation onToolInvocation,
                                ChannelWriter<StreamChunk> continuation)
{
    const std::shared_ptr<CopilotServiceProtocol> copilot = shared->copilotService;
    if (!copilot)
        throw ProviderAPIError::unsupportedProvider(QStringLiteral("copilot"));

    if (shared->xcodeObserver) {
        const std::optional<CodeContext> context = shared->xcodeObserver->currentContext();
        if (context && context->projectPath)
            co_await copilot->setWorkspaceRoot(*context->projectPath);
    }

    if (!copilot->isConnected())
        co_await copilot->start();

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
        } catch (const std::exception &) {
            // The conversation goes on without the tools announced.
        }
    }

    QString userText;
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
        while (std::optional<CopilotChatChunk> chunk = co_await conversation.next()) {
            if (continuation.isConsumerGone())
                co_return;
            for (StreamChunk &event : ProviderAPIService::copilotEvents(*chunk, model))
                continuation.push(std::move(event));
        }
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        throw ProviderAPIError::httpError(0, errorMessage(e));
    }
}

} // namespace providerroutes

} // namespace tandro
