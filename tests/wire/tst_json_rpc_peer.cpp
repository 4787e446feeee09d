// The JSON-RPC peer over an in-memory pipe: what we write is read back as
// messages, what the other side says is pushed into the peer's input.
#include "base/Async.h"
#include "base/Json.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "wire/JsonRpcPeer.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace tandro;
using namespace std::chrono_literals;

namespace json_rpc_peer_test {
namespace {

// One message per line, enough for the pipe (the products' framings have tests of their own).
class PipeLines : public JsonRpcFramingProtocol {
public:
    // The newline ends a message, so the message itself must hold no raw newline, or unframe()
    // would cut it in two.
    QByteArray frame(const QByteArray &message) override { return message + '\n'; }
    QList<QByteArray> unframe(const QByteArray &chunk) override
    {
        // A chunk can end in the middle of a message, so the unfinished rest is carried over to
        // the next call.
        m_buffer += chunk;
        QList<QByteArray> lines = m_buffer.split('\n');
        // split() gives at least one piece, so takeLast() has something to take. "ab\ncd" returns
        // the line "ab" and keeps "cd"; a chunk ending in a newline leaves the buffer empty.
        m_buffer = lines.takeLast();
        // Only the unfinished rest is measured, after the whole lines are cut off. A longer
        // message that arrives together with its newline passes, while 100 bytes without a newline
        // throw.
        if (m_buffer.size() > 64)
            throw Error(QStringLiteral("A message longer than 64 bytes"));
        return lines;
    }

private:
    QByteArray m_buffer;
};

enum class Speaks { toolServer, languageServer };

// Both parameters are taken by value because the coroutine outlives the call that starts it, and
// its own shared_ptr keeps the peer alive while serve() runs. Closing with the error that ended
// the input is what hands that reason to the requests still waiting.
QCoro::Task<void> servePeer(std::shared_ptr<JsonRpcPeer> peer, Channel<QByteArray> input)
{
    const JsonRpcPeer::InputEnd end = co_await peer->serve(std::move(input));
    peer->close(end.error);
}

// A peer wired to the pipe, with the cancel notification of a tool server or
// of the language server.
struct Pipe {
    // Tests pass a 30 s limit by advancing this clock 31 s instead of waiting.
    test::VirtualClock clock;
    // What the peer has written, parsed and in writing order; tests compare against it directly.
    QList<QJsonObject> sent;
    // Empty until the constructor has made the channel; say() dereferences it without a check.
    std::optional<ChannelWriter<QByteArray>> otherSide;
    std::shared_ptr<JsonRpcPeer> peer;

    // The framing, write and clock options are replaced here whatever the caller passed, while
    // handlers such as onRequest go through untouched.
    explicit Pipe(Speaks speaks, JsonRpcPeer::Options options = {})
    {
        options.framing = std::make_unique<PipeLines>();
        // The callback holds `this`, so the Pipe has to stay at its address as long as the peer
        // may write. One write can carry several lines, and the newline at its end leaves an empty
        // piece that is skipped.
        options.write = [this](const QByteArray &bytes) {
            for (const QByteArray &line : bytes.split('\n')) {
                if (!line.isEmpty())
                    sent.append(json::parseObject(line));
            }
        };
        options.clock = &clock;
        // The tool server gets the id under "requestId" plus a reason, and "initialize" is exempt
        // from cancel notices. For the language server only the method is set; the cases below
        // expect its id under "id" and no reason.
        if (speaks == Speaks::toolServer) {
            options.cancelMethod = QStringLiteral("notifications/cancelled");
            options.cancelIdKey = QStringLiteral("requestId");
            options.cancelReasonKey = QStringLiteral("reason");
            options.uncancellable = {QStringLiteral("initialize")};
        } else {
            options.cancelMethod = QStringLiteral("$/cancelRequest");
        }
        peer = std::make_shared<JsonRpcPeer>(std::move(options));
        auto [writer, input] = makeChannel<QByteArray>();
        otherSide = writer;
        spawn(servePeer(peer, std::move(input)), QStringLiteral("peer under test"));
    }
    // The serving coroutine holds a reference of its own, so dropping the member would not close
    // the peer; it has to be closed explicitly.
    ~Pipe() { peer->close(std::make_exception_ptr(CancelledError())); }

