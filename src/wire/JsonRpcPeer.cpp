// Reading the other side's messages, matching replies to requests, time limits, answers and closing.
#include "wire/JsonRpcPeer.h"

#include "base/Json.h"
#include "base/Log.h"
#include "wire/Logging.h"

#include <QJsonDocument>

namespace tandro {

// options.framing and options.write have no fallback and must be set; the clock, the error makers
// and the handlers may stay unset.
JsonRpcPeer::JsonRpcPeer(Options options) : m_options(std::move(options)) {}

// Reading ends when next() yields nothing, when close() stops the token, or when anything in the
// loop throws, a handler called by handle() included. Exceptions are returned in InputEnd rather
// than thrown. The peer must be owned by a shared_ptr, since shared_from_this() throws otherwise.
QCoro::Task<JsonRpcPeer::InputEnd> JsonRpcPeer::serve(Channel<QByteArray> input)
{
    // The owner may drop the peer while this reads; the frame keeps it.
    const std::shared_ptr<JsonRpcPeer> self = shared_from_this();
    const std::stop_token stop = m_readerStop.get_token();
    InputEnd end;
    try {
        while (std::optional<QByteArray> chunk = co_await input.next(stop)) {
            // One chunk may complete several messages, or none when a message spans chunks.
            const QList<QByteArray> messages = m_options.framing->unframe(*chunk);
            for (const QByteArray &message : messages) {
                // A handler may have closed the peer (its owner went).
                if (m_closed)
                    throw CancelledError();
                handle(message);
            }
        }
    } catch (...) {
        end.error = std::current_exception();
    }
    co_return end;
}

// Sorts a message by its members: "method" with an id is a request, "method" with a missing or
// null id is a notification, and without "method" it is taken as a reply. A request's id is passed
// on untouched, so it need not be an integer as ours are.
void JsonRpcPeer::handle(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        if (!m_options.logTag.isEmpty())
            logLine(lcWire(), QStringLiteral("⚠️"), m_options.logTag,
                    QStringLiteral("Dropped a message that is not a JSON object (%1 bytes)").arg(body.size()));
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue id = message.value(QStringLiteral("id"));
    if (message.contains(QStringLiteral("method"))) {
        if (id.isUndefined() || id.isNull()) {
            if (m_options.onNotification)
                m_options.onNotification(message);
        } else if (m_options.onRequest) {
            m_options.onRequest(*this, message);
        } else {
            // Without a handler the request is still answered, so the other side does not wait for
            // a reply that never comes.
            respondError(id, methodNotFoundCode, QStringLiteral("Method not found"));
        }
        return;
    }
    // A reply: to the request of its id, if that still waits.
    const std::optional<qint64> requestId = json::as<qint64>(id);
    if (!requestId)
        return;
    // A late or repeated reply finds no entry here and is dropped: request ids are not reused, and
    // the entry goes with the first reply.
    const auto pending = m_pending.find(*requestId);
    if (pending == m_pending.end())
        return;
    // The handle is copied out because erasing destroys the map's own. The entry goes before
    // set(), so whatever runs once the answer is set already sees the request as settled, and
    // giveUp() finds nothing to cancel.
    OneShot<QJsonObject> answer = pending.value();
    m_pending.erase(pending);
    answer.set(message);
}

// Every outgoing message passes here, so this one check is what keeps a closed peer silent. It
// throws the error given to the first close().
void JsonRpcPeer::write(const QJsonObject &message)
{
    if (m_closed)
        std::rethrow_exception(m_closed);
    m_options.write(m_options.framing->frame(json::toBytes(message)));
}

void JsonRpcPeer::sendQuietly(const QJsonObject &message)
{
    try {
        write(message);
    } catch (const std::exception &) {
        // Expected: the other side is gone; whatever waits on it learns so from close().
    }
}

// Registers an id, sends the message, then waits on a OneShot whose copy in m_pending is set by
// handle() or failed by close(). The three ways out of the wait are a reply, no value at the time
// limit, and an exception.
QCoro::Task<QJsonValue> JsonRpcPeer::request(QString method, std::optional<QJsonObject> params, Duration timeout,
                                             std::stop_token stop)
{
    // Nothing but the peer is touched after the wait, and this frame keeps it.
    const std::shared_ptr<JsonRpcPeer> self = shared_from_this();
    if (stop.stop_requested())
        throw CancelledError();
    if (m_closed)
        std::rethrow_exception(m_closed);
    const qint64 id = m_nextId++;
    OneShot<QJsonObject> answer;
    // Must come before write(): a reply that arrives while the message is being sent would
    // otherwise match nothing and be dropped. If the write fails, the entry is taken out again, so
    // pendingCount() does not count a request that was never sent.
    m_pending.insert(id, answer);
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("method"), method}};
    if (params)
        message.insert(QStringLiteral("params"), *params);
    try {
        write(message);
    } catch (...) {
        m_pending.remove(id);
        throw;
    }

    std::optional<QJsonObject> reply;
    try {
        Clock &clock = m_options.clock ? *m_options.clock : Clock::system();
        // A negative timeout, like zero, means no limit; only the stop token, a reply or close()
        // then ends the wait.
        if (timeout > Duration::zero())
            reply = co_await answer.waitAtMost(clock, timeout, stop);
        else
            reply = co_await answer.wait(stop);
    } catch (const CancelledError &) {
        // A CancelledError may also be the error close() was given. By then close() has emptied
        // m_pending, so giveUp() sends nothing.
        giveUp(id, method, false);
        throw;
    }
    if (!reply) {
        giveUp(id, method, true);
        std::rethrow_exception(m_options.timedOut ? m_options.timedOut(method, timeout)
                                                  : std::make_exception_ptr(JsonRpcError::timedOut(method)));
    }
    if (std::exception_ptr error = replyError(*reply, method))
        std::rethrow_exception(error);
    // A copy: the reply is not shared, but the answer's own copy is.
    const QJsonValue result = reply->value(QStringLiteral("result"));
    co_return result;
}

