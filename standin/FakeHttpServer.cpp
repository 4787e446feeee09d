// How the fake HTTP server reads each request, answers it from its routes and closes the connection.
#include "standin/FakeHttpServer.h"

#include "base/SocketOwner.h"
#include "standin/LoopbackPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace tandro::test {

namespace {

// Serves HTTP/1.1 requests on a loopback port from a table of routes, one request and one answer
// per connection. The server accepts sockets and wraps each in a connection, which gathers bytes
// until a whole request is there, asks the server whether to refuse it, then has it recorded and
// answered by a route or the fallback. The answer goes out as head, body, timed chunks and live
// stream, in that order, and its pauses run on the server's clock. Connections belong to the
// server and are destroyed through a queued call after the socket disconnects, so none of them
// goes away under its own running code.
constexpr qsizetype maxHeadBytes = 1024 * 1024;

// A status outside the table still gets a phrase, so 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Both the head and the senders of the body ask this, so a 204 answer whose body was set goes out
// as a head alone, without Content-Length or Transfer-Encoding.
bool hasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The size is in hexadecimal and counts only the bytes, not the line breaks around them: 26 bytes
// go out behind "1a". Empty bytes would produce the frame that ends the body, so callers filter
// them out first.
QByteArray chunkFrame(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Parses a chunked body at the start of data. Returns the bytes it used, or
// 0 while it is incomplete, or -1 when it is malformed.
qsizetype parseChunked(const QByteArray &data, qsizetype from, QByteArray &body)
{
    // Each call starts over from the first chunk, because the caller keeps the raw bytes and
    // parses them again whenever more arrive; clearing body discards what an earlier attempt
    // collected. For "4\r\nWiki\r\n0\r\n\r\n" with from 0, pos moves 0, 3, 9, 12, 14, body becomes
    // "Wiki" and 14 is returned.
    qsizetype pos = from;
    body.clear();
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return 0;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        // Chunk extensions after a semicolon are ignored: "5;x=1" reads as size 5.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return -1;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, then a blank line.
            for (;;) {
                const qsizetype end = data.indexOf("\r\n", pos);
                if (end < 0)
                    return 0;
                const bool blank = end == pos;
                pos = end + 2;
                if (blank)
                    return pos - from;
            }
        }
        // The 2 stands for the line break behind the chunk's bytes; a chunk is taken only once
        // that has arrived too.
        if (data.size() < pos + size + 2)
            return 0;
        body.append(data.mid(pos, size));
        pos += size + 2;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Connection: reads one request, sends one answer, closes.

class FakeHttpServer::Connection {
public:
    Connection(FakeHttpServer *server, QTcpSocket *socket) : m_server(server), m_socket(socket)
    {
        // Turns off the delay that joins small writes, so that separately sent chunks leave
        // promptly.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { readRequest(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { closed(); });
    }

    ~Connection()
    {
        // Detaching comes first: the producer may hold the stream or the pending answer longer
        // than this connection lives, and their callbacks capture this. Passing true also runs
        // clientGone, unless the producer had already finished or answered.
        if (m_response.stream)
            m_response.stream->detach(true);
        if (m_response.pending)
            m_response.pending->detach(true);
        // A timer still waiting would call into the destroyed connection.
        for (const Clock::TimerId id : m_timers)
            m_server->m_clock.cancel(id);
        // The signals are cut before abort, which can itself emit disconnected and would otherwise
        // queue a second removal of this connection.
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

private:
    // Runs on every readyRead and parses the buffer from its start each time until the request is
    // whole. Nothing of a partial request is kept except the raw bytes, so the early returns need
    // no cleanup.
    void readRequest()
    {
        if (m_answering) {
            // One request per connection: what comes after it is dropped
            // unkept, however much a client sends.
            static_cast<void>(m_socket->skip(m_socket->bytesAvailable()));
            return;
        }
        m_buffer.append(m_socket->readAll());
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // The bound applies only while the end of the head has not been found; the size of a
            // body is the admission's concern.
            if (m_buffer.size() > maxHeadBytes)
                m_socket->abort();
            return;
        }
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            m_socket->abort();
            return;
        }
        request.method = requestLine[0];
        request.target = QString::fromUtf8(requestLine[1]);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, or with nothing before it, is skipped rather than failing
            // the request.
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyStart = headEnd + 4;
        // Chunked encoding takes precedence: when it is present, Content-Length is not even read.
        const bool chunked = request.header("Transfer-Encoding").toLower().contains("chunked");
        qint64 length = 0;
        if (!chunked && request.hasHeader("Content-Length")) {
            bool valid = false;
            length = request.header("Content-Length").toLongLong(&valid);
            if (!valid || length < 0) {
                m_socket->abort();
                return;
            }
        }
        // A chunked body is as long as what came of it so far.
        if (std::optional<FakeResponse> refused =
                m_server->refusal(request, chunked ? m_buffer.size() - bodyStart : length)) {
            m_buffer.clear();
            answerWith(std::move(*refused));
            return;
        }
        if (chunked) {
            const qsizetype used = parseChunked(m_buffer, bodyStart, request.body);
            if (used < 0) {
                m_socket->abort();
                return;
            }
            // Zero means incomplete, not empty: an empty chunked body still uses the 5 bytes of
            // "0\r\n\r\n".
            if (used == 0) {
                continueIfExpected(request);
                return;
            }
        } else {
            if (m_buffer.size() - bodyStart < length) {
                continueIfExpected(request);
                return;
            }
            request.body = m_buffer.mid(bodyStart, length);
        }
        m_buffer.clear();
        // Set before the signal and the handler run, so that bytes arriving while either of them
        // runs the event loop are dropped instead of being read as another request.
        m_answering = true;
        // Recorded before it is answered, so a slot or a handler that looks at requests() finds
        // the current request there.
        m_server->m_requests.append(request);
        Q_EMIT m_server->requestReceived(request);
        m_response = m_server->answer(request);
        // The local copy of the pointer keeps the pending answer alive during attach: when the
        // route has already answered, the sink runs at once and overwrites m_response, which held
        // the other reference.
        if (const std::shared_ptr<FakePendingAnswer> pending = m_response.pending) {
            // The route answers later; the connection waits without holding
            // up the server.
            pending->attach([this](FakeResponse response) {
                m_response = std::move(response);
                if (!m_closed)
                    after(m_response.delay, [this] { sendHead(); });
            });
            return;
        }
        after(m_response.delay, [this] { sendHead(); });
    }

    // Answers without serving the request (nor keeping it).
    void answerWith(FakeResponse response)
    {
        // This also makes later bytes of the refused body go to the discarding branch of
        // readRequest.
        m_answering = true;
        m_response = std::move(response);
        static_cast<void>(m_socket->skip(m_socket->bytesAvailable()));
        sendHead();
    }

    // Called on each read that leaves the body incomplete; the flag keeps the interim answer to
    // one per connection.
    void continueIfExpected(const RecordedRequest &request)
    {
        if (!m_sentContinue && request.header("Expect").toLower() == "100-continue") {
            m_sentContinue = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }

    // Runs fn after pause on the server's clock, right away when there is none.
    void after(Duration pause, std::function<void()> fn)
    {
        if (pause.count() <= 0) {
            fn();
            return;
        }
        // The callback needs its own id to take itself off the list, but the id is known only when
        // callAfter returns, hence the shared holder. It leaves the list before fn runs, as fn may
        // add the next timer.
        auto id = std::make_shared<Clock::TimerId>(0);
        *id = m_server->m_clock.callAfter(pause, [this, id, fn = std::move(fn)] {
            std::erase(m_timers, *id);
            if (!m_closed)
                fn();
        });
        m_timers.push_back(*id);
    }

    void sendHead()
    {
        if (m_response.dropWithoutAnswer) {
            m_socket->disconnectFromHost();
            return;
        }
        const int status = m_response.status;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto &[name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        const bool bodyAllowed = !hasNoBody(status);
        // The length of a live body is not known when the head is sent, so a stream forces chunked
        // encoding whatever the route set.
        if (m_response.stream)
            m_response.chunkedEncoding = true;
        if (bodyAllowed) {
            if (m_response.chunkedEncoding) {
                head += "Transfer-Encoding: chunked\r\n";
            } else {
                // The announced length covers the body and the later chunks: body "ab" with chunks
                // "cd" and "e" gives 5.
                qsizetype length = m_response.body.size();
                for (const FakeChunk &chunk : m_response.chunks)
                    length += chunk.bytes.size();
                head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            }
        }
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        if (bodyAllowed && !m_response.body.isEmpty())
            sendBytes(m_response.body);
        m_socket->flush();
        m_nextChunk = 0;
        // The flush can discover that the client has left; closed() has then set the flag, and
        // there is nobody to send to.
        if (!m_closed)
            sendNextChunk();
    }

    void sendBytes(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return; // an empty chunk would end a chunked body
        m_socket->write(m_response.chunkedEncoding ? chunkFrame(bytes) : bytes);
    }

    // Sends chunks in a loop until one has a pause, then returns and lets the timer resume at the
    // same index. With pauses 0, 50 and 50 ms, the first chunk goes out at once and the other two
    // each from their own timer.
    void sendNextChunk()
    {
        const bool bodyAllowed = !hasNoBody(m_response.status);
        while (bodyAllowed && m_nextChunk < m_response.chunks.size()) {
            const FakeChunk &chunk = m_response.chunks[m_nextChunk];
            if (chunk.delayBefore.count() > 0) {
                // The callback looks the chunk up again by index, which stays unchanged during the
                // wait, instead of capturing the reference.
                after(chunk.delayBefore, [this] {
                    sendBytes(m_response.chunks[m_nextChunk].bytes);
                    m_socket->flush();
                    ++m_nextChunk;
                    if (!m_closed)
                        sendNextChunk();
                });
                return;
            }
            sendBytes(chunk.bytes);
            m_socket->flush();
            ++m_nextChunk;
            if (m_closed)
                return;
        }
        if (bodyAllowed && m_response.stream) {
            // Whatever the producer wrote before this point was held back by the stream and is
            // sent now, behind the head and the chunks. If the producer has already finished,
            // finishBody runs inside this call.
            m_response.stream->attach(
                [this](const QByteArray &bytes) {
                    sendBytes(bytes);
                    m_socket->flush();
                },
                [this] { finishBody(); });
            return;
        }
        finishBody();
    }

    void finishBody()
    {
        // Passing false lets go of the callbacks without telling the producer that the client
        // left.
        if (m_response.stream)
            m_response.stream->detach(false);
        // The zero-size chunk marks a complete body. Leaving it out for a dropped answer is what
        // lets the client notice that a chunked body was cut short.
        if (!m_response.dropAfterChunks && m_response.chunkedEncoding && !hasNoBody(m_response.status))
            m_socket->write("0\r\n\r\n");
        // Must be set before disconnecting, because disconnected can arrive from within that call
        // and closed() reads this flag to decide whether the answer was interrupted.
        m_complete = !m_response.dropAfterChunks;
        // Sends what is still buffered, then closes.
        m_socket->disconnectFromHost();
    }

    // The socket says the client left, possibly from inside a write of ours
    // (a flush that meets the closed connection): the connection goes on the
    // next turn of the event loop, never under a member still running.
    void closed()
    {
        if (m_closed)
            return;
        m_closed = true;
        // The client left before the answer was complete.
        const bool interrupted = m_answering && !m_complete && !m_response.dropWithoutAnswer &&
                                 !m_response.dropAfterChunks;
        FakeHttpServer *server = m_server;
        // The server is the receiver, so the queued call is discarded if the server is destroyed
        // first, together with its connections.
        QMetaObject::invokeMethod(
            server, [server, connection = this, interrupted] { server->connectionClosed(connection, interrupted); },
            Qt::QueuedConnection); // deletes this
    }

    FakeHttpServer *m_server;
    QTcpSocket *m_socket;
    // Raw bytes of the request so far, head included; emptied once the request is accepted or
    // refused.
    QByteArray m_buffer;
    FakeResponse m_response;
    // Timers not yet fired, kept so that the destructor can cancel them.
    std::vector<Clock::TimerId> m_timers;
    qsizetype m_nextChunk = 0;
    bool m_answering = false;
    bool m_sentContinue = false;
    // True once the whole answer was handed to the socket; closed() uses it to tell a normal end
    // from a client that left early.
    bool m_complete = false;
    bool m_closed = false;
};

// ---------------------------------------------------------------------------
// FakeHttpServer

namespace {

QTcpServer *makeServer(QObject *parent, const std::optional<QSslConfiguration> &tls)
{
    if (!tls)
        return new QTcpServer(parent);
    auto *server = new QSslServer(parent);
    server->setSslConfiguration(*tls);
    // A connection whose handshake fails is let go (one that was handed on
    // is its connection's).
    QObject::connect(server, &QSslServer::errorOccurred, server, [](QSslSocket *socket) {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    return server;
}

} // namespace

FakeHttpServer::FakeHttpServer(Clock &clock, QObject *parent, std::optional<QSslConfiguration> tls)
    : QObject(parent), m_clock(clock), m_server(makeServer(this, tls)), m_tls(tls.has_value())
{
    m_fallback = [](const RecordedRequest &) {
        return json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}});
    };
    // A TLS connection is handed on once its handshake is done, later than
    // the server announces a new connection.
    if (m_tls)
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::acceptConnections);
    else
        connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::acceptConnections);
    // Port 0 lets the system choose a free port, which port() and url() report afterwards, so
    // several servers can run side by side.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

FakeHttpServer::~FakeHttpServer()
{
    // Done while the other members are still intact, since each connection cancels its timers on
    // the server's clock and may run a producer's clientGone callback.
    m_connections.clear();
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, Handler handler)
{
    // The path is compared as written, query included, so "/a" and "/a?x=1" are two routes and
    // neither replaces the other.
    for (Route &route : m_routes) {
        if (route.method == method && route.path == path) {
            route.handler = std::move(handler);
            return;
        }
    }
    m_routes.push_back({method, path, std::move(handler)});
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, FakeResponse response)
{
    // Each request gets a copy of the response, but copies share the stream and pending pointers,
    // so an answer that has one of these belongs to a single request.
    on(method, path, [response = std::move(response)](const RecordedRequest &) { return response; });
}

void FakeHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

QString FakeHttpServer::url() const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(port());
}

