#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "access/ProviderAPIServiceShared.h"
#include "wire/StreamEvents.h"

#include <QUuid>

#include <algorithm>

namespace tandro {

namespace {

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

Error unnamedCallError(qint64 index)
{
    return Error(QStringLiteral("The provider sent arguments for tool call %1 without naming the call").arg(index));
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

qint64 UserKeyStreamMapper::fragmentIndex(const openai::ToolCallFragment &fragment)
{
    if (fragment.index)
        return *fragment.index;
    if (fragment.id && !fragment.id->isEmpty()) {
        if (const auto known = m_indexOfId.constFind(*fragment.id); known != m_indexOfId.cend())
            return *known;
        const qint64 own = m_nextOwnIndex++;
        m_indexOfId.insert(*fragment.id, own);
        return own;
    }
    return m_lastIndex.value_or(0);
}

void UserKeyStreamMapper::closeThinking(QList<StreamChunk> &events)
{
    if (!m_thinkingOpen)
        return;
    events.append(streamevent::blockStop(0));
    m_thinkingOpen = false;
}

QList<StreamChunk> UserKeyStreamMapper::map(const openai::ChatStreamResult &result)
{
    QList<StreamChunk> events;
    // A request for several choices streams each with its index: the answer is choice 0.
    const auto first = std::find_if(result.choices.cbegin(), result.choices.cend(),
                                    [](const openai::ChatStreamChoice &choice) { return choice.index == 0; });
    if (first == result.choices.cend())
        return events;
    const openai::ChatStreamChoice &choice = *first;

    if (choice.delta.reasoning && !choice.delta.reasoning->isEmpty()) {
        if (!m_thinkingOpen) {
            events.append(streamevent::thinkingBlockStart(0));
            m_thinkingOpen = true;
        }
        events.append(streamevent::thinkingDelta(0, *choice.delta.reasoning));
    }
    if (choice.delta.content) {
        // Servers that think send empty content beside the reasoning: only
        // text ends the reasoning block.
        if (!choice.delta.content->isEmpty())
            closeThinking(events);
        events.append(streamevent::textDelta(0, *choice.delta.content));
    }
    // A refusal is the model's answer to show.
    if (choice.delta.refusal && !choice.delta.refusal->isEmpty()) {
        closeThinking(events);
        events.append(streamevent::textDelta(0, *choice.delta.refusal));
    }

    for (const openai::ToolCallFragment &fragment : choice.delta.toolCalls.value_or(QList<openai::ToolCallFragment>())) {
        if (!fragment.function)
            continue;
        closeThinking(events);
        const qint64 index = fragmentIndex(fragment);
        m_lastIndex = index;
        // Some servers repeat the call's id and name with every piece, or send
        // them empty after the first: either continues the open call.
        const auto open = m_toolCalls.constFind(index);
        const bool continuesOpenCall =
            open != m_toolCalls.cend() && !open->emitted && fragment.id &&
            (*fragment.id == open->id || (fragment.id->isEmpty() && fragment.function->name.value_or(QString()).isEmpty()));
        if (fragment.id && fragment.function->name && !continuesOpenCall) {
            // A new call on an index restarts it: the call it replaces is
            // shown, but never completed, so it never runs.
            if (const auto earlier = m_toolCalls.constFind(index); earlier != m_toolCalls.cend() && !earlier->emitted)
                emitCall(index, false, events);
            // Arguments that came before the name open the call's arguments.
            m_toolCalls.insert(index, Entry{*fragment.id, *fragment.function->name, m_unnamedFragments.take(index),
                                            false});
        }
        const QString arguments = fragment.function->arguments.value_or(QString());
        if (arguments.isEmpty())
            continue;
        const auto entry = m_toolCalls.find(index);
        if (entry == m_toolCalls.end()) {
            // Some providers send argument fragments before the one naming the
            // call: they are kept, in order, until the name arrives.
            m_unnamedFragments[index].append(arguments);
            continue;
        }
        if (entry->emitted) {
            throw Error(QStringLiteral("The provider sent more arguments for tool call %1 after it was complete")
                            .arg(entry->id));
        }
        entry->fragments.append(arguments);
    }

    if (choice.finishReason) {
        closeThinking(events);
        // Arguments of a call that was never named cannot run anywhere.
        if (!m_unnamedFragments.isEmpty())
            throw unnamedCallError(m_unnamedFragments.firstKey());
        // Fragments of any call may arrive until here, in any order of
        // indexes: only now is every call complete.
        for (auto it = m_toolCalls.cbegin(); it != m_toolCalls.cend(); ++it) {
            if (!it->emitted)
                emitCall(it.key(), true, events);
        }
        events.append(streamevent::messageDelta(stopReason(*choice.finishReason)));
    }
    return events;
}

QList<StreamChunk> UserKeyStreamMapper::finish()
{
    // Calls of an answer cut before its finish reason are shown, not completed.
    QList<StreamChunk> events;
    closeThinking(events);
    for (auto it = m_toolCalls.cbegin(); it != m_toolCalls.cend(); ++it) {
        if (!it->emitted)
            emitCall(it.key(), false, events);
    }
    events.append(streamevent::messageStop());
    return events;
}

void UserKeyStreamMapper::emitCall(qint64 index, bool complete, QList<StreamChunk> &events)
{
    Entry &entry = m_toolCalls[index];
    if (entry.id.isEmpty() || m_emittedIds.contains(entry.id))
        entry.id = QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    m_emittedIds.insert(entry.id);
    events.append(streamevent::toolUseStart(index, entry.id, entry.name));
    for (const QString &fragment : std::as_const(entry.fragments))
        events.append(streamevent::inputJsonDelta(index, fragment));
    if (complete)
        events.append(streamevent::blockStop(index));
    entry.emitted = true;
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
    // The reader leaving ends the wait at once; dropping the results then
    // aborts the request.
    const std::stop_token readerGone = continuation.stopToken();
    try {
        while (std::optional<openai::ChatStreamResult> result = co_await results.next(readerGone)) {
            for (StreamChunk &event : mapper.map(*result))
                continuation.push(std::move(event));
        }
    } catch (const CancelledError &) {
        throw;
    } catch (const openai::OpenAIClientError &e) {
        // The provider's status, when it answered with one, and its own words.
        throw ProviderAPIError::httpError(e.statusCode(), e.message());
    } catch (const std::exception &e) {
        throw ProviderAPIError::httpError(0, errorMessage(e));
    }
    for (StreamChunk &event : mapper.finish())
        continuation.push(std::move(event));
}

} // namespace providerroutes

} // namespace tandro
