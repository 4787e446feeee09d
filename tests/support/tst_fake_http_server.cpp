// Tests of the fake HTTP server: routes and recorded requests, delays, streams, dropped connections.
#include <QJsonArray>
#include "base/SseFramer.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

namespace {

// Checks the fake server from the client's side, with a real QNetworkAccessManager talking to it
// over loopback. Each test starts its own server, sets up routes, sends requests and compares both
// what the client received and what the server recorded. Plain answers go through fetch(), which
// runSync() drives to its end; streamed ones go through readStream(), which fills a StreamRead
// while spinUntil() keeps the event loop turning.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray etag;
};

// The request, method and body are taken by value because the coroutine outlives the call that
// starts it. A failed request does not throw: its error lands in the answer, and the status stays
// 0 when no HTTP status arrived. Everything is copied out of the reply before it is scheduled for
// deletion.
QCoro::Task<Answer> fetch(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray method, QByteArray body)
{
    QNetworkReply *reply = nam->sendCustomRequest(request, method, body);
    co_await reply;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    answer.etag = reply->rawHeader("ETag");
    reply->deleteLater();
    co_return answer;
}

// Reads a streamed answer as it arrives and frames it.
struct StreamRead {
    QList<SseEvent> events;
    int reads = 0;
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

} // namespace

class FakeHttpServerTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_nam;

    QNetworkRequest request(const FakeHttpServer &server, const QString &pathAndQuery) const
    {
        return QNetworkRequest(server.url(pathAndQuery));
    }

    // Returns at once and fills `out` from the reply's signals, so `out` must stay valid until
    // `finished` is set. Both handlers share one framer, which carries an incomplete event over
    // from one read to the next.
    void readStream(QNetworkReply *reply, StreamRead *out)
    {
        auto framer = std::make_shared<SseFramer>();
        connect(reply, &QNetworkReply::readyRead, this, [reply, out, framer] {
            ++out->reads;
            out->events += framer->feed(reply->readAll());
        });
        connect(reply, &QNetworkReply::finished, this, [reply, out, framer] {
            // Bytes may still be unread when the reply finishes, so they are framed before the
            // framer is told that the stream ended. This last read is not counted in `reads`.
            out->events += framer->feed(reply->readAll());
            out->events += framer->finish();
            out->error = reply->error();
            out->finished = true;
            reply->deleteLater();
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A proxy configured on the machine must not come between the client and the loopback
        // server.
        m_nam.setProxy(QNetworkProxy::NoProxy);
    }

    void jsonRoutesAndRecordedRequests()
    {
        FakeHttpServer server;
        server.on("GET", QStringLiteral("/api/v1/users/me"),
                  FakeHttpServer::json(200, QJsonObject{{QStringLiteral("id"), 7}}).withHeader("ETag", "\"v1\""));
        server.on("POST", QStringLiteral("/api/v1/auth/login"),
                  FakeHttpServer::json(201, QJsonArray{QStringLiteral("ok")}));
        QVERIFY(server.url().startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(!server.url().endsWith(QLatin1Char('/')));

        QNetworkRequest get = request(server, QStringLiteral("/api/v1/users/me?fields=all"));
        get.setRawHeader("Authorization", "Bearer secret");
        const Answer user = runSync(fetch(&m_nam, get, "GET", {}));
        QCOMPARE(user.status, 200);
        QCOMPARE(QJsonDocument::fromJson(user.body).object().value(QStringLiteral("id")).toInt(), 7);
        QCOMPARE(user.etag, QByteArray("\"v1\""));

        QNetworkRequest post = request(server, QStringLiteral("/api/v1/auth/login"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const Answer login = runSync(fetch(&m_nam, post, "POST", R"({"email":"a@b.c"})"));
        QCOMPARE(login.status, 201);
        QCOMPARE(login.body, QByteArray(R"(["ok"])"));

        // The list is in order of arrival: the GET is at index 0 and the POST at index 1.
        const QList<RecordedRequest> all = server.requests();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].method, QByteArray("GET"));
        QCOMPARE(all[0].target, QStringLiteral("/api/v1/users/me?fields=all"));
        QCOMPARE(all[0].path(), QStringLiteral("/api/v1/users/me"));
        QCOMPARE(all[0].query().queryItemValue(QStringLiteral("fields")), QStringLiteral("all"));
        // Sent as "Authorization" and looked up in lower case: header names match whatever their
        // case.
        QCOMPARE(all[0].header("authorization"), QByteArray("Bearer secret"));
        QVERIFY(all[0].body.isEmpty());
        QCOMPARE(all[1].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(all[1].json().value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));
        QCOMPARE(server.requests("POST", QStringLiteral("/api/v1/auth/login")).size(), 1);
        // The header was set on the GET request alone, so it must not turn up on the next one from
        // the same manager.
        QVERIFY(!all[1].hasHeader("Authorization"));
    }

    void unknownRoutesAndQueryRoutes()
    {
        FakeHttpServer server;
        // A route with a query matches that query only, while one without a query takes the rest:
        // page=2 gets the first answer and page=3 falls through to the second.
        server.on("GET", QStringLiteral("/items?page=2"), FakeHttpServer::text(200, "second page"));
        server.on("GET", QStringLiteral("/items"), FakeHttpServer::text(200, "any page"));

        const Answer missing = runSync(fetch(&m_nam, request(server, QStringLiteral("/nope")), "GET", {}));
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.error, QNetworkReply::ContentNotFoundError);
        QCOMPARE(missing.body, QByteArray(R"({"detail":"Not Found"})"));
        // The method is part of the route.
        QCOMPARE(runSync(fetch(&m_nam, request(server, QStringLiteral("/items")), "DELETE", {})).status, 404);

        QCOMPARE(runSync(fetch(&m_nam, request(server, QStringLiteral("/items?page=2")), "GET", {})).body,
                 QByteArray("second page"));
        QCOMPARE(runSync(fetch(&m_nam, request(server, QStringLiteral("/items?page=3")), "GET", {})).body,
                 QByteArray("any page"));
        // Requests that matched no route are recorded too: /nope, the DELETE, page=2 and page=3
        // make four.
        QCOMPARE(server.requests().size(), 4);
    }

    void sequencesDelaysAndEncodings()
    {
        FakeHttpServer server;
        FakeResponse chunkedJson = FakeHttpServer::json(200, QJsonObject{{QStringLiteral("a"), 1}});
        chunkedJson.chunkedEncoding = true;
        server.on("GET", QStringLiteral("/token"),
                  FakeHttpServer::sequence({FakeHttpServer::empty(401), chunkedJson.withDelay(300ms)}));

        const Answer first = runSync(fetch(&m_nam, request(server, QStringLiteral("/token")), "GET", {}));
        QCOMPARE(first.status, 401);
        QElapsedTimer timer;
        timer.start();
        const Answer second = runSync(fetch(&m_nam, request(server, QStringLiteral("/token")), "GET", {}));
        // The answer is delayed by 300 ms; the check allows 10 ms less for timer inaccuracy.
        QVERIFY(timer.elapsed() >= 290);
        QCOMPARE(second.status, 200);
        // The client removes the chunked framing, so the body reads the same as one sent with a
        // fixed length.
        QCOMPARE(second.body, QByteArray(R"({"a":1})"));
        // The last answer repeats.
        QCOMPARE(runSync(fetch(&m_nam, request(server, QStringLiteral("/token")), "GET", {})).status, 200);

        // A fixed body sent in pieces keeps its Content-Length.
        FakeResponse pieces = FakeHttpServer::text(200, "he");
        // The body is the initial "he" followed by "ll" and "o", five bytes in all, so the client
        // sees "hello" only if the announced length covers the later pieces as well.
        pieces.chunks = {{"ll", 10ms}, {"o", 10ms}};
        server.on("GET", QStringLiteral("/pieces"), pieces);
        QCOMPARE(runSync(fetch(&m_nam, request(server, QStringLiteral("/pieces")), "GET", {})).body,
                 QByteArray("hello"));
    }

    void sseSplitMidEventArrivesWhole()
    {
        FakeHttpServer server;
        const QByteArray stream = FakeHttpServer::sseEvent(R"({"type":"message_start"})", "message_start") +
                                  FakeHttpServer::sseEvent("caf\xC3\xA9") + "data: [DONE]\r\n\r\n";
        // Cut inside a field name, inside a character and between CR and LF.
        const QList<QByteArray> pieces = {stream.left(3), stream.mid(3, 30), stream.mid(33, 9), stream.mid(42, 10),
                                          stream.mid(52, stream.size() - 53), stream.right(1)};
        // Guards the offsets above: the pieces start at 0, 3, 33, 42, 52 and the last byte, and
        // must join up without a gap or an overlap.
        QCOMPARE(pieces.join(), stream);
        // The pause between pieces lets the client see them as separate reads, which the check on
        // `reads` below depends on.
        server.on("POST", QStringLiteral("/api/v1/ai/completions"), FakeHttpServer::sse(pieces, 30ms));

        QNetworkRequest post = request(server, QStringLiteral("/api/v1/ai/completions"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        post.setRawHeader("Accept", "text/event-stream");
        StreamRead read;
        readStream(m_nam.post(post, QByteArray(R"({"stream":true})")), &read);
        QVERIFY(spinUntil([&] { return read.finished; }, 10000));
        QCOMPARE(read.error, QNetworkReply::NoError);
        QVERIFY2(read.reads > 1, "the pieces should arrive as separate reads");
        QCOMPARE(read.events.size(), 3);
        QCOMPARE(read.events[0].event, QStringLiteral("message_start"));
        QCOMPARE(read.events[0].data, QStringLiteral(R"({"type":"message_start"})"));
        // The character é is two bytes in UTF-8, so it comes out right only if the bytes are
        // joined before they are decoded.
        QCOMPARE(read.events[1].data, QStringLiteral("café"));
        QCOMPARE(read.events[2].data, QStringLiteral("[DONE]"));
        QCOMPARE(server.requests().value(0).header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(server.requests().value(0).json().value(QStringLiteral("stream")).toBool(), true);
    }

    void droppedConnectionsAreErrors()
    {
        FakeHttpServer server;
        // The first event is complete, with its blank line; the second breaks off in the middle of
        // its data when the connection drops.
        server.on("POST", QStringLiteral("/stream"),
                  FakeHttpServer::sse({"data: one\n\n", "data: tw"}, 20ms).droppingConnection());
        server.on("GET", QStringLiteral("/silent"), FakeHttpServer::drop());

        StreamRead read;
        readStream(m_nam.post(request(server, QStringLiteral("/stream")), QByteArray()), &read);
        QVERIFY(spinUntil([&] { return read.finished; }, 10000));
        QCOMPARE(read.error, QNetworkReply::RemoteHostClosedError);
        // What arrived before the drop is still delivered. value(0) gives an empty event instead
        // of asserting if the list is empty, so a failure shows up as a plain mismatch.
        QCOMPARE(read.events.value(0).data, QStringLiteral("one"));

        const Answer silent = runSync(fetch(&m_nam, request(server, QStringLiteral("/silent")), "GET", {}));
        QCOMPARE(silent.error, QNetworkReply::RemoteHostClosedError);
        // Qt's client sends an unanswered GET once more before it gives up.
        QVERIFY(!server.requests("GET", QStringLiteral("/silent")).isEmpty());
        // Connections the server drops itself do not count as interrupted; that count is for
        // clients that leave.
        QCOMPARE(server.interruptedAnswers(), 0);
    }

    void clientThatLeavesEarlyIsCounted()
    {
        FakeHttpServer server;
        // The long pause after the first event keeps the answer unfinished while the client goes
        // away.
        server.on("GET", QStringLiteral("/slow"), FakeHttpServer::sse({"data: a\n\n", "data: b\n\n"}, 10s));
        QNetworkReply *reply = m_nam.get(request(server, QStringLiteral("/slow")));
        // Waits for the first bytes, so that the abort falls in the middle of an answer and not
        // before it began.
        QVERIFY(spinUntil([&] { return reply->bytesAvailable() > 0; }));
        reply->abort();
        reply->deleteLater();
        // The server learns of the closed connection through its own events, so both counts are
        // waited for, not read straight after the abort.
        QVERIFY(spinUntil([&] { return server.interruptedAnswers() == 1; }));
        QVERIFY(spinUntil([&] { return server.openConnections() == 0; }));
    }
};

// Registers the tests as "fake_http_server", the file name without "tst_" and ".cpp", which is the
// first argument that selects them. The moc file is included after the class because Q_OBJECT is
// used in a source file, and the generated code needs the full class definition.
TANDRO_TEST_MAIN(FakeHttpServerTest)
#include "tst_fake_http_server.moc"
