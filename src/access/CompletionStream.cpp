// How a streamed completion body is cut into data lines, decoded into events and ended or failed.
#include "access/CompletionStream.h"

#include "access/APIService.h"
#include "access/APIServiceShared.h"
#include "access/BackendURL.h"
#include "access/HttpSession.h"
#include "access/Logging.h"
#include "base/Background.h"
#include "base/Producer.h"
#include "base/RetryAfter.h"
#include "base/ServerReason.h"
#include "base/SseFramer.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/YieldToEventLoop.h"
#include "wire/CompletionRequest.h"
#include "wire/StreamEvents.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace tandro {

bool CompletionStreamReader::feed(QByteArrayView bytes, const Deliver &deliver)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lineFeed = bytes.indexOf('\n', start);
        if (lineFeed < 0)
            break;
        const QByteArrayView piece = bytes.sliced(start, lineFeed + 1 - start);
        start = lineFeed + 1;
        bool ended = false;
        if (m_line.isEmpty()) {
            ended = handleLine(piece, deliver);
        } else {
            m_line.append(piece);
            const QByteArray line = std::exchange(m_line, QByteArray());
            ended = handleLine(line, deliver);
        }
        if (ended)
            return true;
    }
    if (start < bytes.size()) {
        if (m_line.size() + (bytes.size() - start) > maxLineBytes)
            throw SseError::eventTooLarge();
        m_line.append(bytes.sliced(start));
    }
    return false;
}

bool CompletionStreamReader::handleLine(QByteArrayView line, const Deliver &deliver)
{
    // The framing is ASCII, so a line is read as bytes. A line that, once its
    // ASCII white space is trimmed, still starts or ends with another byte
    // may carry white space of another script, which trimming as text also
    // removes: such a line takes the text road.
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty())
        m_inErrorEvent = false; // the event ended
    else if (trimmed.startsWith("event:"))
        m_inErrorEvent = trimmed.sliced(6).trimmed() == "error";
    if (!trimmed.isEmpty() && (static_cast<uchar>(trimmed.front()) >= 0x80 || static_cast<uchar>(trimmed.back()) >= 0x80))
        return handleTextLine(line, deliver);
    if (!trimmed.startsWith("data: "))
        return false;
    // Not checked as UTF-8 here: the JSON reader refuses a payload with any
    // byte that is not (in a string or out of one), and "[DONE]" is ASCII.
    const QByteArrayView payload = trimmed.sliced(6);
    if (payload == "[DONE]")
        return true;
    return deliverPayload(payload, deliver);
}

bool CompletionStreamReader::handleTextLine(QByteArrayView line, const Deliver &deliver)
{
    const std::optional<QString> decoded = text::decodeUtf8Strict(line.toByteArray());
    if (!decoded) {
        // A data line that is not UTF-8 may have held part of the answer.
        if (line.indexOf("data: ") >= 0)
            throw APIError::decodingError(
                std::make_exception_ptr(Error(QStringLiteral("An event of the answer could not be read: it is not UTF-8"))));
        return false;
    }
    const QString text = decoded->trimmed();
    if (text.isEmpty() || text.startsWith(u"event: ") || !text.startsWith(u"data: "))
        return false;
    const QStringView payload = QStringView(text).sliced(6);
    if (payload == u"[DONE]")
        return true;
    return deliverPayload(payload.toUtf8(), deliver);
}

namespace {

// The type an event names, or nothing when its text is not a JSON object
// with a text "type".
std::optional<QString> namedEventType(const QByteArray &payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (!document.isObject() || !type.isString())
        return std::nullopt;
    return type.toString();
}

} // namespace

