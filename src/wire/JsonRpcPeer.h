// JsonRpcPeer: our side of a JSON-RPC 2.0 conversation with a child process, framing left to a protocol.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/OneShot.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// One side of a JSON-RPC 2.0 conversation with a child process (a tool
// server, the language server): our requests with integer ids, each matched
// to its reply by id, each with a time limit and a stop token; the other
// side's requests handed to a handler that answers them; its notifications
// handed on. How messages sit in the byte stream is the framing's business.
namespace tandro {

// How messages are put into a byte stream and cut out of it: one JSON text
// per line, or a Content-Length header block before each body.
class JsonRpcFramingProtocol {
public:
    virtual ~JsonRpcFramingProtocol() = default;
    // The bytes that carry one message.
    virtual QByteArray frame(const QByteArray &message) = 0;
    // The messages a chunk of the other side's output completes, in order.
    // Throws when the stream cannot be read any further.
    virtual QList<QByteArray> unframe(const QByteArray &chunk) = 0;
};

enum class JsonRpcErrorKind { errorReply, noResult, timedOut, closed };
// What a request fails with when its owner names no error of its own.
class JsonRpcError : public KindError<JsonRpcError, JsonRpcErrorKind> {
public:
    using KindError::KindError;
    static JsonRpcError errorReply(qint64 code, const QString &message)
    {
        return {Kind::errorReply, QStringLiteral("JSON-RPC error (%1): %2").arg(code).arg(message)};
    }
    static JsonRpcError noResult(const QString &method)
    {
        return {Kind::noResult, QStringLiteral("The answer to %1 holds neither a result nor an error").arg(method)};
    }
    static JsonRpcError timedOut(const QString &method)
    {
        return {Kind::timedOut, QStringLiteral("%1 was not answered in time").arg(method)};
    }
    static JsonRpcError closed() { return {Kind::closed, QStringLiteral("The connection is closed")}; }
};

class JsonRpcPeer;

struct JsonRpcPeerOptions {
    std::unique_ptr<JsonRpcFramingProtocol> framing;
    // Writes framed bytes to the other side; throws when it cannot.
    std::function<void(const QByteArray &bytes)> write;
    // Time limits are measured here; null is the system clock.
    Clock *clock = nullptr;

    // The notification that tells the other side a request was given up (a
    // stop or its time limit): its method, the params key that names the
    // request's id, and the key of the reason ("cancelled", "timed out"),
    // left out when empty. No method: nothing is sent.
    QString cancelMethod;
    QString cancelIdKey = QStringLiteral("id");
    QString cancelReasonKey;
    // Requests the other side may not be told to cancel (a handshake).
    QStringList uncancellable;

    // The errors a request fails with: the other side's error reply, a reply
    // with neither result nor error, a passed time limit. Unset: JsonRpcError.
    std::function<std::exception_ptr(qint64 code, const QString &message)> errorReply;
    std::function<std::exception_ptr(const QString &method)> noResult;
    std::function<std::exception_ptr(const QString &method, Duration limit)> timedOut;

    // The other side's requests (a message with a method and an id); the
    // handler answers through the peer it is given, with respond() or
    // respondError(), at once or later. Unset: every request gets "Method not
    // found".
    std::function<void(JsonRpcPeer &peer, const QJsonObject &request)> onRequest;
    // The other side's notifications (a method, no id).
    std::function<void(const QJsonObject &notification)> onNotification;
    // When set, messages that are not JSON objects are logged under this tag.
    QString logTag;
};

class JsonRpcPeer : public std::enable_shared_from_this<JsonRpcPeer> {
public:
    using Options = JsonRpcPeerOptions;
    static constexpr int methodNotFoundCode = -32601;

    explicit JsonRpcPeer(Options options);
    JsonRpcPeer(const JsonRpcPeer &) = delete;
    JsonRpcPeer &operator=(const JsonRpcPeer &) = delete;

    // Why serve() returned: null when the stream finished, else the stream's
    // error, the framing's error, or CancelledError once the peer was closed.
    struct InputEnd {
        std::exception_ptr error;
    };
    // Reads the other side's output until it ends, handling each message as
    // it arrives. Waiting requests are left to close().
    QCoro::Task<InputEnd> serve(Channel<QByteArray> input);

    // The result of one request (params left out when absent). Fails with the
    // other side's error, the time limit's error (a zero timeout waits as long
    // as stop lets it), the error the peer was closed with, or CancelledError.
    // A request given up while unanswered is announced with the cancel
    // notification. The peer outlives the wait: its owner may go meanwhile.
    QCoro::Task<QJsonValue> request(QString method, std::optional<QJsonObject> params, Duration timeout,
                                    std::stop_token stop);
    // Throws what write throws, or the closing error once closed.
    void notify(const QString &method, const std::optional<QJsonObject> &params);
    // Answers a request of the other side; nothing once closed or when the
    // other side cannot be written to.
    void respond(const QJsonValue &id, const QJsonValue &result);
    void respondError(const QJsonValue &id, qint64 code, const QString &message);

    // Fails every waiting request with error, stops serve() and sends nothing
    // more; later requests fail with the same error. Only the first close counts.
    void close(std::exception_ptr error);
    bool isClosed() const { return m_closed != nullptr; }
    qsizetype pendingCount() const { return m_pending.size(); }

private:
    void handle(const QByteArray &body);
    void write(const QJsonObject &message);
    void sendQuietly(const QJsonObject &message);
    void giveUp(qint64 id, const QString &method, bool timedOut);
    std::exception_ptr replyError(const QJsonObject &reply, const QString &method) const;

    Options m_options;
    qint64 m_nextId = 1;
    QHash<qint64, OneShot<QJsonObject>> m_pending;
    std::exception_ptr m_closed;
    std::stop_source m_readerStop;
};

} // namespace tandro
