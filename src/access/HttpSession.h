// HttpSession: the backend client's network manager with time limits, checked local servers and streams.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/SocketOwner.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// The HTTP session of the backend client: one long-lived network manager, a
// limit on idle time between two pieces of traffic and a limit on the whole
// exchange, both measured on a Clock, and answers whose body can be read as it
// arrives. Runs on the main thread.
namespace tandro {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    // What the address is, as a refusal names it ("The backend"). When set
    // and the address is this computer's, the request runs on a connection
    // of its own whose server is checked before anything is sent on it
    // (base/CheckedReply.h): a server that is not the user's own (or, with
    // acceptedServers, the system's) fails the request with
    // ForeignListenerError, so a port another user took (one a stopped
    // server left) gets nothing, however and whenever it was taken.
    QString ownListenerFor;
    socketOwner::AcceptedServers acceptedServers = socketOwner::AcceptedServers::usersOwn;

    // Replaces every header of that name (compared without case).
    void setHeader(const QByteArray &name, const QByteArray &value);
    // The first header of that name; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

// A whole answer.
struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (compared without case); nullopt when absent.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// An answer whose head has arrived and whose body is still coming: the chunks
// of the body in order, ending with the body or failing with the transport
// error. Dropping the channel aborts the exchange.
struct HttpStreamResponse {
    int statusCode = 0;
    HttpHeaders headers;
    Channel<QByteArray> body;

    std::optional<QByteArray> header(QByteArrayView name) const;
};

enum class TransportErrorKind { timedOut, failed, redirected, tooLarge };

// The exchange did not complete: no connection, a time-out, a connection lost
// midway (the message is then the network layer's own description), a
// redirect, which is never followed, or an answer past its size limit.
class TransportError : public KindError<TransportError, TransportErrorKind> {
public:
    using KindError::KindError;
    static TransportError timedOut() { return {Kind::timedOut, QStringLiteral("The request timed out.")}; }
    static TransportError failed(const QString &description) { return {Kind::failed, description}; }
    // "The server answered <status> with a redirect to <host>; redirects are not followed."
    static TransportError redirected(int status, const QString &targetHost);
    // "The answer is larger than <limit>."
    static TransportError tooLarge(qint64 limitBytes);
    // An informational head (1xx) that the network layer took for the answer.
    static TransportError informational(int status);
};

// A request larger than its route takes was not sent: "This request is
// 70.2 MB, more than the 64 MB the backend takes, so it was not sent. …".
class RequestTooLargeError : public Error {
public:
    // route: who takes it, as the sentence names it ("the backend").
    RequestTooLargeError(qint64 bytes, qint64 limitBytes, const QString &route);
    qint64 bytes() const { return m_bytes; }

private:
    qint64 m_bytes;
};

// A request that carries what is the user's alone was not sent: the
// loopback port it goes to is not the user's ("The backend at
// 127.0.0.1:8080 is not yours: …"), or the server did not show the
// certificate pinned for it ("… is not the one this run started: …").
class ForeignListenerError : public Error {
public:
    using Error::Error;
};

class HttpSession {
public:
    static constexpr Duration defaultIdleTimeout = std::chrono::seconds(60);
    static constexpr Duration defaultTotalTimeout = std::chrono::seconds(600);
    // The largest body send() reads unless the caller names another limit.
    static constexpr qint64 defaultMaxBodyBytes = qint64(64) * 1024 * 1024;
    // Enough for any JSON answer we read whole (records, model lists, tokens).
    static constexpr qint64 maxJsonAnswerBytes = qint64(8) * 1024 * 1024;

    explicit HttpSession(Clock &clock = Clock::system());
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    // Idle: the longest time without any traffic on one exchange.
    // Total: the longest time of one exchange, from sending to the body's end.
    void setTimeouts(Duration idle, Duration total);
    Duration idleTimeout() const { return m_idleTimeout; }
    Duration totalTimeout() const { return m_totalTimeout; }

    // Sends the request and waits for the head of the answer. Any HTTP status
    // is an answer except a redirect: requests carry credentials (tokens,
    // keys, passwords in bodies), so a redirect is never followed and throws
    // TransportError::redirected naming the status and the target host. A
    // failure to reach the server or a time-out throws TransportError, and a
    // stop request throws CancelledError. The network layer cannot read past
    // an informational head (103 Early Hints): that exchange throws
    // TransportError::informational, and no later request shares its
    // connection. A request with ownListenerFor set to a loopback port
    // that is not the user's, and one to an address with a pinned
    // certificate whose server shows another, throw ForeignListenerError.
    QCoro::Task<HttpStreamResponse> open(HttpRequest request, std::stop_token stop = {});
    // Sends the request and reads the whole answer, at most maxBodyBytes of
    // it: a longer body (declared or sent) throws TransportError::tooLarge
    // and ends the exchange.
    QCoro::Task<HttpResponse> send(HttpRequest request, std::stop_token stop = {},
                                   qint64 maxBodyBytes = defaultMaxBodyBytes);

    Clock &clock() { return m_clock; }

    // Every later request to origin's scheme, host and port runs on a
    // connection of its own that goes on only once the server showed the
    // certificate whose SHA-256 (of its DER form) this is: a server whose
    // certificate no authority signs, made for this run, is told from
    // anyone else who takes its port. Nothing else about it is trusted.
    void pinCertificate(const QUrl &origin, QByteArray certificateSha256);

private:
    void freshManager();
    QNetworkAccessManager &managerForNextRequest();

    Clock &m_clock;
    // A connection whose exchange was cut, failed or read an informational
    // head for the answer may still hold bytes of that exchange: its manager
    // is retired (kept until its other replies end) and later requests go
    // through a new one.
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<bool> m_managerSpoiled;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_retiredManagers;
    // The replies of checked connections, which go with the session as the
    // network manager's go with it.
    std::unique_ptr<QObject> m_checkedReplies;
    // Pinned certificates by origin ("https://127.0.0.1:8443").
    QList<std::pair<QString, QByteArray>> m_pins;
    Duration m_idleTimeout = defaultIdleTimeout;
    Duration m_totalTimeout = defaultTotalTimeout;
};

} // namespace tandro