bool CompletionStreamReader::deliverPayload(QByteArrayView payload, const Deliver &deliver)
{
    std::optional<StreamChunk> parsed;
    try {
        // Parsed where it lies: the event keeps nothing of these bytes.
        parsed.emplace(StreamChunk::parse(QByteArray::fromRawData(payload.data(), payload.size())));
    } catch (const std::exception &e) {
        // An event that cannot be read may have held part of the answer:
        // going on would show the rest as if it were whole. The end marker
        // written loosely holds none: it is skipped.
        const QByteArray bytes = payload.toByteArray();
        if (bytes.trimmed() == "[DONE]")
            return false;
        // A server's error event in plain text says what went wrong in its own words.
        if (m_inErrorEvent && QJsonDocument::fromJson(bytes).isNull()) {
            const QString reason = serverReason(bytes);
            throw APIError::serverError(reason.isEmpty() ? QStringLiteral("Unknown streaming error") : reason);
        }
        const std::optional<QString> type = namedEventType(bytes);
        const QJsonParseError::ParseError jsonError = [&bytes] {
            QJsonParseError error;
            QJsonDocument::fromJson(bytes, &error);
            return error.error;
        }();
        // A JSON object that names no type is no event of ours; an event
        // that carries no part of the answer (message_start, ping, a kind of
        // a later version) is logged with its type and skipped.
        static const QStringList carriers{QStringLiteral("content_block_start"), QStringLiteral("content_block_delta"),
                                          QStringLiteral("message_delta"), QStringLiteral("error")};
        if (jsonError == QJsonParseError::NoError && (!type || !carriers.contains(*type))) {
            logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[STREAM]"),
                    QStringLiteral("An answer's %1 event could not be read and was skipped: %2")
                        .arg(type.value_or(QStringLiteral("untyped")), errorMessage(e)));
            return false;
        }
        const QString what = type ? QStringLiteral("A %1 event of the answer").arg(*type)
                                  : QStringLiteral("An event of the answer");
        throw APIError::decodingError(
            std::make_exception_ptr(Error(what + QStringLiteral(" could not be read: ") + errorMessage(e))));
    }
    StreamChunk &chunk = *parsed;
    if (chunk.type == streamkind::error)
        throw APIError::serverError(chunk.error ? chunk.error->message : QStringLiteral("Unknown streaming error"));
    const bool ends = chunk.type == streamkind::messageStop || (chunk.delta && chunk.delta->stop_reason);
    deliver(std::move(chunk));
    return ends;
}

