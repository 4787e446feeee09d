// A fake HTTP/1.1 server on loopback: the tests' backend and providers, and the stand-in backend's server.
#pragma once

#include "base/Clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;

namespace tandro::test {

// One request as the fake server received it.
struct RecordedRequest {
    QByteArray method;
    // Path and query exactly as sent, e.g. "/api/v1/models?limit=5".
    QString target;
    // Header lines in the order sent, names as sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The body (a chunked upload is already put together).
    QByteArray body;

    // The path without the query.
    QString path() const;
    QUrlQuery query() const;
    // The first header of that name, compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The body read as a JSON object; empty when it is not one.
    QJsonObject json() const;
};

// A piece of a body sent on its own, after a pause.
struct FakeChunk {
    QByteArray bytes;
    Duration delayBefore{0};
};

// A body written while it is being sent: the producer writes pieces as they
// come and ends it; the connection sends each piece at once (chunked). When
// the client leaves first, clientGone runs, so the producer can stop.
class FakeBodyStream {
public:
    void write(const QByteArray &bytes);
    // Ends the body; later writes are dropped.
    void finish();
    bool isFinished() const { return m_finished; }
    bool isClientGone() const { return m_clientGone; }
    std::function<void()> clientGone;

    // For the connection: where pieces go once the head is sent.
    void attach(std::function<void(const QByteArray &)> sink, std::function<void()> end);
    void detach(bool clientLeft);

private:
    std::function<void(const QByteArray &)> m_sink;
    std::function<void()> m_end;
    QByteArray m_pending;
    bool m_finished = false;
    bool m_clientGone = false;
};

class FakePendingAnswer;

// What the fake server answers. Build it with the FakeHttpServer helpers and
// adjust it with the with... functions, e.g.
//   FakeHttpServer::json(200, obj).withHeader("ETag", "\"v1\"").withDelay(50ms)
struct FakeResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Sent at once, right after the head.
    QByteArray body;
    // Sent after body, one by one, each after its pause.
    QList<FakeChunk> chunks;
    // Transfer-Encoding: chunked; otherwise Content-Length of the whole body.
    bool chunkedEncoding = false;
    // Pause before anything is sent.
    Duration delay{0};
    // Close the connection after the chunks, leaving the body unfinished.
    bool dropAfterChunks = false;
    // Close the connection without answering at all.
    bool dropWithoutAnswer = false;
    // Sent after body and chunks as it is written (chunked); the answer ends
    // when the stream is finished.
    std::shared_ptr<FakeBodyStream> stream;
    // The whole answer comes later, through pending (FakeHttpServer::later()):
    // the route returns at once and the server serves other requests while
    // the answer is made.
    std::shared_ptr<FakePendingAnswer> pending;

    FakeResponse withHeader(QByteArray name, QByteArray value) const;
    FakeResponse withDelay(Duration pause) const;
    FakeResponse droppingConnection() const;
};

// An answer that a route gives later, once (an upstream server's reply it
// waits for): answer() sends it. When the client leaves first, clientGone
// runs, so the producer can stop, and a later answer() is dropped.
class FakePendingAnswer {
public:
    void answer(FakeResponse response);
    bool isAnswered() const { return m_answered; }
    bool isClientGone() const { return m_clientGone; }
    std::function<void()> clientGone;

    // For the connection: where the answer goes.
    void attach(std::function<void(FakeResponse)> sink);
    void detach(bool clientLeft);

private:
    std::function<void(FakeResponse)> m_sink;
    std::optional<FakeResponse> m_response;
    bool m_answered = false;
    bool m_clientGone = false;
};

// Who a FakeHttpServer lets in and how much it reads. The defaults let
// everything in, as a test's fake server needs; the stand-in backend, which
// serves the user's real chats, closes it down.
struct FakeServerAdmission {
    // Connections from another user's processes are closed unanswered (the
    // peer's user is the kernel's word, base/SocketOwner.h).
    bool sameUserOnly = false;
    // A request whose Host does not name this computer gets 421, so a web
    // page whose name was rebound to 127.0.0.1 reaches nothing.
    bool loopbackHostOnly = false;
    // A request body longer than this gets 413 before it is read (none: no
    // bound).
    std::optional<qint64> maxBodyBytes;
};

