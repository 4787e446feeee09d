#include "access/OpenAICompatibleClient.h"

#include "base/RetryAfter.h"

#include "base/Background.h"
#include "base/Producer.h"
#include "base/Json.h"
#include "base/ServerReason.h"
#include "base/SseFramer.h"
#include "base/Text.h"

#include <QJsonDocument>

namespace tandro::openai {

namespace {

// The most of an error answer's body that is read for its message.
constexpr qsizetype maxErrorBodyBytes = 256 * 1024;

QString providerMessage(const QJsonObject &object)
{
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QString message = error.toObject().value(QStringLiteral("message")).toString();
        if (!message.isEmpty())
            return message;
    } else if (error.isString() && !error.toString().isEmpty()) {
        const QString text = error.toString();
        const QString message = object.value(QStringLiteral("message")).toString();
        return message.isEmpty() ? text : message;
    }
    for (const QString &key : {QStringLiteral("message"), QStringLiteral("detail")}) {
        const QString message = object.value(key).toString();
        if (!message.isEmpty())
            return message;
    }
    return {};
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    return json::optional<QString>(object, key);
}

ToolCallFragment fragmentFromJson(const QJsonObject &object)
{
    ToolCallFragment fragment;
    fragment.index = json::optional<qint64>(object, QStringLiteral("index"));
    fragment.id = optionalText(object, QStringLiteral("id"));
    fragment.type = optionalText(object, QStringLiteral("type"));
    if (const auto function = json::optional<QJsonObject>(object, QStringLiteral("function"))) {
        ToolCallFragment::Function f;
        f.name = optionalText(*function, QStringLiteral("name"));
        // Most servers send the arguments as JSON text, some as the object itself.
        const QJsonValue arguments = function->value(QStringLiteral("arguments"));
        if (arguments.isObject())
            f.arguments = QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
        else
            f.arguments = optionalText(*function, QStringLiteral("arguments"));
        fragment.function = f;
    }
    return fragment;
}

// True at "[DONE]". Notes whether an event carried a finish reason.
bool handleEvent(const SseEvent &event, ChannelWriter<ChatStreamResult> &writer, bool &sawFinish)
{
    const QString data = event.data.trimmed();
    if (data == u"[DONE]")
        return true;
    if (data.isEmpty())
        return false;
    QJsonObject object;
    try {
        object = json::parseObject(data.toUtf8());
    } catch (const std::exception &e) {
        throw OpenAIClientError::decoding(errorMessage(e));
    }
    if (object.contains(QStringLiteral("error")) && !object.value(QStringLiteral("error")).isNull()) {
        const QString message = providerMessage(object);
        throw OpenAIClientError::provider(message.isEmpty() ? QStringLiteral("The provider reported an error")
                                                            : message);
    }
    try {
        ChatStreamResult result = ChatStreamResult::fromJson(object);
        // The answer is choice 0; another choice's end is not its end.
        for (const ChatStreamChoice &choice : std::as_const(result.choices))
            sawFinish = sawFinish || (choice.index == 0 && choice.finishReason.has_value());
        writer.push(std::move(result));
    } catch (const json::JsonError &e) {
        throw OpenAIClientError::decoding(e.message());
    }
    return false;
}

QCoro::Task<void> runChatStream(std::shared_ptr<HttpSession> session, HttpRequest request, ChatQuery query,
                                ChannelWriter<ChatStreamResult> writer)
{
    // A conversation that carries large files makes a body of many megabytes:
    // it is encoded off the main thread, and one larger than a provider takes
    // is not sent at all.
    const auto encode = [](ChatQuery whole) { return json::toBytes(whole.toJson(true)); };
    auto encoding = inBackground(encode, std::move(query));
    request.body = co_await std::move(encoding);
    if (request.body.size() > OpenAICompatibleClient::maxChatRequestBytes)
        throw RequestTooLargeError(request.body.size(), OpenAICompatibleClient::maxChatRequestBytes,
                                   QStringLiteral("the provider"));
    HttpStreamResponse response = co_await session->open(std::move(request), writer.stopToken());
    if (response.statusCode != 200) {
        const QByteArray body = co_await readAtMost(std::move(response.body), maxErrorBodyBytes);
        throw OpenAIClientError::status(response.statusCode, body,
                                        response.header("Retry-After").value_or(QByteArray()));
    }
    // The media type without its parameters; an answer that names none is read.
    const QByteArray contentType = response.header("Content-Type").value_or(QByteArray());
    const QByteArray mediaType = contentType.left(contentType.indexOf(';') < 0 ? contentType.size()
                                                                               : contentType.indexOf(';'))
                                     .trimmed()
                                     .toLower();
    if (!mediaType.isEmpty() && mediaType != "text/event-stream")
        throw OpenAIClientError::notEventStream(QString::fromLatin1(mediaType));
    SseFramer framer;
    // A chunked body cut short can reach us as a normal end, so an answer
    // counts as complete only at "[DONE]" or after a finish reason.
    bool sawFinish = false;
    while (std::optional<QByteArray> bytes = co_await response.body.next()) {
        if (writer.isConsumerGone())
            co_return;
        QList<SseEvent> events;
        try {
            events = framer.feed(*bytes);
        } catch (const SseError &) {
            throw OpenAIClientError::streamTooLarge();
        }
        for (const SseEvent &event : std::as_const(events)) {
            if (handleEvent(event, writer, sawFinish))
                co_return; // dropping the body ends the exchange
        }
    }
    for (const SseEvent &event : framer.finish()) {
        if (handleEvent(event, writer, sawFinish))
            co_return;
    }
    if (!sawFinish)
        throw OpenAIClientError::streamCut();
}

} // namespace

