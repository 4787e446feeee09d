// A checked request's own HTTP/1.1 exchange: connect, prove the server, send, read framing, end.
#include "base/CheckedReply.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>

namespace tandro {

namespace {

// A server's socket may still be a request its listener has not made a
// socket of when our side is connected: it is asked again, a little later
// each time (about a quarter of a second in all).
constexpr std::array<int, 9> lookupPauses{0, 1, 2, 4, 8, 16, 32, 64, 128};

// Tries the cheap tests first: loopback names, then the machine's own host name, then a literal
// address against the interfaces. No name lookup is made, so any other host name gives false.
bool namesThisComputer(const QString &host)
{
    if (socketOwner::namesLoopback(host))
        return true;
    if (host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0)
        return true;
    // A URL writes an IPv6 address in brackets, which QHostAddress does not parse: "[fe80::1]" is
    // looked at as "fe80::1".
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    if (address.isNull())
        return false;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.cbegin(), own.cend(), [&](const QHostAddress &mine) { return mine.isEqual(address); });
}

// Header names are compared without regard to case. A match keeps the caller's value out of
// sendRequest(), whose own lines must agree with the body it really sends.
bool isFramingHeader(const QByteArray &name)
{
    for (const char *framing : {"host", "content-length", "connection", "transfer-encoding", "expect"})
        if (name.compare(framing, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace

// A pin is enough wherever the server runs. Without one, both a name for the server and an address
// of this computer are needed.
bool needsCheckedConnection(const QUrl &url, const ServerCheck &check)
{
    return check.isPinned() || (!check.what.isEmpty() && namesThisComputer(url.host()));
}

CheckedReply::CheckedReply(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                           ServerCheck check, QObject *parent)
    : QNetworkReply(parent), m_check(std::move(check)), m_method(method), m_requestBody(body)
{
    // A pinned check may come without a name, yet every refusal puts one in its text.
    if (m_check.what.isEmpty())
        m_check.what = QStringLiteral("The server");
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::CustomOperation);
    setAttribute(QNetworkRequest::CustomVerbAttribute, method);
    // Unbuffered, so that QIODevice keeps no second copy: the unread body is held in m_body and
    // handed out by readData().
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Everything starts from the event loop, so the caller has connected to
    // the reply's signals before any of them is emitted.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const QUrl address = url();
            const bool https = address.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
            if (!https && address.scheme().compare(u"http", Qt::CaseInsensitive) != 0) {
                fail(ProtocolUnknownError, QStringLiteral("Only http and https addresses are reached"));
                return;
            }
            // Plain http has no handshake in which a certificate could be shown, so the pin could
            // not be tested. This ends the reply before a socket exists.
            if (m_check.isPinned() && !https) {
                refuse(QStringLiteral("%1 at %2 has a certificate to show but its address is not https, so nothing "
                                      "is sent to it")
                           .arg(m_check.what, where()));
                return;
            }
            if (https && !QSslSocket::supportsSsl()) {
                fail(UnknownNetworkError, QStringLiteral("TLS is not available: ") + QSslSocket::sslLibraryVersionString());
                return;
            }
            if (https) {
                auto *secure = new QSslSocket(this);
                if (m_check.isPinned()) {
                    // No authority vouches for the server: its certificate is
                    // known beforehand, and only that one is taken.
                    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
                    // With no authority to trust, verification finds errors even for a certificate
                    // the system would accept. That brings the decision to sslErrors(), which lets
                    // the pinned one through.
                    configuration.setCaCertificates({});
                    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
                    secure->setSslConfiguration(configuration);
                }
                connect(secure, &QSslSocket::sslErrors, this, &CheckedReply::sslErrors);
                connect(secure, &QSslSocket::encrypted, this, &CheckedReply::encrypted);
                m_socket = secure;
            } else {
                m_socket = new QTcpSocket(this);
            }
            // Nothing stands between: a proxy would be the server checked.
            m_socket->setProxy(QNetworkProxy::NoProxy);
            connect(m_socket, &QTcpSocket::connected, this, &CheckedReply::connected);
            connect(m_socket, &QTcpSocket::readyRead, this, &CheckedReply::readAnswer);
            connect(m_socket, &QTcpSocket::disconnected, this, &CheckedReply::socketEnded);
            connect(m_socket, &QTcpSocket::errorOccurred, this, &CheckedReply::socketFailed);
            // m_sentBytes starts below zero by the head's size, so progress counts the body alone.
            // With a head of 200 bytes and a body of 1000, 500 bytes written bring it from -200 to
            // 300, reported as 300 of 1000.
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
                m_sentBytes += written;
                if (m_requestBytes > 0 && m_sentBytes > 0)
                    Q_EMIT uploadProgress(std::min(m_sentBytes, m_requestBytes), m_requestBytes);
            });
            // Connects in plain TCP for https too. The TLS handshake is started later by
            // connected() or checkServer(), which leaves room to look at the socket's owner before
            // it.
            m_socket->connectToHost(address.host(), quint16(defaultPort(address)));
        },
        Qt::QueuedConnection);
}