// A fake HTTP/1.1 server on 127.0.0.1: in tests the company backend and the
// model providers, and the server of the stand-in backend (standin/). It needs
// neither Qt Test nor the test tree. It answers each request from a route table, records every
// request, and closes the connection after every answer ("Connection: close";
// no keep-alive). Unknown routes get 404 with {"detail":"Not Found"}.
//
//   FakeHttpServer server;
//   server.on("GET", "/api/v1/users/me", FakeHttpServer::json(200, user));
//   server.on("POST", "/api/v1/ai/completions", FakeHttpServer::sse({"data: {\"ty", "pe\":1}\n\n"}));
//   client.setBaseUrl(server.url());
//   ...
//   QCOMPARE(server.requests().last().header("Authorization"), "Bearer t");
//
// Pauses run on the given clock (the real one unless a test passes another).
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    // tls: serve HTTPS with that configuration's certificate and key (the
    // connection's handshake comes first, and a connection that fails it
    // goes unanswered); plain HTTP without.
    explicit FakeHttpServer(Clock &clock = Clock::system(), QObject *parent = nullptr,
                            std::optional<QSslConfiguration> tls = std::nullopt);
    ~FakeHttpServer() override;

    // A route. A path with "?" must match path and query exactly; a path
    // without matches any query. Adding a route again replaces it.
    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, FakeResponse response);
    // Answers requests that match no route (404 by default).
    void setFallback(Handler handler);
    void setAdmission(FakeServerAdmission admission) { m_admission = admission; }

    // "http://127.0.0.1:<port>" ("https://" with TLS), without a trailing "/".
    QString url() const;
    QUrl url(const QString &pathAndQuery) const;
    quint16 port() const;

    QList<RecordedRequest> requests() const { return m_requests; }
    // Requests with that method and path (query ignored).
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until count requests arrived in all; false on timeout.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    // Answers that the client closed before they were complete.
    int interruptedAnswers() const { return m_interrupted; }
    int openConnections() const;

    // Answers.
    static FakeResponse json(int status, const QJsonValue &body);
    static FakeResponse text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static FakeResponse empty(int status);
    // A text/event-stream answer with status 200, sent as the given pieces
    // (cut anywhere, even inside an event or a UTF-8 character) with the pause
    // between them, in chunked encoding.
    static FakeResponse sse(const QList<QByteArray> &pieces, Duration pause = Duration(0));
    // The connection closes without an answer. (Qt's client sends such a GET
    // once more before it reports RemoteHostClosedError.)
    static FakeResponse drop();
    // A text/event-stream answer with status 200 whose events are written
    // later, through the returned response's stream.
    static FakeResponse liveSse();
    // An answer given later through the returned response's pending.
    static FakeResponse later();
    // Answers the requests of a route in turn; the last answer repeats.
    static Handler sequence(QList<FakeResponse> responses);

    // "event: <event>\n" (when given) "data: <data>\n\n".
    static QByteArray sseEvent(const QByteArray &data, const QByteArray &event = {});

Q_SIGNALS:
    void requestReceived(const tandro::test::RecordedRequest &request);

private:
    class Connection;
    friend class Connection;

    void acceptConnections();
    FakeResponse answer(const RecordedRequest &request);
    // The answer to a request refused on its head alone (its Host, its
    // length), before its body is read.
    std::optional<FakeResponse> refusal(const RecordedRequest &head, qint64 bodyBytes) const;
    void connectionClosed(Connection *connection, bool interrupted);

    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };

    Clock &m_clock;
    QTcpServer *m_server;
    bool m_tls = false;
    std::vector<Route> m_routes;
    Handler m_fallback;
    FakeServerAdmission m_admission;
    QList<RecordedRequest> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_interrupted = 0;
};

} // namespace tandro::test

// Test data rows carry whole answers.
Q_DECLARE_METATYPE(tandro::test::FakeResponse)