QJsonObject ChatQueryMessage::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("role"), role);
    json::putOptional(object, QStringLiteral("content"), content);
    if (toolCalls)
        object.insert(QStringLiteral("tool_calls"), ToolCall::listToJson(*toolCalls));
    json::putOptional(object, QStringLiteral("tool_call_id"), toolCallId);
    return object;
}

QJsonObject ChatQuery::toJson(bool stream) const
{
    QJsonObject object;
    QJsonArray messageArray;
    for (const ChatQueryMessage &message : messages)
        messageArray.append(message.toJson());
    object.insert(QStringLiteral("messages"), messageArray);
    object.insert(QStringLiteral("model"), model);
    if (tools) {
        QJsonArray toolArray;
        for (const ChatQueryTool &tool : *tools) {
            const QJsonObject function{{QStringLiteral("name"), tool.name},
                                       {QStringLiteral("description"), tool.description},
                                       {QStringLiteral("parameters"), tool.parameters}};
            toolArray.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                                         {QStringLiteral("function"), function}});
        }
        object.insert(QStringLiteral("tools"), toolArray);
    }
    json::putOptional(object, QStringLiteral("tool_choice"), toolChoice);
    if (stream)
        object.insert(QStringLiteral("stream"), true);
    return object;
}

ChatStreamResult ChatStreamResult::fromJson(const QJsonObject &object)
{
    ChatStreamResult result;
    result.id = optionalText(object, QStringLiteral("id"));
    result.model = optionalText(object, QStringLiteral("model"));
    const QJsonArray choices = json::optional<QJsonArray>(object, QStringLiteral("choices")).value_or(QJsonArray());
    for (const QJsonValue &value : choices) {
        const std::optional<QJsonObject> choiceObject = json::as<QJsonObject>(value);
        if (!choiceObject)
            json::fail(QStringLiteral("A choice is not an object"));
        ChatStreamChoice choice;
        choice.index = json::optional<qint64>(*choiceObject, QStringLiteral("index")).value_or(0);
        choice.finishReason = optionalText(*choiceObject, QStringLiteral("finish_reason"));
        const QJsonObject delta =
            json::optional<QJsonObject>(*choiceObject, QStringLiteral("delta")).value_or(QJsonObject());
        choice.delta.role = optionalText(delta, QStringLiteral("role"));
        choice.delta.content = optionalText(delta, QStringLiteral("content"));
        choice.delta.reasoning = optionalText(delta, QStringLiteral("reasoning_content"));
        if (!choice.delta.reasoning || choice.delta.reasoning->isEmpty())
            choice.delta.reasoning = optionalText(delta, QStringLiteral("reasoning"));
        choice.delta.refusal = optionalText(delta, QStringLiteral("refusal"));
        if (const auto calls = json::optional<QJsonArray>(delta, QStringLiteral("tool_calls"))) {
            QList<ToolCallFragment> fragments;
            for (const QJsonValue &call : *calls) {
                const std::optional<QJsonObject> callObject = json::as<QJsonObject>(call);
                if (!callObject)
                    json::fail(QStringLiteral("A tool call is not an object"));
                fragments.append(fragmentFromJson(*callObject));
            }
            choice.delta.toolCalls = fragments;
        }
        result.choices.append(choice);
    }
    return result;
}

