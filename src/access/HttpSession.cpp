// How a request is sent and its answer read: idle and total limits, redirects refused, size ceilings.
#include "access/HttpSession.h"

#include "base/ByteCount.h"
#include "base/CheckedReply.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>

namespace tandro {

namespace {

std::optional<QByteArray> findHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

struct ResponseHead {
    int statusCode = 0;
    HttpHeaders headers;
};

// Whether the reply ended without a complete HTTP answer. Qt also reports
// HTTP error statuses (404, 500, ...) as reply errors; those are answers.
bool isInformational(int status)
{
    return status >= 100 && status < 200;
}

bool isTransportFailure(const QNetworkReply &reply)
{
    const auto error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

// Why the exchange failed, in words that name the cause: the network layer's
// own description where it has one; a connection the server broke before
// it answered (a server that takes no request that large closes it while
// the body goes out, and the layer then says only "Unknown error"); else the
// layer's name of the failure.
QString transportFailureText(const QNetworkReply &reply, bool answered, qint64 requestBytes)
{
    const QNetworkReply::NetworkError error = reply.error();
    const QString described = reply.errorString();
    const bool saysNothing = described.isEmpty() || described == QLatin1String("Unknown error") ||
                             error == QNetworkReply::UnknownNetworkError;
    if (saysNothing && !answered && requestBytes > 0)
        return QStringLiteral("The connection broke while the request (%1) was being sent: the server closed it "
                              "without an answer (it may take no request this large)")
            .arg(formattedByteCount(requestBytes));
    if (saysNothing && !answered)
        return QStringLiteral("The connection broke: the server closed it without an answer");
    if (!saysNothing)
        return described;
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return QStringLiteral("The connection failed (%1)").arg(name ? QLatin1String(name) : QLatin1String("no reason given"));
}

// Watches one reply: hands its head and body to the two channels, keeps the
// two time limits and aborts on a stop request or when the body's reader has
// gone. Owns the reply and deletes itself (later) once the body is closed.
class ReplyPump final : public QObject {
public:
    static constexpr qint64 pieceBytes = 64 * 1024;
    static constexpr int piecesPerPass = 4;
    // How long the idle limit waits, once reached, for bytes already on
    // their way to be handed on.
    static constexpr Duration lastLook{2000};

    ReplyPump(QNetworkReply *reply, qint64 requestBytes, Clock &clock, Duration idle, Duration total,
              ChannelWriter<ResponseHead> head, ChannelWriter<QByteArray> body, std::stop_token callerStop,
              std::shared_ptr<bool> spoiled)
        : m_reply(reply), m_clock(clock), m_idle(idle), m_head(std::move(head)), m_body(std::move(body)),
          m_requestBytes(requestBytes), m_spoiled(std::move(spoiled))
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onMetaData(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { touch(); });
        connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        // The manager went away with the reply still open.
        connect(reply, &QObject::destroyed, this, [this] { onReplyDestroyed(); });

        m_lastActivityMs = m_clock.monotonicMs();
        m_idleTimer = m_clock.callAfter(m_idle, [this] { checkIdle(); });
        m_totalTimer = m_clock.callAfter(total, [this] { timeOut(); });

        // Stop requests may come from inside a consumer's teardown: the abort
        // runs from the event loop instead.
        const auto requestCancel = [this] {
            QMetaObject::invokeMethod(this, [this] { cancel(); }, Qt::QueuedConnection);
        };
        m_onCallerStop.emplace(std::move(callerStop), std::function<void()>(requestCancel));
        m_onReaderGone.emplace(m_body.stopToken(), std::function<void()>(requestCancel));
    }

    ~ReplyPump() override
    {
        m_onCallerStop.reset();
        m_onReaderGone.reset();
        stopTimers();
        if (m_reply) {
            m_reply->disconnect(this);
            if (!m_reply->isFinished())
                abortUnlessEnding();
            m_reply->deleteLater();
        }
    }

private:
    void touch()
    {
        m_lastActivityMs = m_clock.monotonicMs();
        m_lookingLast = false;
    }

    void stopTimers()
    {
        if (m_idleTimer) {
            m_clock.cancel(m_idleTimer);
            m_idleTimer = 0;
        }
        if (m_totalTimer) {
            m_clock.cancel(m_totalTimer);
            m_totalTimer = 0;
        }
    }

    // Only real silence ends the exchange. Bytes the reply holds are handed
    // on first; and when the limit is reached, the exchange gets one last
    // look before it ends: after the machine slept or the process was held,
    // the limit's timer and the waiting bytes wake at once, and the network
    // thread hands those bytes over through the event loop.
    void checkIdle()
    {
        m_idleTimer = 0;
        if (m_reply && !m_bodyClosed && m_reply->bytesAvailable() > 0) {
            touch();
            drainSome();
        }
        const qint64 quietMs = m_clock.monotonicMs() - m_lastActivityMs;
        if (quietMs < m_idle.count()) {
            m_idleTimer = m_clock.callAfter(Duration(m_idle.count() - quietMs), [this] { checkIdle(); });
            return;
        }
        if (!m_lookingLast) {
            m_lookingLast = true;
            m_idleTimer = m_clock.callAfter(lastLook, [this] { checkIdle(); });
            return;
        }
        timeOut();
    }

    void timeOut()
    {
        if (m_finished)
            return;
        m_timedOut = true;
        abortUnlessEnding();
    }

    void cancel()
    {
        if (m_bodyClosed)
            return;
        m_cancelled = true;
        if (m_finished)
            drainSome(); // the backlog is no longer wanted
        else
            abortUnlessEnding();
    }

    // A reply that reports an error (a lost connection, or an HTTP error
    // status, which the network layer turns into an error of its own when the
    // short body has arrived) finishes by itself; aborting it as well would
    // report the error twice.
    void abortUnlessEnding()
    {
        // Whatever the cut left on the connection must reach no other request.
        *m_spoiled = true;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A checked connection's reply reports no error for a status: it
        // ends only when its body has.
        if (qobject_cast<CheckedReply *>(m_reply.data()))
            m_reply->abort();
        else if (m_reply->error() == QNetworkReply::NoError && status < 400)
            m_reply->abort();
    }

    void onMetaData()
    {
        touch();
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A redirect that the manager follows is not the answer, nor is an
        // informational head.
        if (!status.isValid() || isInformational(status.toInt()) || (status.toInt() >= 300 && status.toInt() < 400))
            return;
        deliverHead();
    }

    void onReadyRead()
    {
        touch();
        if (isInformational(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
            return;
        deliverHead();
        drainSome();
    }

    // Hands on what has arrived, a few pieces per pass of the event loop, so
    // that a large backlog never holds the main thread for long.
    void drainSome()
    {
        m_drainScheduled = false;
        if (!m_reply || m_bodyClosed)
            return;
        if (m_cancelled) {
            closeBody(std::make_exception_ptr(CancelledError()));
            return;
        }
        for (int piece = 0; piece < piecesPerPass && m_reply->bytesAvailable() > 0; ++piece) {
            // Asked for no more than is there: a read of more allocates the
            // whole size, then shrinks the copy to what it found.
            QByteArray bytes = m_reply->read(std::min(pieceBytes, m_reply->bytesAvailable()));
            if (bytes.isEmpty())
                break;
            m_body.push(std::move(bytes));
        }
        if (m_reply->bytesAvailable() > 0) {
            if (!m_drainScheduled) {
                m_drainScheduled = true;
                QMetaObject::invokeMethod(this, [this] { drainSome(); }, Qt::QueuedConnection);
            }
        } else if (m_finished) {
            closeBody(m_pendingError);
        }
    }

    void closeBody(std::exception_ptr error)
    {
        if (m_bodyClosed)
            return;
        m_bodyClosed = true;
        if (error)
            failWith(error);
        else
            m_body.finish();
        // Never delete the reply inside its own signal.
        deleteLater();
    }

    void deliverHead()
    {
        if (m_headDelivered)
            return;
        m_headDelivered = true;
        ResponseHead head;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        head.statusCode = status.isValid() ? status.toInt() : 0;
        for (const auto &[name, value] : m_reply->rawHeaderPairs())
            head.headers.append({name, value});
        m_head.push(std::move(head));
        m_head.finish();
    }

    void failWith(std::exception_ptr error)
    {
        if (!m_headDelivered) {
            m_headDelivered = true;
            m_head.fail(error);
        }
        m_body.fail(error);
    }

    void onFinished()
    {
        m_finished = true;
        stopTimers();
        if (m_timedOut) {
            closeBody(std::make_exception_ptr(TransportError::timedOut()));
        } else if (m_cancelled) {
            closeBody(std::make_exception_ptr(CancelledError()));
        } else {
            const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const auto *checked = qobject_cast<const CheckedReply *>(m_reply.data());
            // What arrived before a lost connection is still handed on.
            if (checked && checked->refusal()) {
                m_pendingError = std::make_exception_ptr(ForeignListenerError(*checked->refusal()));
            } else if (isTransportFailure(*m_reply)) {
                *m_spoiled = true;
                m_pendingError = std::make_exception_ptr(
                    TransportError::failed(transportFailureText(*m_reply, m_headDelivered, m_requestBytes)));
            } else if (isInformational(status)) {
                // The network layer takes an informational head (103 Early
                // Hints) for the answer and keeps the connection, whose next
                // request would then read this one's real answer. This
                // exchange fails, and the connection is not used again.
                *m_spoiled = true;
                m_pendingError = std::make_exception_ptr(TransportError::informational(status));
            } else {
                deliverHead();
            }
            drainSome();
        }
    }

    void onReplyDestroyed()
    {
        m_finished = true;
        stopTimers();
        closeBody(std::make_exception_ptr(TransportError::failed(QStringLiteral("The network session was closed"))));
    }

    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    Duration m_idle;
    ChannelWriter<ResponseHead> m_head;
    ChannelWriter<QByteArray> m_body;
    std::optional<std::stop_callback<std::function<void()>>> m_onCallerStop;
    std::optional<std::stop_callback<std::function<void()>>> m_onReaderGone;
    Clock::TimerId m_idleTimer = 0;
    Clock::TimerId m_totalTimer = 0;
    qint64 m_lastActivityMs = 0;
    // The length of the request body, for the words of a cut upload.
    qint64 m_requestBytes;
    std::exception_ptr m_pendingError;
    // Set when the exchange ended in a state its connection must not carry
    // on from: the session then sends later requests through a new manager.
    std::shared_ptr<bool> m_spoiled;
    bool m_headDelivered = false;
    bool m_finished = false; // the reply has finished
    bool m_bodyClosed = false;
    bool m_drainScheduled = false;
    bool m_lookingLast = false; // the idle limit was reached: one more look
    bool m_timedOut = false;
    bool m_cancelled = false;
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Host and port of where a redirect points; never its user information.
QString redirectTarget(const QUrl &requestURL, const std::optional<QByteArray> &location)
{
    if (!location)
        return QStringLiteral("an unnamed address");
    const QUrl target = requestURL.resolved(QUrl::fromEncoded(location->trimmed()));
    if (target.host().isEmpty())
        return QStringLiteral("an unnamed address");
    return target.port() < 0 ? target.host() : target.host() + QLatin1Char(':') + QString::number(target.port());
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace

namespace {

QString requestTooLargeText(qint64 bytes, qint64 limitBytes, const QString &route)
{
    const auto [size, limit] = distinctByteCounts(bytes, limitBytes);
    return QStringLiteral("This request is %1, more than the %2 %3 takes, so it was not sent. Mention fewer or "
                          "smaller files, or start a new chat.")
        .arg(size, limit, route);
}

} // namespace

RequestTooLargeError::RequestTooLargeError(qint64 bytes, qint64 limitBytes, const QString &route)
    : Error(requestTooLargeText(bytes, limitBytes, route)), m_bytes(bytes)
{
}

TransportError TransportError::redirected(int status, const QString &targetHost)
{
    return {Kind::redirected, QStringLiteral("The server answered %1 with a redirect to %2; redirects are not followed.")
                                  .arg(QString::number(status), targetHost)};
}

TransportError TransportError::informational(int status)
{
    return {Kind::failed, QStringLiteral("The server sent an informational answer (HTTP %1) where its answer belonged; "
                                         "the request was not completed.")
                              .arg(status)};
}

TransportError TransportError::tooLarge(qint64 limitBytes)
{
    return {Kind::tooLarge, QStringLiteral("The answer is larger than %1.").arg(sizeText(limitBytes))};
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name).value_or(QByteArray());
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

std::optional<QByteArray> HttpStreamResponse::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

namespace {

// A URL's scheme, host and port, as pins are kept.
QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + socketOwner::hostAndPort(url.host().toLower(),
                                                                    quint16(url.port(scheme == u"https" ? 443 : 80)));
}

} // namespace

HttpSession::HttpSession(Clock &clock) : m_clock(clock), m_checkedReplies(std::make_unique<QObject>())
{
    freshManager();
}

void HttpSession::pinCertificate(const QUrl &origin, QByteArray certificateSha256)
{
    const QString key = originOf(origin);
    m_pins.removeIf([&](const auto &pin) { return pin.first == key; });
    m_pins.append({key, std::move(certificateSha256)});
}

HttpSession::~HttpSession() = default;

void HttpSession::freshManager()
{
    m_manager = std::make_unique<QNetworkAccessManager>();
    // Our own limits apply; the manager's transfer timeout stays off.
    m_manager->setTransferTimeout(0);
    m_managerSpoiled = std::make_shared<bool>(false);
}

QNetworkAccessManager &HttpSession::managerForNextRequest()
{
    // A manager keeps its connections; one that carried a cut or unreadable
    // exchange is retired, and goes once the replies it still serves are gone.
    std::erase_if(m_retiredManagers, [](const std::unique_ptr<QNetworkAccessManager> &manager) {
        return manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly).isEmpty();
    });
    if (*m_managerSpoiled) {
        m_retiredManagers.push_back(std::move(m_manager));
        freshManager();
    }
    return *m_manager;
}

void HttpSession::setTimeouts(Duration idle, Duration total)
{
    m_idleTimeout = idle;
    m_totalTimeout = total;
}

QCoro::Task<HttpStreamResponse> HttpSession::open(HttpRequest request, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancelledError();
    auto [headWriter, headChannel] = makeChannel<ResponseHead>();
    auto [bodyWriter, bodyChannel] = makeChannel<QByteArray>();

    QNetworkRequest networkRequest(request.url);
    // The network layer would follow a redirect to another host and take
    // every header and the body along: redirects come back to us instead.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    ServerCheck check{request.ownListenerFor, request.acceptedServers, {}};
    const QString origin = originOf(request.url);
    for (const auto &[pinned, certificate] : std::as_const(m_pins))
        if (pinned == origin)
            check.certificateSha256 = certificate;
    QNetworkReply *reply = nullptr;
    // A checked connection serves one exchange: nothing it leaves reaches another.
    std::shared_ptr<bool> spoiled = std::make_shared<bool>(false);
    if (needsCheckedConnection(request.url, check)) {
        reply = new CheckedReply(networkRequest, request.method, request.body, std::move(check), m_checkedReplies.get());
    } else {
        reply = managerForNextRequest().sendCustomRequest(networkRequest, request.method, request.body);
        spoiled = m_managerSpoiled;
    }
    new ReplyPump(reply, request.body.size(), m_clock, m_idleTimeout, m_totalTimeout, std::move(headWriter),
                  std::move(bodyWriter), std::move(stop), std::move(spoiled));

    std::optional<ResponseHead> head = co_await headChannel.next();
    if (!head)
        throw TransportError::failed(QStringLiteral("The answer ended before its head"));
    HttpStreamResponse response;
    response.statusCode = head->statusCode;
    response.headers = std::move(head->headers);
    // Dropping the body on the throw ends the exchange.
    if (isRedirect(response.statusCode))
        throw TransportError::redirected(response.statusCode, redirectTarget(request.url, response.header("Location")));
    response.body = std::move(bodyChannel);
    co_return response;
}

QCoro::Task<HttpResponse> HttpSession::send(HttpRequest request, std::stop_token stop, qint64 maxBodyBytes)
{
    HttpStreamResponse answer = co_await open(std::move(request), std::move(stop));
    if (const std::optional<QByteArray> length = answer.header("Content-Length")) {
        bool ok = false;
        const qint64 declared = length->trimmed().toLongLong(&ok);
        if (ok && declared > maxBodyBytes)
            throw TransportError::tooLarge(maxBodyBytes);
    }
    HttpResponse response;
    response.statusCode = answer.statusCode;
    response.headers = std::move(answer.headers);
    while (std::optional<QByteArray> chunk = co_await answer.body.next()) {
        if (response.body.size() + chunk->size() > maxBodyBytes)
            throw TransportError::tooLarge(maxBodyBytes);
        response.body.append(*chunk);
    }
    co_return response;
}

} // namespace tandro