QUrl FakeHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(url() + pathAndQuery);
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

QList<RecordedRequest> FakeHttpServer::requests(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &request : m_requests) {
        if (request.method == method && request.path() == path)
            out.append(request);
    }
    return out;
}

// Counts everything recorded since the last clearRequests(), including requests that arrived
// before the call; refused requests are not recorded and do not count. It processes events itself,
// so slots and handlers run while it waits.
bool FakeHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_requests.size() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

int FakeHttpServer::openConnections() const
{
    return static_cast<int>(m_connections.size());
}

FakeResponse FakeHttpServer::json(int status, const QJsonValue &body)
{
    // A value that is neither an array nor an object, such as null or a number, is sent as an
    // empty object.
    const QJsonDocument doc = body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject());
    return text(status, doc.toJson(QJsonDocument::Compact), "application/json");
}

FakeResponse FakeHttpServer::text(int status, QByteArray body, QByteArray contentType)
{
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append({"Content-Type", std::move(contentType)});
    return response;
}

FakeResponse FakeHttpServer::empty(int status)
{
    FakeResponse response;
    response.status = status;
    return response;
}

FakeResponse FakeHttpServer::sse(const QList<QByteArray> &pieces, Duration pause)
{
    FakeResponse response;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/event-stream"));
    response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    response.chunkedEncoding = true;
    // The pause lies between pieces, so the first has none: three pieces with 50 ms wait 0, 50 and
    // 50 ms.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        response.chunks.append({pieces[i], i == 0 ? Duration(0) : pause});
    return response;
}