CheckedReply::~CheckedReply()
{
    // The socket is a child and would outlive this destructor's body. Disconnecting first keeps
    // the signals that abort() causes from reaching a reply half destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QString CheckedReply::where() const
{
    return socketOwner::hostAndPort(url().host(), quint16(defaultPort(url())));
}

void CheckedReply::connected()
{
    if (m_ended)
        return;
    // Lets socketEnded() and socketFailed() tell a pinned server that broke off its handshake from
    // one that was not reached at all.
    m_connected = true;
    if (m_check.isPinned()) {
        // The certificate decides; nothing is sent before it is seen.
        static_cast<QSslSocket *>(m_socket)->startClientEncryption();
        return;
    }
    checkServer(0);
}

// Finds the user at the other end of this very connection and goes on only if that user is
// accepted. Attempts run from 0 to 8, with the pauses of 1 to 128 ms between them; the event loop
// runs meanwhile, so the reply may have ended before the next one.
void CheckedReply::checkServer(int attempt)
{
    if (m_ended)
        return;
    const socketOwner::TcpEnds ends{m_socket->localAddress(), m_socket->localPort(), m_socket->peerAddress(),
                                    m_socket->peerPort()};
    const std::optional<uid_t> user = socketOwner::peerUser(ends);
    // Only an unknown owner is worth another try; a known one is judged at once. The timer has
    // this reply as its context, so it does not fire once the reply is deleted.
    if (!user && attempt + 1 < int(lookupPauses.size())) {
        QTimer::singleShot(lookupPauses.at(size_t(attempt + 1)), this, [this, attempt] { checkServer(attempt + 1); });
        return;
    }
    // After the last attempt the user may still be unknown and is passed on as nullopt. A returned
    // text is the reason to refuse; no text means the server is accepted.
    if (const std::optional<QString> refusal = socketOwner::serverRefusal(m_check.what, where(), user, m_check.accepted)) {
        refuse(*refusal);
        return;
    }
    // The handshake runs on the connection just checked, and encrypted() then sends the request.
    // Over plain http there is nothing more to wait for.
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket)) {
        secure->setPeerVerifyName(url().host());
        secure->startClientEncryption();
        return;
    }
    sendRequest();
}

// Compares the SHA-256 of the certificate's DER form with the pin. A socket without TLS, or a peer
// that has shown no certificate, counts as no match.
bool CheckedReply::certificateIsPinned() const
{
    const auto *secure = qobject_cast<const QSslSocket *>(m_socket);
    return secure && !secure->peerCertificate().isNull() &&
           secure->peerCertificate().digest(QCryptographicHash::Sha256) == m_check.certificateSha256;
}

// Runs inside the handshake: ignoreSslErrors() has effect only if called before this slot returns,
// so the signal must stay directly connected.
void CheckedReply::sslErrors(const QList<QSslError> &errors)
{
    if (!m_check.isPinned())
        return; // the handshake fails with its reason
    if (certificateIsPinned()) {
        // The one certificate taken: what an authority would say of it does
        // not matter. Ignored on this connection only.
        static_cast<QSslSocket *>(m_socket)->ignoreSslErrors(errors);
        return;
    }
    // The handshake then fails; its failure reads as this refusal.
    m_refusal = pinRefusal(QStringLiteral("it showed another certificate"));
}

// The reason stands in the middle of the sentence, so it is passed as a clause without a capital
// or a full stop, such as "it showed another certificate".
QString CheckedReply::pinRefusal(const QString &why) const
{
    return QStringLiteral("%1 at %2 is not the one this run started: %3, so nothing is sent to it")
        .arg(m_check.what, where(), why);
}

void CheckedReply::encrypted()
{
    if (m_ended)
        return;
    m_encrypted = true;
    // A handshake without errors does not pass through sslErrors(), so the pin is compared here as
    // well, before the request goes out.
    if (m_check.isPinned() && !certificateIsPinned()) {
        refuse(pinRefusal(QStringLiteral("it showed another certificate")));
        return;
    }
    sendRequest();
}

