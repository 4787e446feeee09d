// The chat query's JSON, the streamed completion request, the model list and the provider's errors.
#include "access/OpenAICompatibleClient.h"

#include "access/ChatStreamReader.h"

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

// Tries the places for the text in order: "message" inside an "error" object, a string "error",
// then a top-level "message" and "detail". The empty result is how status() learns that the object
// held nothing usable and that it must fall back to the raw body.
QString providerMessage(const QJsonObject &object)
{
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QString message = error.toObject().value(QStringLiteral("message")).toString();
        // An "error" object without a message does not end the search:
        // {"error":{"code":5},"detail":"Busy"} goes on to the loop below and gives "Busy".
        if (!message.isEmpty())
            return message;
    } else if (error.isString() && !error.toString().isEmpty()) {
        // A "message" beside a string "error" wins over it: {"error":"not_found","message":"No
        // such model"} gives "No such model", while {"error":"not_found"} alone gives "not_found".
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

// The coroutine behind chatsStream(). Its parameters are taken by value because it runs on after
// that call has returned: the shared pointer keeps the session alive across each wait, even when
// the client itself is gone by then.
QCoro::Task<void> runChatStream(std::shared_ptr<HttpSession> session, HttpRequest request, ChatQuery query,
                                ChannelWriter<StreamChunk> writer)
{
    // A conversation that carries large files makes a body of many megabytes:
    // it is encoded off the main thread, and one larger than a provider takes
    // is not sent at all.
    const auto encode = [](ChatQuery whole) { return json::toBytes(whole.toJson(true)); };
    auto encoding = inBackground(encode, std::move(query));
    request.body = co_await std::move(encoding);
    // The limit applies to the encoded bytes: a body of exactly 32,000,000 still goes out, one
    // byte more throws here, before open().
    if (request.body.size() > OpenAICompatibleClient::maxChatRequestBytes)
        throw RequestTooLargeError(request.body.size(), OpenAICompatibleClient::maxChatRequestBytes,
                                   QStringLiteral("the provider"));
    // The writer's stop token ties the request to the reader of the channel, so that a dropped
    // channel also ends an exchange that is still waiting for its headers.
    HttpStreamResponse response = co_await session->open(std::move(request), writer.stopToken());
    if (response.statusCode != 200) {
        const QByteArray body = co_await readAtMost(std::move(response.body), maxErrorBodyBytes);
        // The Retry-After header is taken along so that the error's text can say when to try
        // again; without the header an empty value is passed.
        throw OpenAIClientError::status(response.statusCode, body,
                                        response.header("Retry-After").value_or(QByteArray()));
    }
    // The media type without its parameters; an answer that names none is read.
    const QByteArray contentType = response.header("Content-Type").value_or(QByteArray());
    // "Application/JSON; charset=utf-8" has its ";" at index 16, so left(16) keeps
    // "Application/JSON", which is then lowered. Without the lowering the comparisons below would
    // miss such spellings.
    const QByteArray mediaType = contentType.left(contentType.indexOf(';') < 0 ? contentType.size()
                                                                               : contentType.indexOf(';'))
                                     .trimmed()
                                     .toLower();
    ChatStreamReader reader;
    if (mediaType == "application/json" || mediaType.endsWith("+json")) {
        // A server that ignores "stream" answers one whole completion.
        const QByteArray body = co_await readAtMost(std::move(response.body), OpenAICompatibleClient::maxCompletionBytes);
        for (StreamChunk &event : reader.readCompletion(body))
            writer.push(std::move(event));
        // This path ends without reader.end(), which belongs to the event stream: here the body
        // was read whole and there is no finish marker to wait for.
        co_return;
    }
    // An empty media type passes this test, so an answer that names none is read as an event
    // stream.
    if (!mediaType.isEmpty() && mediaType != "text/event-stream")
        throw OpenAIClientError::notEventStream(QString::fromLatin1(mediaType));
    SseFramer framer;
    // A chunked body cut short can reach us as a normal end, so an answer
    // counts as complete only at "[DONE]" or after a finish reason; once it
    // is, nothing more is read (a connection dropped after it costs nothing).
    while (std::optional<QByteArray> bytes = co_await response.body.next()) {
        // Asked once for each block of bytes, before it is framed, so that no work is done for a
        // reader who has left.
        if (writer.isConsumerGone())
            co_return;
        QList<SseEvent> events;
        try {
            events = framer.feed(*bytes);
        } catch (const SseError &) {
            // The framer's own error type is turned into the client's, so callers have to know
            // only OpenAIClientError.
            throw OpenAIClientError::streamTooLarge();
        }
        for (const SseEvent &event : std::as_const(events)) {
            for (StreamChunk &chunk : reader.readEvent(event))
                writer.push(std::move(chunk));
            // Asked after the event's chunks have been pushed, so the chunks of the finishing
            // event still reach the reader. Events behind it in the same block are dropped.
            if (reader.isComplete())
                co_return; // dropping the body ends the exchange
        }
    }
    // The body ended while the answer was still incomplete. The framer may still hold a last
    // event, and that one can be what completes the answer.
    for (const SseEvent &event : framer.finish()) {
        for (StreamChunk &chunk : reader.readEvent(event))
            writer.push(std::move(chunk));
    }
    // Must come after the leftover events above: asked earlier, the reader would judge the answer
    // without its last event.
    reader.end();
}

} // namespace

