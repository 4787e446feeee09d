// Registering the agent's tools with the server and running an invocation for the request it names.
#include "copilot/CopilotToolInvoker.h"

#include "base/Error.h"
#include "copilot/CopilotConversations.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotResults.h"

namespace tandro {

CopilotToolInvoker::CopilotToolInvoker(CopilotLSPClient &client, CopilotConversations &conversations, QObject *parent)
    : QObject(parent), m_client(client), m_conversations(conversations)
{
}

// Conversations that are already open keep the callback stored in their own state, which is the
// one toolInvocationFor() returns. The signal is emitted on every call, without comparing the old
// and new handler.
void CopilotToolInvoker::setOnToolInvocation(CopilotToolInvocation handler)
{
    m_onToolInvocation = std::move(handler);
    Q_EMIT onToolInvocationChanged();
}

// Translates the agent's definition into the server's record. Missing optional parts become empty
// values: no required list gives an empty list, and a property without a description gets an empty
// string.
CopilotToolInformation CopilotToolInvoker::toolInformation(const ToolDefinition &tool)
{
    CopilotToolInformation info;
    info.name = tool.function.name;
    info.description = tool.function.description;
    info.inputSchema.type = tool.function.parameters.type;
    info.inputSchema.required = tool.function.parameters.required.value_or(QStringList());
    const auto properties = tool.function.parameters.properties.value_or(QMap<QString, ToolDefinition::ParameterProperty>());
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        CopilotToolProperty property;
        property.type = it->type;
        property.description = it->description.value_or(QString());
        if (it->items)
            property.items = it->items->toJson();
        property.enumValues = it->enumValues;
        // Nested members become one JSON object keyed by member name, and each member's toJson()
        // supplies whatever lies below it.
        if (it->properties) {
            QJsonObject members;
            for (auto member = it->properties->cbegin(); member != it->properties->cend(); ++member)
                members.insert(member.key(), member->toJson());
            property.properties = members;
        }
        property.required = it->required;
        property.defaultValue = it->defaultValue;
        info.inputSchema.properties.insert(it.key(), property);
    }
    return info;
}

// Sends the whole list in one request and keeps the names that remain usable. The set is replaced,
// not extended, so tools from an earlier registration do not carry over.
QCoro::Task<QList<CopilotRegisteredTool>> CopilotToolInvoker::registerTools(QList<ToolDefinition> tools)
{
    RegisterToolsParams params;
    QSet<QString> names;
    for (const ToolDefinition &tool : tools) {
        params.tools.append(toolInformation(tool));
        names.insert(tool.function.name);
    }
    // Until the server accepts this request's tools, none are offered.
    m_registeredTools.clear();
    // If the request or the decoding throws, the set stays empty and the exception reaches the
    // caller.
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("conversation/registerTools"), params.toJson());
    QList<CopilotRegisteredTool> registered =
        copilotresult::decode<QList<CopilotRegisteredTool>>(result, &copilotRegisteredToolsFromJson);
    // Only names the answer lists with a status other than enabled are removed. If a and b were
    // sent and b comes back with another status, {a} remains; a name the answer leaves out is
    // kept.
    for (const CopilotRegisteredTool &tool : registered) {
        if (tool.status != u"enabled")
            names.remove(tool.displayName);
    }
    m_registeredTools = names;
    co_return registered;
}

// Invocations arrive by two roads: a direct handler that returns the result or throws, and a
// stream whose requests are answered through sendToolResult(). Both wait for earlier progress and
// then decide with toolInvocationFor().
void CopilotToolInvoker::start()
{
    const QPointer<CopilotToolInvoker> self(this);
    m_client.setOnToolInvocationRequest(
        [self](QString toolName, QJsonObject arguments, CopilotLSPClient::ToolInvocationOrigin origin) {
            return handleDirect(self, std::move(toolName), std::move(arguments), std::move(origin));
        });
    m_loopTask.start([self](std::stop_token stop) { return runLoop(self, std::move(stop)); },
                     QStringLiteral("Copilot tool invocations"));
}

