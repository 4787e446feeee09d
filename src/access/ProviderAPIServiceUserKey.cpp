#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "access/ProviderAPIServiceShared.h"

namespace tandro {

namespace {

StreamChunk textDelta(const QString &text)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("content_block_delta");
    chunk.index = 0;
    StreamChunk::Delta delta;
    delta.type = QStringLiteral("text_delta");
    delta.text = text;
    chunk.delta = delta;
    return chunk;
}

StreamChunk toolUseStart(qint64 index, const QString &id, const QString &name)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("content_block_start");
    chunk.index = index;
    StreamChunk::ContentBlock block;
    block.type = QStringLiteral("tool_use");
    block.id = id;
    block.name = name;
    chunk.content_block = block;
    return chunk;
}

StreamChunk inputJsonDelta(qint64 index, const QString &partialJson)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("content_block_delta");
    chunk.index = index;
    StreamChunk::Delta delta;
    delta.type = QStringLiteral("input_json_delta");
    delta.partial_json = partialJson;
    chunk.delta = delta;
    return chunk;
}

StreamChunk blockStop(qint64 index)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("content_block_stop");
    chunk.index = index;
    return chunk;
}

StreamChunk messageDelta(const QString &stopReason)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("message_delta");
    StreamChunk::Delta delta;
    delta.stop_reason = stopReason;
    chunk.delta = delta;
    return chunk;
}

StreamChunk messageStop()
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("message_stop");
    return chunk;
}

QString textOf(const std::optional<MessagePayloadContent> &content)
{
    if (!content)
        return {};
    return content->textContent().value_or(QString());
}

// The persona goes in front of the system message (or becomes one).
QList<MessagePayload> withPersona(QList<MessagePayload> messages, const QString &systemPrompt)
{
    if (messages.isEmpty() || messages.first().role != u"system") {
        MessagePayload persona;
        persona.role = QStringLiteral("system");
        persona.content = MessagePayloadContent::string(systemPrompt);
        messages.prepend(persona);
        return messages;
    }
    MessagePayload &first = messages.first();
    if (!first.content)
        return messages;
    if (const std::optional<QString> text = first.content->textContent())
        first.content = MessagePayloadContent::string(systemPrompt + QStringLiteral("\n\n") + *text);
    return messages;
}

openai::ChatQueryMessage convertMessage(const MessagePayload &message)
{
    const QString text = textOf(message.content);
    openai::ChatQueryMessage converted;
    if (message.role == u"system" || message.role == u"user") {
        converted.role = message.role;
        converted.content = text;
    } else if (message.role == u"assistant") {
        converted.role = message.role;
        if (!text.isEmpty())
            converted.content = text;
        if (message.tool_calls && !message.tool_calls->isEmpty()) {
            QList<ToolCall> calls;
            for (const ToolCall &call : *message.tool_calls) {
                ToolCall sent;
                sent.id = call.id;
                sent.function = call.function;
                calls.append(sent);
            }
            converted.toolCalls = calls;
        }
    } else if (message.role == u"tool") {
        converted.role = message.role;
        converted.content = text;
        converted.toolCallId = message.tool_call_id.value_or(QString());
    } else {
        converted.role = QStringLiteral("user");
        converted.content = text;
    }
    return converted;
}

QJsonObject ownParameters(const ToolDefinition &tool)
{
    return tool.toJson().value(QStringLiteral("function")).toObject().value(QStringLiteral("parameters")).toObject();
}

} // namespace

// ---- the event mapping --------------------------------------------------------

QString UserKeyStreamMapper::stopReason(const QString &finishReason)
{
    if (finishReason == u"stop")
        return QStringLiteral("end_turn");
    if (finishReason == u"length")
        return QStringLiteral("max_tokens");
    if (finishReason == u"tool_calls" || finishReason == u"function_call")
        return QStringLiteral("tool_use");
    if (finishReason == u"content_filter")
        return QStringLiteral("content_filter");
    if (finishReason == u"error")
        return QStringLiteral("error");
    return finishReason;
}