FakeResponse FakeHttpServer::drop()
{
    FakeResponse response;
    response.dropWithoutAnswer = true;
    return response;
}

FakeResponse FakeHttpServer::liveSse()
{
    // Starts from an event stream without pieces, which provides the headers; the producer's
    // writes then follow directly after the head.
    FakeResponse response = sse({});
    response.stream = std::make_shared<FakeBodyStream>();
    return response;
}

FakeResponse FakeHttpServer::later()
{
    // Only pending matters here: the answer given later replaces this response as a whole, so a
    // status, header or delay set on it has no effect.
    FakeResponse response;
    response.pending = std::make_shared<FakePendingAnswer>();
    return response;
}

FakeHttpServer::Handler FakeHttpServer::sequence(QList<FakeResponse> responses)
{
    // The position is shared because answer() copies the handler before each call; a counter held
    // by value would start at 0 every time. Three responses are served as 0, 1, 2, 2, 2.
    auto next = std::make_shared<qsizetype>(0);
    return [responses = std::move(responses), next](const RecordedRequest &) {
        // Without this, the index below would be -1.
        if (responses.isEmpty())
            return empty(500);
        const qsizetype i = std::min(*next, responses.size() - 1);
        ++*next;
        return responses[i];
    };
}

QByteArray FakeHttpServer::sseEvent(const QByteArray &data, const QByteArray &event)
{
    QByteArray out;
    if (!event.isEmpty())
        out += "event: " + event + '\n';
    out += "data: " + data + "\n\n";
    return out;
}