// Writes the whole request at once. Call it only when the server is proven: checkServer() does so
// for http, encrypted() for TLS.
void CheckedReply::sendRequest()
{
    const QUrl address = url();
    // The fully encoded form is plain ASCII, so the conversion to Latin-1 loses nothing.
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (address.hasQuery())
        target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, but the Host header needs them to set the
    // address apart from the port: "::1" with port 8080 becomes "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    // port() is -1 when the URL names none, and the default port is then left out.
    if (address.port() >= 0)
        host += ':' + QByteArray::number(address.port());
    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QNetworkRequest sent = request();
    for (const QByteArray &name : sent.rawHeaderList())
        if (!isFramingHeader(name))
            head += name + ": " + sent.rawHeader(name) + "\r\n";
    // Methods that usually carry a body state its length even when it is empty: an empty POST
    // sends "Content-Length: 0", an empty GET sends no length line.
    const bool bodyExpected = !m_requestBody.isEmpty() || (m_method != "GET" && m_method != "HEAD" &&
                                                           m_method != "DELETE" && m_method != "OPTIONS");
    if (bodyExpected)
        head += "Content-Length: " + QByteArray::number(m_requestBody.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Taken before the body is cleared below; upload progress and socketEnded() still need the
    // size afterwards.
    m_requestBytes = m_requestBody.size();
    // What bytesWritten counts first is the head.
    m_sentBytes = -head.size();
    // From here on readAnswer() takes incoming bytes as the answer instead of skipping them.
    m_sent = true;
    m_socket->write(head);
    if (!m_requestBody.isEmpty())
        m_socket->write(m_requestBody);
    m_requestBody.clear();
}

void CheckedReply::readAnswer()
{
    if (m_ended || !m_sent) {
        // Nothing was asked yet: what a server says first is not an answer.
        if (!m_sent && !m_ended)
            static_cast<void>(m_socket->skip(m_socket->bytesAvailable()));
        return;
    }
    // Bytes gather in m_input across calls, since a head or a chunk line may arrive in pieces.
    // Whatever follows the head stays there for readBody().
    m_input.append(m_socket->readAll());
    if (!m_headRead && !readHead())
        return;
    readBody();
}

// Returns true once the final head is parsed and the reply is still running. False means either
// that more bytes are needed or that the reply has ended.
bool CheckedReply::readHead()
{
    // Each turn takes one head off m_input; the loop goes round again only after an informational
    // one, as the real head may already be buffered behind it.
    for (;;) {
        const qsizetype end = m_input.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_input.size() > maxHeadBytes)
                fail(ProtocolFailure, QStringLiteral("The server's answer has a head larger than 1 MB"));
            return false;
        }
        // Split at the line feed alone; the carriage return left on each line goes with the
        // trimming below.
        const QList<QByteArray> lines = m_input.left(end).split('\n');
        m_input.remove(0, end + 4);
        const QByteArray statusLine = lines.value(0).trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        bool numeric = false;
        const int status = parts.value(1).toInt(&numeric);
        if (!statusLine.startsWith("HTTP/1.") || parts.size() < 2 || !numeric || status < 100 || status > 999) {
            fail(ProtocolFailure, QStringLiteral("The server did not answer in HTTP"));
            return false;
        }
        // Must come before the test for informational heads, which would pass over a 101 and wait
        // for an answer.
        if (status == 101) {
            fail(ProtocolFailure, QStringLiteral("The server switched to another protocol, which was not asked for"));
            return false;
        }
        if (status < 200)
            continue; // an informational head: the answer follows
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                     QString::fromLatin1(statusLine.mid(statusLine.indexOf(' ', statusLine.indexOf(' ') + 1) + 1)));
        QList<std::pair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, or with nothing before it, is skipped and does not fail the
            // answer.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Repeated headers are one, their values joined, as the network layer joins them.
            auto same = std::find_if(headers.begin(), headers.end(),
                                     [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
            if (same == headers.end())
                headers.append({name, value});
            else
                same->second += ", " + value;
        }
        // Set after the joining, because setRawHeader() replaces an earlier value of the same
        // name.
        for (const auto &[name, value] : headers)
            setRawHeader(name, value);
        // The order decides: answers that have no body by rule come first, whatever their headers
        // say, then chunked, which wins over a Content-Length, then the length. With none of these
        // the body runs until the server closes.
        const QByteArray encoding = rawHeader("Transfer-Encoding").toLower();
        if (m_method == "HEAD" || status == 204 || status == 304) {
            m_framing = Framing::none;
        } else if (encoding.contains("chunked")) {
            m_framing = Framing::chunked;
            m_remaining = -1; // a size line comes first
        } else if (hasRawHeader("Content-Length")) {
            // Repeated lengths were joined above, so two headers of 5 read "5, 5", which is not a
            // number and fails the answer. A length of 0 is treated as no body, and readBody()
            // completes at once.
            bool read = false;
            m_remaining = rawHeader("Content-Length").trimmed().toLongLong(&read);
            if (!read || m_remaining < 0) {
                fail(ProtocolFailure, QStringLiteral("The server's answer has an unreadable length"));
                return false;
            }
            m_framing = m_remaining == 0 ? Framing::none : Framing::length;
        } else {
            m_framing = Framing::untilClose;
        }
        m_headRead = true;
        Q_EMIT metaDataChanged();
        // A slot on metaDataChanged may have called abort(), and the body must then not be read.
        return !m_ended;
    }
}