QList<StreamChunk> UserKeyStreamMapper::map(const openai::ChatStreamResult &result)
{
    QList<StreamChunk> events;
    if (result.choices.isEmpty())
        return events;
    const openai::ChatStreamChoice &choice = result.choices.first();

    if (choice.delta.content)
        events.append(textDelta(*choice.delta.content));

    for (const openai::ToolCallFragment &fragment : choice.delta.toolCalls.value_or(QList<openai::ToolCallFragment>())) {
        if (!fragment.index || !fragment.function)
            continue;
        const qint64 index = *fragment.index;
        if (fragment.id && fragment.function->name) {
            // A new call completes the one before it; the stream handler keeps
            // one open call at a time.
            if (m_openIndex && *m_openIndex != index) {
                events.append(blockStop(*m_openIndex));
                m_closed.insert(*m_openIndex);
            }
            m_toolCalls.insert(index, Entry{*fragment.id, *fragment.function->name, QString()});
            m_closed.remove(index);
            m_openIndex = index;
            events.append(toolUseStart(index, *fragment.id, *fragment.function->name));
        }
        const QString arguments = fragment.function->arguments.value_or(QString());
        // Arguments of a call already completed would land in another one.
        if (!arguments.isEmpty() && m_toolCalls.contains(index) && !m_closed.contains(index)) {
            m_toolCalls[index].arguments += arguments;
            events.append(inputJsonDelta(index, arguments));
        }
    }

    if (choice.finishReason) {
        if (m_openIndex) {
            events.append(blockStop(*m_openIndex));
            m_closed.insert(*m_openIndex);
            m_openIndex.reset();
        }
        events.append(messageDelta(stopReason(*choice.finishReason)));
    }
    return events;
}

QList<StreamChunk> UserKeyStreamMapper::finish()
{
    return {messageStop()};
}

// ---- the request ---------------------------------------------------------------

QString ProviderAPIService::providerModelName(BYOKProviderType type, const QString &model)
{
    switch (type) {
    case BYOKProviderType::openAI:
    case BYOKProviderType::anthropic:
    case BYOKProviderType::gemini: {
        const qsizetype slash = model.indexOf(u'/');
        return slash < 0 ? model : model.mid(slash + 1);
    }
    case BYOKProviderType::openRouter:
    case BYOKProviderType::local:
        break;
    }
    return model;
}

openai::ChatQuery ProviderAPIService::buildChatQuery(const BYOKConfiguration &configuration, const QString &model,
                                                     const QList<MessagePayload> &messages,
                                                     const std::optional<QList<ToolDefinition>> &tools,
                                                     const QString &systemPrompt, const ToolSchemaMaker &toolSchema)
{
    openai::ChatQuery query;
    query.model = providerModelName(configuration.providerType, model);
    for (const MessagePayload &message : withPersona(messages, systemPrompt))
        query.messages.append(convertMessage(message));
    if (tools && !tools->isEmpty()) {
        QList<openai::ChatQueryTool> sent;
        for (const ToolDefinition &tool : *tools) {
            sent.append({tool.function.name, tool.function.description,
                         toolSchema ? toolSchema(tool) : ownParameters(tool)});
        }
        query.tools = sent;
        query.toolChoice = QStringLiteral("auto");
    }
    return query;
}

// ---- the producer ----------------------------------------------------------------

namespace providerroutes {

QCoro::Task<void> streamOpenAICompatible(std::shared_ptr<Shared> shared, BYOKConfiguration configuration,
                                         QString model, QList<MessagePayload> messages,
                                         std::optional<QList<ToolDefinition>> tools,
                                         ChannelWriter<StreamChunk> continuation)
{
    // An address the client refuses fails here, before anything is sent.
    const std::shared_ptr<openai::OpenAICompatibleClient> client =
        OpenAIClientFactory::makeClient(configuration, shared->session);
    openai::ChatQuery query = ProviderAPIService::buildChatQuery(configuration, model, messages, tools,
                                                                 shared->byokSystemPrompt, shared->toolSchema);
    Channel<openai::ChatStreamResult> results = client->chatsStream(std::move(query));

    UserKeyStreamMapper mapper;
    try {
        while (std::optional<openai::ChatStreamResult> result = co_await results.next()) {
            if (continuation.isConsumerGone())
                co_return; // dropping the results aborts the request
            for (StreamChunk &event : mapper.map(*result))
                continuation.push(std::move(event));
        }
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        throw ProviderAPIError::httpError(0, errorMessage(e));
    }
    for (StreamChunk &event : mapper.finish())
        continuation.push(std::move(event));
}

} // namespace providerroutes

} // namespace tandro