// Returns null for a success. An error object wins even when a result is present, while "error":
// null is not an object and leaves the decision to "result". A missing code reads as 0 and a
// missing message as an empty text.
std::exception_ptr JsonRpcPeer::replyError(const QJsonObject &reply, const QString &method) const
{
    const QJsonValue error = reply.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        const qint64 code = object.value(QStringLiteral("code")).toInteger();
        const QString text = object.value(QStringLiteral("message")).toString();
        return m_options.errorReply ? m_options.errorReply(code, text)
                                    : std::make_exception_ptr(JsonRpcError::errorReply(code, text));
    }
    // "result": null is a success (a language server's shutdown answers so);
    // only a reply without the member holds nothing.
    if (!reply.contains(QStringLiteral("result")))
        return m_options.noResult ? m_options.noResult(method) : std::make_exception_ptr(JsonRpcError::noResult(method));
    return nullptr;
}

// The removal stands first in the condition on purpose: the entry must go even when no cancel
// method is set or the method may not be cancelled. A reply that still arrives is then ignored.
void JsonRpcPeer::giveUp(qint64 id, const QString &method, bool timedOut)
{
    // Answered meanwhile, or failed by close(): there is nothing to cancel.
    if (m_pending.remove(id) == 0 || m_options.cancelMethod.isEmpty() || m_options.uncancellable.contains(method))
        return;
    // With the default key, giving up request 7 sends the params {"id": 7}, plus the reason if a
    // key for it is set.
    QJsonObject params{{m_options.cancelIdKey, id}};
    if (!m_options.cancelReasonKey.isEmpty())
        params.insert(m_options.cancelReasonKey,
                      timedOut ? QStringLiteral("timed out") : QStringLiteral("cancelled"));
    sendQuietly({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("method"), m_options.cancelMethod},
                 {QStringLiteral("params"), params}});
}

// Unlike the answers below, a failed send reaches the caller, because no reply would ever reveal
// it.
void JsonRpcPeer::notify(const QString &method, const std::optional<QJsonObject> &params)
{
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    if (params)
        message.insert(QStringLiteral("params"), *params);
    write(message);
}

// The id must be the one from the request, unchanged, since the other side matches on it.
void JsonRpcPeer::respond(const QJsonValue &id, const QJsonValue &result)
{
    sendQuietly({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("result"), result}});
}

void JsonRpcPeer::respondError(const QJsonValue &id, qint64 code, const QString &message)
{
    sendQuietly({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

void JsonRpcPeer::close(std::exception_ptr error)
{
    if (m_closed)
        return;
    // Set before any waiter is failed, so code that runs as a result already finds the peer closed
    // and cannot send or register a new request.
    m_closed = error ? std::move(error) : std::make_exception_ptr(JsonRpcError::closed());
    m_readerStop.request_stop();
    // The map is moved out first: a waiter that reacts by calling back into the peer changes the
    // empty m_pending, not the hash being walked here.
    const QHash<qint64, OneShot<QJsonObject>> pending = std::exchange(m_pending, {});
    for (OneShot<QJsonObject> answer : pending)
        answer.fail(m_closed);
}

} // namespace tandro