QJsonObject ChatQueryMessage::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("role"), role);
    json::putOptional(object, QStringLiteral("content"), content);
    // Tests whether the list is set, not whether it has entries: an empty list still puts the key
    // into the message.
    if (toolCalls)
        object.insert(QStringLiteral("tool_calls"), ToolCall::listToJson(*toolCalls));
    json::putOptional(object, QStringLiteral("tool_call_id"), toolCallId);
    return object;
}

// "messages" and "model" are written in each case, the other keys only when set. With stream false
// the "stream" key is left out rather than sent as false.
QJsonObject ChatQuery::toJson(bool stream) const
{
    QJsonObject object;
    QJsonArray messageArray;
    for (const ChatQueryMessage &message : messages)
        messageArray.append(message.toJson());
    object.insert(QStringLiteral("messages"), messageArray);
    object.insert(QStringLiteral("model"), model);
    // As with a message's tool calls, a list that is set but empty is sent, as "tools": []. To
    // send no key, leave the optional unset.
    if (tools) {
        QJsonArray toolArray;
        for (const ChatQueryTool &tool : *tools) {
            // The three fields go one level down, under "function":
            // {"type":"function","function":{"name":…,"description":…,"parameters":…}}.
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

// Never fails on an odd body: a body such as "upstream down" is no JSON object, so the parse error
// is swallowed and serverReason() gets the raw bytes. If that yields nothing either, a 502 reads
// "Request failed with status 502".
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
    // Retry-After may be a number of seconds or a date, so the present time is passed along to
    // reckon with.
    return {Kind::status, withRetryAfter(message, retryAfter, QDateTime::currentDateTimeUtc()), statusCode};
}

// The text is stored twice, as the message and as detail(), with status 0 between them.
OpenAIClientError OpenAIClientError::provider(const QString &message)
{
    return {Kind::provider, message, 0, message};
}

// Only the message carries the client's wording; detail() keeps the bare reason for callers that
// word it themselves.
OpenAIClientError OpenAIClientError::decoding(const QString &detail)
{
    return {Kind::decoding, QStringLiteral("The provider's answer could not be read: ") + detail, 0, detail};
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
    // Uses the member because the parameter has been moved from. The session must not be null.
    // Only the idle limit changes, the total limit is written back as it was; on a shared session
    // this changes the limit for the other clients too.
    m_session->setTimeouts(m_configuration.timeout, m_session->totalTimeout());
}

QUrl OpenAICompatibleClient::url(const QString &operationPath) const
{
    QUrl url;
    url.setScheme(m_configuration.scheme);
    url.setHost(m_configuration.host);
    url.setPort(m_configuration.port);
    // The two parts are joined as they are: "/v1" and "/models" give "/v1/models". An operation
    // path therefore has to begin with "/".
    url.setPath(m_configuration.basePath + operationPath);
    return url;
}

// What both operations have in common. The callers add their own Accept and Content-Type to the
// returned request.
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
    // A local copy, so that nothing after the wait touches the client, which may be destroyed
    // while the answer is under way.
    const std::shared_ptr<HttpSession> session = m_session;
    const HttpResponse response =
        co_await session->send(std::move(request), std::move(stop), HttpSession::maxJsonAnswerBytes);
    if (response.statusCode != 200)
        throw OpenAIClientError::status(response.statusCode, response.body);
    QList<Model> models;
    try {
        const QJsonObject object = json::parseObject(response.body);
        // One bad entry fails the whole list: an entry that is no object, or one without a string
        // "id", ends in the catch below as a decoding error instead of being skipped.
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

Channel<StreamChunk> OpenAICompatibleClient::chatsStream(ChatQuery query)
{
    HttpRequest request = makeRequest(QStringLiteral("/chat/completions"), "POST");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "text/event-stream");
    // The lambda captures the locals by reference, so it has to be called before this method
    // returns. runChatStream() takes its arguments by value; from then on the coroutine owns the
    // request, the query and a share of the session.
    return startProducer<StreamChunk>(QStringLiteral("Provider chat stream"),
                                           [&](ChannelWriter<StreamChunk> writer) {
                                               return runChatStream(m_session, std::move(request), std::move(query),
                                                                    std::move(writer));
                                           });
}

} // namespace tandro::openai