OpenAIClientError OpenAIClientError::status(int statusCode, const QByteArray &body, QByteArrayView retryAfter)
{
    QString message;
    try {
        message = providerMessage(json::parseObject(body));
    } catch (const std::exception &) {
        // Expected: not a JSON object; the server's words in it, when it has any.
    }
    if (message.isEmpty())
        message = serverReason(body);
    if (message.isEmpty())
        message = QStringLiteral("Request failed with status ") + QString::number(statusCode);
    return {Kind::status, withRetryAfter(message, retryAfter, QDateTime::currentDateTimeUtc()), statusCode};
}

OpenAIClientError OpenAIClientError::provider(const QString &message)
{
    return {Kind::provider, message};
}

OpenAIClientError OpenAIClientError::decoding(const QString &detail)
{
    return {Kind::decoding, QStringLiteral("The provider's answer could not be read: ") + detail};
}

OpenAIClientError OpenAIClientError::streamTooLarge()
{
    return {Kind::streamTooLarge, QStringLiteral("The provider sent an event that is too large")};
}

OpenAIClientError OpenAIClientError::notEventStream(const QString &mediaType)
{
    return {Kind::notEventStream, QStringLiteral("The chat server did not answer with an event stream (%1)").arg(mediaType)};
}

OpenAIClientError OpenAIClientError::streamCut()
{
    return {Kind::streamCut, QStringLiteral("The connection closed before the answer was complete")};
}

OpenAICompatibleClient::OpenAICompatibleClient(Configuration configuration, std::shared_ptr<HttpSession> session)
    : m_configuration(std::move(configuration)), m_session(std::move(session))
{
    m_session->setTimeouts(m_configuration.timeout, m_session->totalTimeout());
}

QUrl OpenAICompatibleClient::url(const QString &operationPath) const
{
    QUrl url;
    url.setScheme(m_configuration.scheme);
    url.setHost(m_configuration.host);
    url.setPort(m_configuration.port);
    url.setPath(m_configuration.basePath + operationPath);
    return url;
}

HttpRequest OpenAICompatibleClient::makeRequest(const QString &operationPath, const QByteArray &method) const
{
    HttpRequest request;
    request.url = url(operationPath);
    request.method = method;
    // A model server on this computer gets the chat (and the key) only when
    // it is the user's own or a system service's: one another user started
    // on a port the user's server left free gets nothing.
    request.ownListenerFor = QStringLiteral("The model server");
    request.acceptedServers = socketOwner::AcceptedServers::usersOwnOrSystem;
    if (!m_configuration.token.isEmpty())
        request.setHeader("Authorization", "Bearer " + m_configuration.token.toUtf8());
    if (m_configuration.organizationIdentifier)
        request.setHeader("OpenAI-Organization", m_configuration.organizationIdentifier->toUtf8());
    for (auto it = m_configuration.customHeaders.cbegin(); it != m_configuration.customHeaders.cend(); ++it)
        request.setHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

QCoro::Task<QList<Model>> OpenAICompatibleClient::models(std::stop_token stop)
{
    HttpRequest request = makeRequest(QStringLiteral("/models"), "GET");
    request.setHeader("Accept", "application/json");
    const std::shared_ptr<HttpSession> session = m_session;
    const HttpResponse response =
        co_await session->send(std::move(request), std::move(stop), HttpSession::maxJsonAnswerBytes);
    if (response.statusCode != 200)
        throw OpenAIClientError::status(response.statusCode, response.body);
    QList<Model> models;
    try {
        const QJsonObject object = json::parseObject(response.body);
        for (const QJsonValue &value : json::required<QJsonArray>(object, QStringLiteral("data"))) {
            const std::optional<QJsonObject> entry = json::as<QJsonObject>(value);
            if (!entry)
                json::fail(QStringLiteral("A model is not an object"));
            models.append({json::required<QString>(*entry, QStringLiteral("id")),
                           json::optional<QString>(*entry, QStringLiteral("owned_by"))});
        }
    } catch (const json::JsonError &e) {
        throw OpenAIClientError::decoding(e.message());
    }
    co_return models;
}

Channel<ChatStreamResult> OpenAICompatibleClient::chatsStream(ChatQuery query)
{
    HttpRequest request = makeRequest(QStringLiteral("/chat/completions"), "POST");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "text/event-stream");
    return startProducer<ChatStreamResult>(QStringLiteral("Provider chat stream"),
                                           [&](ChannelWriter<ChatStreamResult> writer) {
                                               return runChatStream(m_session, std::move(request), std::move(query),
                                                                    std::move(writer));
                                           });
}

} // namespace tandro::openai