// Returns either a callback that can be called or the text of the refusal. The state found by the
// ids must also list the tool: a call naming an open turn that registered only a is refused for b.
std::variant<CopilotToolInvocation, QString>
CopilotToolInvoker::toolInvocationFor(const QString &toolName, const CopilotLSPClient::ToolInvocationOrigin &origin) const
{
    const auto notRegistered = [&toolName] {
        return CopilotServiceError::conversationFailed(
                   QStringLiteral("Tool '%1' is not registered for this request").arg(toolName))
            .message();
    };
    // Both ids must name an open request: a late call of a dropped turn, or
    // one carrying another turn's id, never reaches the handler of the
    // request that is open now.
    const CopilotConversationState *asking = origin.conversationId && origin.turnId
                                                 ? m_conversations.find(*origin.conversationId, *origin.turnId)
                                                 : nullptr;
    // An ended turn, or one that never registered the tool.
    if (!asking || !asking->tools.contains(toolName))
        return notRegistered();
    // Tested after the registration, so an unregistered tool gets that refusal even when no
    // callback is set. It also ensures that callers never receive an empty callback.
    if (!asking->onToolInvocation)
        return CopilotServiceError::conversationFailed(QStringLiteral("Tool invocation not configured")).message();
    // Returned as a copy, so the caller can go on running it after the conversation state has
    // gone.
    return asking->onToolInvocation;
}

// The direct road: refusals and the callback's own errors leave as exceptions, and the result is
// the returned text.
QCoro::Task<QString> CopilotToolInvoker::handleDirect(QPointer<CopilotToolInvoker> self, QString toolName,
                                                      QJsonObject arguments, CopilotLSPClient::ToolInvocationOrigin origin)
{
    if (!self)
        throw CopilotServiceError::notConnected();
    // Decided once the progress read before it (its turn's begin report) has
    // been taken in.
    const QPointer<CopilotConversations> conversations(&self->m_conversations);
    co_await CopilotConversations::progressCaughtUp(conversations, origin.progressBefore);
    // The object may have been destroyed during the wait, and the lookup below needs its members.
    if (!self)
        throw CopilotServiceError::notConnected();
    const std::variant<CopilotToolInvocation, QString> found = self->toolInvocationFor(toolName, origin);
    if (const QString *refusal = std::get_if<QString>(&found))
        throw Error(*refusal);
    // Held in this coroutine's frame, so the callable lives until the awaited call has finished.
    const CopilotToolInvocation handler = std::get<CopilotToolInvocation>(found);
    const QString result = co_await handler(toolName, arguments);
    co_return result;
}

// Handles the stream strictly one request at a time: a second invocation waits in the channel
// until the first has been answered. The loop ends when next() yields nothing.
QCoro::Task<void> CopilotToolInvoker::runLoop(QPointer<CopilotToolInvoker> self, std::stop_token stop)
{
    if (!self)
        co_return;
    Channel<CopilotLSPClient::ToolInvocationRequest> requests = self->m_client.takeToolInvocationStream();
    while (std::optional<CopilotLSPClient::ToolInvocationRequest> request = co_await requests.next(stop)) {
        if (!self)
            co_return;
        co_await handleRequest(self, std::move(*request));
    }
}

// The streamed road: a refusal or a callback's error becomes the failure text of a reply and does
// not leave as an exception, so one failing tool does not end runLoop().
QCoro::Task<void> CopilotToolInvoker::handleRequest(QPointer<CopilotToolInvoker> self,
                                                    CopilotLSPClient::ToolInvocationRequest request)
{
    if (!self)
        co_return; // the request's reply answers with an error when it is dropped
    const QPointer<CopilotConversations> conversations(&self->m_conversations);
    co_await CopilotConversations::progressCaughtUp(conversations, request.origin.progressBefore);
    if (!self)
        co_return;
    // Taken while self is known to be alive. The callback may outlast this object, but the client
    // outlives it, so the reply can still be sent without touching self.
    CopilotLSPClient &client = self->m_client;
    const std::variant<CopilotToolInvocation, QString> found = self->toolInvocationFor(request.toolName, request.origin);
    if (const QString *refusal = std::get_if<QString>(&found)) {
        // The streamed road answers with the bare text.
        const QString text = self->m_onToolInvocation ? *refusal : QStringLiteral("Tool invocation not configured");
        co_await client.sendToolResult(std::move(request), std::nullopt, text);
        co_return;
    }
    const CopilotToolInvocation handler = std::get<CopilotToolInvocation>(found);
    // The outcome is stored first because co_await is not allowed inside a catch handler. Either
    // result or failure is filled, and one reply below serves both cases.
    std::optional<QString> result;
    std::optional<QString> failure;
    try {
        result = co_await handler(request.toolName, request.parameters);
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    // The request is moved away only here, since the callback's arguments are read from it above.
    co_await client.sendToolResult(std::move(request), result, failure);
}

} // namespace tandro
