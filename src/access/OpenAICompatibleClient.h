// Our client for OpenAI-compatible chat APIs: the model list and streamed completions with tool calls.
#pragma once

#include "access/HttpSession.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "wire/StreamChunk.h"
#include "wire/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

// Our client for chat APIs of the OpenAI-compatible kind (OpenAI, Anthropic's
// compatibility layer, Gemini's, OpenRouter, custom and local servers): the
// model list and streamed chat completions with tool calls.
namespace tandro::openai {

// One message of a chat request.
struct ChatQueryMessage {
    QString role; // "system", "user", "assistant" or "tool"
    // Absent only for an assistant message that carries tool calls alone.
    std::optional<QString> content;
    std::optional<QList<ToolCall>> toolCalls; // assistant
    std::optional<QString> toolCallId;        // tool

    bool operator==(const ChatQueryMessage &) const = default;
    QJsonObject toJson() const;
};

// One function tool: its parameters are a JSON schema object.
struct ChatQueryTool {
    QString name;
    QString description;
    QJsonObject parameters;

    bool operator==(const ChatQueryTool &) const = default;
};

// A chat-completions request. Only what is set is sent.
struct ChatQuery {
    QList<ChatQueryMessage> messages;
    QString model;
    std::optional<QList<ChatQueryTool>> tools;
    std::optional<QString> toolChoice; // "auto", "none", "required"

    // The request body; "stream" is added for the streamed operation.
    QJsonObject toJson(bool stream) const;
};

struct Model {
    QString id;
    std::optional<QString> ownedBy;
    bool operator==(const Model &) const = default;
};

enum class OpenAIClientErrorKind { status, provider, decoding, streamTooLarge, streamCut, notEventStream };

// The client's failures. The message is the provider's own text where it sent one.
class OpenAIClientError : public KindError<OpenAIClientError, OpenAIClientErrorKind> {
public:
    // A status other than 200: the "error"."message" (or "message", "detail")
    // of the body, else the body's text, else "Request failed with status <n>".
    // With the server's Retry-After, the text ends with when to try again.
    static OpenAIClientError status(int statusCode, const QByteArray &body, QByteArrayView retryAfter = {});
    // An error object inside the stream.
    static OpenAIClientError provider(const QString &message);
    // An answer that is not what the operation expects.
    static OpenAIClientError decoding(const QString &detail);
    static OpenAIClientError streamTooLarge();
    // The body ended before "[DONE]" or a finish reason.
    static OpenAIClientError streamCut();
    // A 200 answer of another media type (a captive portal's page).
    static OpenAIClientError notEventStream(const QString &mediaType);

    // The HTTP status of status(); 0 for the others.
    int statusCode() const { return m_statusCode; }
    // The server's own words (provider) or what could not be read
    // (decoding), without the client's wording around them.
    const QString &detail() const { return m_detail; }

private:
    OpenAIClientError(Kind kind, QString message, int statusCode = 0, QString detail = {})
        : KindError(kind, std::move(message)), m_statusCode(statusCode), m_detail(std::move(detail))
    {
    }
    int m_statusCode = 0;
    QString m_detail;
};

class OpenAICompatibleClient {
public:
    struct Configuration {
        // Sent as "Authorization: Bearer <token>"; nothing is sent when empty.
        QString token;
        std::optional<QString> organizationIdentifier;
        QString host;
        int port = 443;
        QString scheme = QStringLiteral("https");
        // Without a trailing "/"; operation paths are appended ("/chat/completions").
        QString basePath = QStringLiteral("/v1");
        // The longest time without traffic on one request.
        Duration timeout = std::chrono::seconds(120);
        // Sent with every request, after the client's own headers.
        QMap<QString, QString> customHeaders;
    };

    // session carries the requests; the client keeps it alive. Several
    // clients may share one session (one network manager for all); the
    // configuration's timeout becomes the session's idle limit.
    OpenAICompatibleClient(Configuration configuration, std::shared_ptr<HttpSession> session);

    const Configuration &configuration() const { return m_configuration; }
    // The address of an operation, e.g. url("/models").
    QUrl url(const QString &operationPath) const;

    // GET <base>/models: the models the provider offers.
    QCoro::Task<QList<Model>> models(std::stop_token stop = {});

    // POST <base>/chat/completions with "stream": true. Returns at once; the
    // answer arrives as the backend's stream events, read by
    // ChatStreamReader (a server that answers one whole JSON completion
    // instead is read as one answer), and the channel ends once the answer is
    // complete, whatever the connection does after that. It fails with
    // TransportError or OpenAIClientError (a status other than 200, an error
    // in the stream, an event that cannot be read, a body that ended before
    // the answer was complete, a 200 that is neither a stream nor JSON).
    // Dropping the channel aborts the request. The body is encoded off the
    // main thread; one larger than maxChatRequestBytes fails with
    // RequestTooLargeError, unsent.
    Channel<StreamChunk> chatsStream(ChatQuery query);

    // The largest whole JSON completion read from a server that does not stream.
    static constexpr qint64 maxCompletionBytes = qint64(64) * 1024 * 1024;

    // The largest chat request sent to a provider, in bytes: 32 MB is within
    // what the common providers and their gateways take in one request.
    static constexpr qint64 maxChatRequestBytes = 32'000'000;

private:
    HttpRequest makeRequest(const QString &operationPath, const QByteArray &method) const;

    Configuration m_configuration;
    std::shared_ptr<HttpSession> m_session;
};

} // namespace tandro::openai