void FakeHttpServer::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_admission.sameUserOnly) {
            const std::optional<uid_t> user = socketOwner::peerUser(
                {socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort()});
            // An unknown owner is an empty optional, which differs from every user id, so it is
            // refused as well.
            if (user != ::geteuid()) {
                qWarning("Refused a connection from port %u: %s", unsigned(socket->peerPort()),
                         user ? "another user's process made it" : "its owner is not known");
                socket->abort();
                socket->deleteLater();
                continue;
            }
        }
        m_connections.push_back(std::make_unique<Connection>(this, socket));
    }
}

// Nothing returned means the request may go on. The Host is checked before the size, so a request
// failing both gets 421, and a body exactly as long as the limit passes.
std::optional<FakeResponse> FakeHttpServer::refusal(const RecordedRequest &head, qint64 bodyBytes) const
{
    if (m_admission.loopbackHostOnly && !standin::hostNamesThisComputer(head.header("Host")))
        return json(421, QJsonObject{{QStringLiteral("detail"),
                                      QStringLiteral("This server answers only requests addressed to this computer "
                                                     "(localhost or a loopback address)")}});
    if (m_admission.maxBodyBytes && bodyBytes > *m_admission.maxBodyBytes)
        return json(413, QJsonObject{{QStringLiteral("detail"),
                                      QStringLiteral("The request body is larger than the %1 bytes this server takes")
                                          .arg(*m_admission.maxBodyBytes)}});
    return std::nullopt;
}

FakeResponse FakeHttpServer::answer(const RecordedRequest &request)
{
    const QString path = request.path();
    // A route with a query is the more precise match.
    for (const Route &route : m_routes) {
        if (route.method == request.method && route.path.contains(QLatin1Char('?')) && route.path == request.target)
            return Handler(route.handler)(request); // the handler may add routes
    }
    for (const Route &route : m_routes) {
        // The handler is copied here too: a route added during the call can move the table's
        // storage, and with it the function being run.
        if (route.method == request.method && !route.path.contains(QLatin1Char('?')) && route.path == path)
            return Handler(route.handler)(request);
    }
    return m_fallback(request);
}

void FakeHttpServer::connectionClosed(Connection *connection, bool interrupted)
{
    if (interrupted)
        ++m_interrupted;
    // Erasing the owning pointer destroys the connection, so the pointer must not be used after
    // this.
    std::erase_if(m_connections, [connection](const auto &c) { return c.get() == connection; });
}

} // namespace tandro::test