    // This only queues the line in the channel. Tests spin until its effect shows before they
    // check anything.
    void say(const QJsonObject &message) { otherSide->push(json::toBytes(message) + '\n'); }
};

// Turns each way a request can end into one text: the result as JSON, "stopped" for a
// cancellation, or the error's message. CancelledError is caught ahead of the general handler so
// that a stop stays distinct. The flag is set last, so whoever sees it true can read the outcome;
// both pointers must outlive the coroutine.
QCoro::Task<void> outcomeOf(QCoro::Task<QJsonValue> request, QString *outcome, bool *done)
{
    try {
        const QJsonValue result = co_await std::move(request);
        *outcome = QString::fromUtf8(json::toBytes(result));
    } catch (const CancelledError &) {
        *outcome = QStringLiteral("stopped");
    } catch (const std::exception &e) {
        *outcome = errorMessage(e);
    }
    *done = true;
}

// `member` is "result" or "error", so one helper builds both kinds of answer.
QJsonObject reply(qint64 id, const char *member, const QJsonValue &value)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {member, value}};
}

QJsonObject cancelNotice(const QString &method, const QJsonObject &params)
{
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

// One row of requests(): the request is sent, `then` acts on it, and afterwards the outcome and
// the later writes are compared.
struct RequestCase {
    const char *name;
    Speaks speaks;
    const char *method;
    // What happens once the request (its id given) is on the wire.
    std::function<void(Pipe &, std::stop_source &, qint64 id)> then;
    // Written the way outcomeOf() reports it, so a null result is the text "null" and a text
    // result would carry its quotes.
    QString outcome;
    // What we write after the request.
    std::function<QList<QJsonObject>(qint64 id)> afterwards;
};

// For cases in which the peer must write nothing after the request itself.
QList<QJsonObject> nothing(qint64)
{
    return {};
}

// The list is built on first use and then stays put, so requests_data() and requests() see the
// same order and an index names the same case in both.
const QList<RequestCase> &requestCases()
{
    static const QList<RequestCase> cases{
        {"reply matched by id, an unknown id ignored", Speaks::toolServer, "tools/list",
         [](Pipe &pipe, std::stop_source &, qint64 id) {
             // No request has this id. Were replies matched by arrival instead, the outcome would
             // be {"other":true}.
             pipe.say(reply(id + 7, "result", QJsonObject{{"other", true}}));
             pipe.say(reply(id, "result", QJsonObject{{"ok", true}}));
         },
         R"({"ok":true})", nothing},
        {"error reply", Speaks::languageServer, "checkStatus",
         [](Pipe &pipe, std::stop_source &, qint64 id) {
             pipe.say(reply(id, "error", QJsonObject{{"code", -32000}, {"message", "not signed in"}}));
         },
         "JSON-RPC error (-32000): not signed in", nothing},
        {"reply without result or error", Speaks::languageServer, "checkStatus",
         [](Pipe &pipe, std::stop_source &, qint64 id) { pipe.say({{"jsonrpc", "2.0"}, {"id", id}}); },
         "The answer to checkStatus holds neither a result nor an error", nothing},
        {"a null result is a success", Speaks::languageServer, "shutdown",
         [](Pipe &pipe, std::stop_source &, qint64 id) { pipe.say(reply(id, "result", QJsonValue())); }, "null",
         nothing},
        {"time limit, the tool server told", Speaks::toolServer, "tools/call",
         [](Pipe &pipe, std::stop_source &, qint64) { pipe.clock.advance(31s); }, "tools/call was not answered in time",
         [](qint64 id) {
             // The request's limit is 30 s and the clock moves 31 s; the reason differs from the
             // "cancelled" of a stop.
             return QList<QJsonObject>{cancelNotice("notifications/cancelled", {{"requestId", id}, {"reason", "timed out"}})};
         }},
        {"stop, the tool server told", Speaks::toolServer, "tools/call",
         [](Pipe &, std::stop_source &stop, qint64) { stop.request_stop(); }, "stopped",
         [](qint64 id) {
             return QList<QJsonObject>{cancelNotice("notifications/cancelled", {{"requestId", id}, {"reason", "cancelled"}})};
         }},
        {"stop, the language server told", Speaks::languageServer, "conversation/turn",
         [](Pipe &, std::stop_source &stop, qint64) { stop.request_stop(); }, "stopped",
         [](qint64 id) { return QList<QJsonObject>{cancelNotice("$/cancelRequest", {{"id", id}})}; }},
        {"time limit, the language server told", Speaks::languageServer, "conversation/turn",
         [](Pipe &pipe, std::stop_source &, qint64) { pipe.clock.advance(31s); },
         "conversation/turn was not answered in time",
         [](qint64 id) { return QList<QJsonObject>{cancelNotice("$/cancelRequest", {{"id", id}})}; }},
        {"a stopped handshake is not announced", Speaks::toolServer, "initialize",
         [](Pipe &, std::stop_source &stop, qint64) { stop.request_stop(); }, "stopped", nothing},
        {"a stop after the reply announces nothing", Speaks::languageServer, "checkStatus",
         [](Pipe &pipe, std::stop_source &stop, qint64 id) {
             pipe.say(reply(id, "result", 1));
             // The reply must be taken in before the stop, otherwise the stop would meet a request
             // that is still pending and be announced. On failure QVERIFY leaves only this lambda;
             // requests() runs on.
             QVERIFY(test::spinUntil([&pipe] { return pipe.peer->pendingCount() == 0; }));
             stop.request_stop();
         },
         "1", nothing},
        {"the other side's exit fails the request", Speaks::toolServer, "tools/call",
         [](Pipe &pipe, std::stop_source &, qint64) { pipe.otherSide->fail(Error(QStringLiteral("The server exited"))); },
         "The server exited", nothing},
        {"the other side's output ends", Speaks::toolServer, "tools/call",
         [](Pipe &pipe, std::stop_source &, qint64) { pipe.otherSide->finish(); }, "The connection is closed", nothing},
        {"output that cannot be framed fails the request", Speaks::languageServer, "checkStatus",
         [](Pipe &pipe, std::stop_source &, qint64) { pipe.otherSide->push(QByteArray(100, 'x')); },
         "A message longer than 64 bytes", nothing},
    };
    return cases;
}

} // namespace

class JsonRpcPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requests_data()
    {
        QTest::addColumn<int>("index");
        // Only the index travels through QTest's table; requests() looks the case up again.
        for (int i = 0; i < requestCases().size(); ++i)
            QTest::newRow(requestCases()[i].name) << i;
    }
    void requests()
    {
        QFETCH(int, index);
        const RequestCase &c = requestCases()[index];
        Pipe pipe(c.speaks);
        std::stop_source stop;
        QString outcome;
        bool done = false;
        // The request runs up to its first wait inside this call, which is why it can be found in
        // `sent` right below without spinning.
        auto waiting = outcomeOf(pipe.peer->request(QString::fromLatin1(c.method), QJsonObject{{"a", 1}}, 30s,
                                                    stop.get_token()),
                                 &outcome, &done);
        QCOMPARE(pipe.sent.size(), 1);
        // The peer picks the id, so it is read off the wire and handed to the case.
        const qint64 id = pipe.sent[0][u"id"].toInteger();
        QCOMPARE(pipe.sent[0], (QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", c.method}, {"params", QJsonObject{{"a", 1}}}}));
        c.then(pipe, stop, id);
        QVERIFY(test::spinUntil([&done] { return done; }));
        QCOMPARE(outcome, c.outcome);
        // Entry 0 is the request itself, so mid(1) is what was written because of `then`.
        QCOMPARE(pipe.sent.mid(1), c.afterwards(id));
        QCOMPARE(pipe.peer->pendingCount(), 0);
        // The limit of an ended request is gone with it.
        pipe.clock.advance(1min);
        // A minute is past the 30 s limit, so a timer still armed would have added a second notice
        // by now.
        QCOMPARE(pipe.sent.mid(1), c.afterwards(id));
    }

    // Both requests are given a limit of 0s and still wait until their replies come.
    void idsCountUpAndRepliesFindTheirRequestInAnyOrder()
    {
        Pipe pipe(Speaks::languageServer);
        QString first, second;
        bool firstDone = false, secondDone = false;
        auto a = outcomeOf(pipe.peer->request("a", std::nullopt, 0s, {}), &first, &firstDone);
        auto b = outcomeOf(pipe.peer->request("b", QJsonObject(), 0s, {}), &second, &secondDone);
        QCOMPARE(pipe.sent.size(), 2);
        // Absent params leave the key out, while an empty object is written as {}.
        QVERIFY(!pipe.sent[0].contains(QStringLiteral("params")));
        QCOMPARE(pipe.sent[1][u"params"], QJsonValue(QJsonObject()));
        const qint64 idA = pipe.sent[0][u"id"].toInteger();
        const qint64 idB = pipe.sent[1][u"id"].toInteger();
        QCOMPARE(idB, idA + 1);
        // The answers come in reverse order, so only matching by id can give each request its own.
        pipe.say(reply(idB, "result", "to b"));
        pipe.say(reply(idA, "result", "to a"));
        QVERIFY(test::spinUntil([&] { return firstDone && secondDone; }));
        QCOMPARE(first, QStringLiteral("\"to a\""));
        QCOMPARE(second, QStringLiteral("\"to b\""));
    }

    void theOtherSidesRequestsAreAnswered()
    {
        // Without a handler: "Method not found"; notifications and unreadable lines are not answered.
        {
            Pipe pipe(Speaks::toolServer);
            pipe.say({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", QJsonObject()}});
            pipe.otherSide->push("not json\n");
            // Input is handled in order and this request comes last, so a single written message
            // proves that the two lines before it got no answer. Its id is a text and must come
            // back unchanged.
            pipe.say({{"jsonrpc", "2.0"}, {"id", "s-1"}, {"method", "sampling/createMessage"}});
            QVERIFY(test::spinUntil([&pipe] { return !pipe.sent.isEmpty(); }));
            QCOMPARE(pipe.sent, (QList<QJsonObject>{{{"jsonrpc", "2.0"},
                                                     {"id", "s-1"},
                                                     {"error", QJsonObject{{"code", -32601}, {"message", "Method not found"}}}}}));
        }
        // A handler answers later, through the peer; notifications are handed on.
        JsonRpcPeer::Options options;
        // Declared ahead of the Pipe because the handlers refer to these lists, which must outlive
        // it.
        QList<QJsonObject> requests, notifications;
        options.onRequest = [&requests](JsonRpcPeer &, const QJsonObject &request) { requests.append(request); };
        options.onNotification = [&notifications](const QJsonObject &n) { notifications.append(n); };
        Pipe pipe(Speaks::languageServer, std::move(options));
        pipe.say({{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", QJsonObject{{"token", 1}}}});
        pipe.say({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "conversation/context"}});
        // The notification was pushed first, so it has been handed on by the time the request
        // arrives.
        QVERIFY(test::spinUntil([&requests] { return !requests.isEmpty(); }));
        QCOMPARE(notifications.size(), 1);
        QCOMPARE(notifications[0][u"method"], QJsonValue("$/progress"));
        // With a handler installed the peer sends no answer by itself; the request stays open
        // until respond() is called.
        QVERIFY(pipe.sent.isEmpty());
        pipe.peer->respond(requests[0][u"id"], QJsonArray());
        QCOMPARE(pipe.sent, (QList<QJsonObject>{{{"jsonrpc", "2.0"}, {"id", 9}, {"result", QJsonArray()}}}));
    }

    void aClosedPeerSendsNothingMore()
    {
        Pipe pipe(Speaks::languageServer);
        QString outcome;
        bool done = false;
        auto waiting = outcomeOf(pipe.peer->request("a", std::nullopt, 0s, {}), &outcome, &done);
        pipe.peer->close(std::make_exception_ptr(Error(QStringLiteral("stopped by the user"))));
        // The first close decides the reason: the waiting request and the later one both report
        // "stopped by the user".
        pipe.peer->close(std::make_exception_ptr(Error(QStringLiteral("a later close"))));
        QVERIFY(test::spinUntil([&done] { return done; }));
        QCOMPARE(outcome, QStringLiteral("stopped by the user"));
        QString later;
        bool laterDone = false;
        auto refused = outcomeOf(pipe.peer->request("b", std::nullopt, 0s, {}), &later, &laterDone);
        // A request on a closed peer fails within the call, so no spinning is needed.
        QVERIFY(laterDone);
        QCOMPARE(later, QStringLiteral("stopped by the user"));
        QVERIFY_THROWS_EXCEPTION(Error, pipe.peer->notify(QStringLiteral("n"), std::nullopt));
        // Unlike notify(), which throws on a closed peer, respond() drops the answer quietly. The
        // one message left in `sent` is request "a", so closing wrote no cancel notice either.
        pipe.peer->respond(1, QJsonObject());
        QCOMPARE(pipe.sent.size(), 1);
    }
};

} // namespace json_rpc_peer_test

TANDRO_TEST_MAIN(json_rpc_peer_test::JsonRpcPeerTest)
#include "tst_json_rpc_peer.moc"