// Moves what has arrived from m_input to m_body according to the framing, announces it, and
// completes the reply if the framing shows its end.
void CheckedReply::readBody()
{
    const qsizetype before = m_body.size() - m_bodyRead;
    bool done = false;
    switch (m_framing) {
    case Framing::none:
        done = true;
        break;
    case Framing::length: {
        // Takes no more than the stated length: with 10 bytes to come and 4 arrived, 6 remain.
        // Bytes beyond the length stay in m_input and do not reach the reader.
        const qint64 taken = std::min<qint64>(m_remaining, m_input.size());
        m_body.append(m_input.constData(), qsizetype(taken));
        m_input.remove(0, qsizetype(taken));
        m_remaining -= taken;
        done = m_remaining == 0;
        break;
    }
    case Framing::chunked:
        done = readChunks();
        if (m_ended)
            return;
        break;
    // Nothing in the bytes marks the end here, so done stays false and socketEnded() completes the
    // reply.
    case Framing::untilClose:
        m_body.append(m_input);
        m_input.clear();
        break;
    }
    if (m_body.size() - m_bodyRead > before)
        Q_EMIT readyRead();
    // Checked again because a slot on readyRead may have aborted the reply.
    if (done && !m_ended)
        complete();
}

// The chunks that have arrived whole, and the parts of one that has not;
// true once the last chunk and its trailers are in.
bool CheckedReply::readChunks()
{
    // m_remaining holds the state between calls: above 0 the bytes left of a chunk, -1 a size line
    // is due, -2 the line end after a chunk, -3 trailers. For "5", "hello", "0" and a blank line
    // it goes from -1 to 5, to -2 after the data, back to -1, then to -3, where the blank line
    // returns true.
    for (;;) {
        if (m_remaining > 0) {
            const qint64 taken = std::min<qint64>(m_remaining, m_input.size());
            m_body.append(m_input.constData(), qsizetype(taken));
            m_input.remove(0, qsizetype(taken));
            m_remaining -= taken;
            if (m_remaining > 0)
                return false;
            m_remaining = -2; // the line end after a chunk
        }
        const qsizetype lineEnd = m_input.indexOf("\r\n");
        // An unfinished line stays in m_input until more arrives, up to the size limit of a head.
        if (lineEnd < 0) {
            if (m_input.size() > maxHeadBytes)
                fail(ProtocolFailure, QStringLiteral("The server's answer has an unreadable chunk"));
            return false;
        }
        const QByteArray line = m_input.left(lineEnd);
        m_input.remove(0, lineEnd + 2);
        if (m_remaining == -2) {
            if (!line.isEmpty()) {
                fail(ProtocolFailure, QStringLiteral("The server's answer has an unreadable chunk"));
                return false;
            }
            m_remaining = -1;
            continue;
        }
        if (m_remaining == -3) {
            // Trailers, up to a blank line.
            if (line.isEmpty())
                return true;
            continue;
        }
        // The size is hexadecimal and may be followed by an extension, which is dropped: "1a;x=y"
        // gives 26.
        QByteArray size = line;
        if (const qsizetype semicolon = size.indexOf(';'); semicolon >= 0)
            size.truncate(semicolon);
        bool read = false;
        const qint64 length = size.trimmed().toLongLong(&read, 16);
        if (!read || length < 0) {
            fail(ProtocolFailure, QStringLiteral("The server's answer has an unreadable chunk"));
            return false;
        }
        // A size of 0 marks the last chunk; only trailers follow.
        m_remaining = length == 0 ? -3 : length;
    }
}