namespace {

using Shared = APIService::Shared;

// The body is read in slices; after this long on the main thread without a
// pause the reader lets the event loop run, however much arrived at once.
// A slice is a fraction of a millisecond of parsing, so a turn ends close to
// the budget.
constexpr qsizetype sliceBytes = 16 * 1024;
constexpr qint64 busyBudgetMs = 4;

// The body ended before any of the stream's end conditions: the connection
// was closed midway (a cut chunked body can arrive as a normal end).
APIError connectionLost()
{
    return APIError::networkError(std::make_exception_ptr(
        TransportError::failed(QStringLiteral("The connection closed before the answer was complete"))));
}

// The start of a failed answer's body, enough for its reason.
constexpr qsizetype errorBodyLimit = 64 * 1024;

// Reads a 200 body into the stream until an end condition; a body that ends
// without one fails the stream with connectionLost().
QCoro::Task<void> readCompletionBody(Channel<QByteArray> body, ChannelWriter<StreamChunk> writer)
{
    CompletionStreamReader reader;
    const CompletionStreamReader::Deliver deliver = [&writer](StreamChunk &&chunk) { writer.push(std::move(chunk)); };
    QElapsedTimer busy;
    busy.start();
    while (std::optional<QByteArray> bytes = co_await body.next()) {
        QByteArrayView rest(*bytes);
        while (!rest.isEmpty()) {
            if (writer.isConsumerGone())
                co_return;
            const qsizetype length = std::min(rest.size(), sliceBytes);
            if (reader.feed(rest.first(length), deliver))
                co_return; // dropping the body aborts the rest of the exchange
            rest = rest.sliced(length);
            if (busy.elapsed() >= busyBudgetMs) {
                YieldToEventLoop pause;
                co_await pause;
                busy.restart();
            }
        }
    }
    if (!writer.isConsumerGone())
        throw connectionLost();
}

QCoro::Task<void> runCompletion(std::shared_ptr<Shared> shared, CompletionRequest request,
                                ChannelWriter<StreamChunk> writer)
{
    HttpRequest http;
    http.url = backendURL(shared->baseURL, QStringLiteral("/api/v1/ai/completions"));
    http.ownListenerFor = backendListenerName();
    http.method = "POST";
    http.setHeader("Content-Type", "application/json");
    http.setHeader("Accept", "text/event-stream");
    // A conversation that carries large files makes a body of many megabytes:
    // it is encoded off the main thread, and one larger than the backend
    // takes is not sent at all.
    const auto encode = [](CompletionRequest whole) { return whole.toBytes(); };
    auto encoding = inBackground(encode, std::move(request));
    http.body = co_await std::move(encoding);
    if (http.body.size() > APIService::maxCompletionRequestBytes)
        throw RequestTooLargeError(http.body.size(), APIService::maxCompletionRequestBytes, QStringLiteral("the backend"));
    const std::optional<QString> token = co_await shared->tokenStore->accessTokenForRequest();
    if (!token)
        throw APIError::unauthorized();
    http.setHeader("Authorization", "Bearer " + token->toUtf8());

    const std::stop_token stop = writer.stopToken();
    HttpStreamResponse first = co_await shared->session->open(http, stop);
    if (first.statusCode == 0)
        throw APIError::unknown();
    if (first.statusCode == 200) {
        co_await readCompletionBody(std::move(first.body), writer);
        co_return;
    }
    if (first.statusCode != 401) {
        // The status with the server's own words, and for a refusal for now
        // when to try again, where the server told.
        const QByteArray retryAfter = first.header("Retry-After").value_or(QByteArray());
        QString text = QStringLiteral("HTTP ") + QString::number(first.statusCode);
        const QByteArray body = co_await readAtMost(std::move(first.body), errorBodyLimit);
        if (const QString reason = serverReason(body); !reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        throw APIError::serverError(withRetryAfter(text, retryAfter, QDateTime::currentDateTimeUtc()));
    }

    // 401: the body is never read; one shared renewal, one retry.
    first.body = Channel<QByteArray>();
    QString renewedToken;
    HttpStreamResponse retry;
    try {
        renewedToken = co_await shared->interceptor->refreshToken(stop);
        if (stop.stop_requested())
            co_return;
        http.setHeader("Authorization", "Bearer " + renewedToken.toUtf8());
        retry = co_await shared->session->open(http, stop);
    } catch (const TransportError &) {
        // The network or a time-out, while renewing or sending again; any
        // other failure keeps its own reason (a refused session is
        // unauthorized).
        throw APIError::networkError(std::current_exception());
    }
    if (retry.statusCode == 0)
        throw APIError::unknown();
    if (retry.statusCode != 200)
        throw APIError::unauthorized();
    co_await readCompletionBody(std::move(retry.body), writer);
}

} // namespace

Channel<StreamChunk> APIService::streamCompletion(QString model, QList<MessagePayload> messages,
                                                  std::optional<qint64> maxTokens, std::optional<double> temperature,
                                                  std::optional<QList<ToolDefinition>> tools,
                                                  std::optional<QString> toolChoice, std::optional<QString> intent,
                                                  std::optional<bool> thinkingMode)
{
    CompletionRequest request;
    request.model = std::move(model);
    request.messages = std::move(messages);
    request.max_tokens = maxTokens;
    request.temperature = temperature;
    request.stream = true;
    request.tools = std::move(tools);
    request.tool_choice = std::move(toolChoice);
    request.intent = std::move(intent);
    request.thinking_mode = thinkingMode;

    return startProducer<StreamChunk>(QStringLiteral("Completion stream"), [&](ChannelWriter<StreamChunk> writer) {
        return runCompletion(m_shared, std::move(request), std::move(writer));
    });
}

} // namespace tandro
