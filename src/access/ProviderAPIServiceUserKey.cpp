// The user-key route of a chat request: messages converted, the persona in front, the query streamed.
#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "access/ProviderAPIServiceShared.h"

namespace tandro {

namespace {

// Serves a chat request through a provider reached with the user's own key. The producer makes a
// client for the configuration, builds one query from the conversation and forwards the client's
// events to the caller's writer as they arrive. Building the query puts the persona in front,
// converts each message to plain text plus its tool fields, and attaches the tools with their
// schemas. The helpers keep no state; what outlives a single call sits in the shared struct that
// the producer holds.
QString textOf(const std::optional<MessagePayloadContent> &content)
{
    if (!content)
        return {};
    return content->textContent().value_or(QString());
}

// The persona goes in front of the system message (or becomes one).
QList<MessagePayload> withPersona(QList<MessagePayload> messages, const QString &systemPrompt)
{
    // The list is this function's own copy, so the caller's history stays as it was. Only the
    // first message counts as the system message: [user] becomes [system, user].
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
    // Persona P and system text S become a single message: P, an empty line, then S.
    if (const std::optional<QString> text = first.content->textContent())
        first.content = MessagePayloadContent::string(systemPrompt + QStringLiteral("\n\n") + *text);
    return messages;
}

// Each role fills only the fields it needs. A role other than system, user, assistant or tool is
// sent as user, so its text still reaches the provider.
openai::ChatQueryMessage convertMessage(const MessagePayload &message)
{
    const QString text = textOf(message.content);
    openai::ChatQueryMessage converted;
    if (message.role == u"system" || message.role == u"user") {
        converted.role = message.role;
        converted.content = text;
    } else if (message.role == u"assistant") {
        converted.role = message.role;
        // An assistant turn may consist of tool calls alone; its content then stays unset instead
        // of becoming an empty string.
        if (!text.isEmpty())
            converted.content = text;
        if (message.tool_calls && !message.tool_calls->isEmpty()) {
            QList<ToolCall> calls;
            // Only the id and the function are carried over; anything else a stored call holds is
            // left behind.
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
        // Links the result to the call it answers; a missing id becomes an empty string.
        converted.toolCallId = message.tool_call_id.value_or(QString());
    } else {
        converted.role = QStringLiteral("user");
        converted.content = text;
    }
    return converted;
}

// Reads the parameters out of the tool's JSON form. A key missing at either level gives an empty
// object, not an error, because Qt turns an undefined value into one.
QJsonObject ownParameters(const ToolDefinition &tool)
{
    return tool.toJson().value(QStringLiteral("function")).toObject().value(QStringLiteral("parameters")).toObject();
}

} // namespace

// ---- the request ---------------------------------------------------------------

QString ProviderAPIService::providerModelName(BYOKProviderType type, const QString &model)
{
    switch (type) {
    case BYOKProviderType::openAI:
    case BYOKProviderType::anthropic:
    case BYOKProviderType::gemini: {
        // Cuts at the first slash only: "openai/gpt-4o" has it at index 6 and gives "gpt-4o",
        // while "a/b/c" gives "b/c". Without a slash indexOf returns -1 and the name is kept
        // whole.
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
    // A missing list and an empty one are treated alike: tools and toolChoice both stay unset, so
    // a tool choice is never set without tools.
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

// The coroutine frame owns its parameters. Holding shared keeps the session, persona and schema
// maker alive across each suspension, even if the service is destroyed meanwhile.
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
    Channel<StreamChunk> results = client->chatsStream(std::move(query));

    // The reader leaving ends the wait at once; dropping the results then
    // aborts the request.
    const std::stop_token readerGone = continuation.stopToken();
    try {
        // The client already yields StreamChunk, so events are moved on unchanged. An empty result
        // ends the loop and the producer returns.
        while (std::optional<StreamChunk> event = co_await results.next(readerGone))
            continuation.push(std::move(*event));
    } catch (const CancelledError &) {
        // Must come before the general handler, which would turn a cancellation into an httpError.
        throw;
    } catch (const openai::OpenAIClientError &e) {
        // The provider's status, when it answered with one, and its own words.
        throw ProviderAPIError::httpError(e.statusCode(), e.message());
    } catch (const std::exception &e) {
        // Errors of other types carry no HTTP status, so 0 stands in for it.
        throw ProviderAPIError::httpError(0, errorMessage(e));
    }
}

} // namespace providerroutes

} // namespace tandro