void CheckedReply::socketEnded()
{
    if (m_ended)
        return;
    // What is still buffered is read first.
    if (m_socket->bytesAvailable() > 0)
        readAnswer();
    // The buffered bytes may have completed or failed the reply.
    if (m_ended)
        return;
    // A pinned server that hangs up in the handshake has not proven itself, so this counts as a
    // refusal and not as a lost connection. A reason already set by sslErrors() is kept.
    if (!m_refusal && m_check.isPinned() && m_connected && !m_encrypted)
        m_refusal = pinRefusal(QStringLiteral("it did not show its certificate"));
    if (m_refusal) {
        fail(ConnectionRefusedError, *m_refusal);
    } else if (!m_headRead && m_sentBytes < m_requestBytes) {
        // Closed while the body went out: the words say nothing of why (a
        // server that takes no request this large closes the connection so),
        // which the caller tells with the request's size.
        fail(RemoteHostClosedError, QString());
    } else if (!m_headRead) {
        fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
    } else if (m_framing == Framing::untilClose) {
        // With this framing the close is the regular end of the body; for the others it comes too
        // early, since a complete answer would already have ended the reply.
        complete();
    } else {
        fail(RemoteHostClosedError, QStringLiteral("The server closed the connection before the answer was complete"));
    }
}

// Turns the socket's error into the reply's. A close by the server arrives as an error too, though
// it may be the normal end of an answer, so socketEnded() judges it.
void CheckedReply::socketFailed()
{
    if (m_ended)
        return;
    if (!m_refusal && m_check.isPinned() && m_connected && !m_encrypted)
        m_refusal = pinRefusal(QStringLiteral("it did not show its certificate (") + m_socket->errorString() + u')');
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
        socketEnded();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
        return;
    // Both a failed verification and a broken handshake come here. A stored refusal is the better
    // explanation and goes first.
    case QAbstractSocket::SslHandshakeFailedError:
        if (m_refusal)
            fail(ConnectionRefusedError, *m_refusal);
        else
            fail(SslHandshakeFailedError, QStringLiteral("SSL handshake failed: ") + m_socket->errorString());
        return;
    // Once the head is in and the connection is down, the framing decides in socketEnded() whether
    // the answer was complete.
    default:
        if (m_refusal)
            fail(ConnectionRefusedError, *m_refusal);
        else if (m_headRead && m_socket->state() != QAbstractSocket::ConnectedState)
            socketEnded();
        else
            fail(UnknownNetworkError, m_socket->errorString());
        return;
    }
}

// The reason is stored before fail() emits its signals, so that a slot on finished already finds
// it in refusal().
void CheckedReply::refuse(const QString &reason)
{
    m_refusal = reason;
    fail(ConnectionRefusedError, reason);
}

// The first outcome stands: fail() and complete() both return if the reply has ended. m_ended is
// set before anything is emitted, so a slot that calls abort() does not finish the reply twice.
void CheckedReply::fail(NetworkError code, const QString &text)
{
    if (m_ended)
        return;
    m_ended = true;
    setError(code, text);
    end();
    Q_EMIT errorOccurred(code);
    Q_EMIT finished();
}

void CheckedReply::complete()
{
    if (m_ended)
        return;
    m_ended = true;
    // The socket is closed before the signals, but m_body is kept, so slots can still read the
    // rest of the answer.
    end();
    Q_EMIT readChannelFinished();
    Q_EMIT finished();
}

// Shared by fail() and complete(), which set m_ended first. Marking the reply finished here makes
// isFinished() true within the slots they then call.
void CheckedReply::end()
{
    setFinished(true);
    if (m_socket) {
        // One exchange per connection: it ends with the answer.
        m_socket->disconnect(this);
        // Already disconnected from the reply, so dropping the connection does not come back as
        // socketEnded() or socketFailed().
        m_socket->abort();
    }
}

// Does nothing once the reply has ended, by the guard in fail().
void CheckedReply::abort()
{
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 CheckedReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (m_body.size() - m_bodyRead);
}

qint64 CheckedReply::readData(char *data, qint64 maxSize)
{
    // The bytes before m_bodyRead were handed out earlier; only those after it are left.
    const qint64 available = m_body.size() - m_bodyRead;
    // 0 says that nothing is there yet but more may come; -1 says that the body is at its end.
    if (available == 0)
        return m_ended ? -1 : 0;
    const qint64 taken = std::min(maxSize, available);
    std::memcpy(data, m_body.constData() + m_bodyRead, size_t(taken));
    m_bodyRead += qsizetype(taken);
    // The buffer is emptied once all of it is read; until then only the position moves, which
    // spares shifting the rest on every small read.
    if (m_bodyRead == m_body.size()) {
        m_body.clear();
        m_bodyRead = 0;
    }
    return taken;
}

} // namespace tandro
