// Tests of the chat's completion stream from the backend: the request, every split, end and failure forms.
#include "support/TokenFixture.h"
#include "access/APIService.h"
#include "access/CompletionStream.h"
#include "base/SseFramer.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

namespace {

const QString completions = QStringLiteral("/api/v1/ai/completions");
const QString refreshPath = QStringLiteral("/api/v1/auth/refresh");

struct Collected {
    QStringList events; // a short form of each event
    QString error;      // the error's message; empty when the stream ended normally
    bool ended = false;
};

// A short form of an event: its type, and the text or stop reason it carries.
QString shortForm(const StreamChunk &chunk)
{
    QString out = chunk.type;
    if (chunk.delta && chunk.delta->text)
        out += u':' + *chunk.delta->text;
    if (chunk.delta && chunk.delta->stop_reason)
        out += QStringLiteral(":stop=") + *chunk.delta->stop_reason;
    return out;
}

QCoro::Task<void> collect(Channel<StreamChunk> channel, Collected *out)
{
    try {
        while (std::optional<StreamChunk> chunk = co_await channel.next())
            out->events.append(shortForm(*chunk));
    } catch (const Error &e) {
        out->error = e.message();
    }
    out->ended = true;
}

// Reads just the first event, then drops the channel.
QCoro::Task<void> takeFirst(Channel<StreamChunk> channel, Collected *out)
{
    if (std::optional<StreamChunk> chunk = co_await channel.next())
        out->events.append(shortForm(*chunk));
    channel = Channel<StreamChunk>();
    out->ended = true;
}

QByteArray textDelta(const QByteArray &text)
{
    return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + R"("}})";
}

QByteArray data(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// An answer with most of what a body may hold: CR LF endings, event lines,
// comments, id and retry fields, a character of several bytes, an unknown event
// type, an event without text that does not decode, and lines to be skipped.
QByteArray fixture()
{
    QByteArray body;
    body += ": keep-alive\r\n\r\n";
    body += "event: message_start\r\n";
    body += R"(data: {"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],)"
            R"("model":"x","usage":{"output_tokens":0}}})"
            "\r\n\r\n";
    body += "id: 7\nretry: 100\n";
    body += data(textDelta("Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b"));
    body += "data:" + textDelta("no space: skipped") + "\n\n";
    body += "data:[DONE]\n\n";
    body += data(R"({"no_type":true})");
    body += data(R"({"type":"message_start","message":{"id":"lacks its usage"}})");
    body += data(R"({"type":"ping"})");
    body += "data: " + textDelta("two") + "\ndata: " + textDelta("lines") + "\n";
    body += data(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
    body += data(R"({"type":"message_stop"})");
    body += "data: [DONE]\n\n";
    return body;
}

const QStringList fixtureEvents{
    "message_start", QStringLiteral("content_block_delta:Gr\u00fc\u00df \U0001F44B"), "ping",
    "content_block_delta:two", "content_block_delta:lines", "message_delta:stop=end_turn"};

QStringList readAll(const QList<QByteArray> &pieces, bool *ended)
{
    CompletionStreamReader reader;
    QStringList events;
    const auto deliver = [&](StreamChunk &&chunk) { events.append(shortForm(chunk)); };
    *ended = false;
    try {
        for (const QByteArray &piece : pieces) {
            if (reader.feed(piece, deliver)) {
                *ended = true;
                break;
            }
        }
    } catch (const APIError &e) {
        events.append(QStringLiteral("failed: ") + e.message());
    }
    return events;
}

} // namespace

class CompletionStreamTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<APIService> m_api;

    Channel<StreamChunk> start()
    {
        MessagePayload message;
        message.role = QStringLiteral("user");
        message.content = MessagePayloadContent::string(QStringLiteral("Hi"));
        return m_api->streamCompletion(QStringLiteral("tandro-codex"), {message}, std::nullopt, 0.7, std::nullopt,
                                       QStringLiteral("auto"), QStringLiteral("chat"));
    }

    Collected run()
    {
        Collected out;
        auto task = collect(start(), &out);
        if (!test::spinUntil([&] { return out.ended; }, 60000))
            out.error = QStringLiteral("(stream did not end)");
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_tokens = test::tokenStoreInMemory(m_keychain, QStringLiteral("A1"), QStringLiteral("R1"));
        m_server = std::make_unique<FakeHttpServer>();
        m_api = std::make_unique<APIService>(m_server->url(), m_tokens);
    }

    void cleanup()
    {
        m_api.reset();
        m_server.reset();
    }

    void theRequest()
    {
        m_server->on("POST", completions, FakeHttpServer::sse({data(R"({"type":"message_stop"})")}));
        QCOMPARE(run().events, QStringList{"message_stop"});
        const RecordedRequest sent = m_server->requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer A1"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept"), QByteArray("text/event-stream"));
        const QJsonObject body = sent.json();
        QCOMPARE(body.value("model").toString(), QStringLiteral("tandro-codex"));
        QCOMPARE(body.value("stream").toBool(), true);
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        QCOMPARE(body.value("tool_choice").toString(), QStringLiteral("auto"));
        QCOMPARE(body.value("intent").toString(), QStringLiteral("chat"));
        QCOMPARE(body.value("messages").toArray().size(), 1);
        for (const char *absent : {"max_tokens", "tools", "thinking_mode"})
            QVERIFY2(!body.contains(QLatin1String(absent)), absent);
    }

    void everySplitOfTheFixtureReadsTheSame()
    {
        const QByteArray body = fixture();
        bool ended = false;
        QCOMPARE(readAll({body}, &ended), fixtureEvents);
        QVERIFY(ended);
        for (qsizetype cut = 1; cut < body.size(); ++cut) {
            const QStringList events = readAll({body.left(cut), body.mid(cut)}, &ended);
            QVERIFY2(events == fixtureEvents && ended, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
        QList<QByteArray> bytes;
        for (char c : body)
            bytes.append(QByteArray(1, c));
        QCOMPARE(readAll(bytes, &ended), fixtureEvents);
    }

    void linesAroundTheirEvent_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("ended");
        const QByteArray a = textDelta("a");
        const QByteArray nbsp = "\xc2\xa0";
        const QStringList one{"content_block_delta:a"};
        QTest::newRow("spaces and tabs around") << " \t data: " + a + " \t\r\n" << one << false;
        QTest::newRow("no-break space before") << nbsp + "data: " + a + "\n" << one << false;
        QTest::newRow("no-break space after") << "data: " + a + nbsp + "\n" << one << false;
        const QStringList notUtf8{
            QStringLiteral("failed: Failed to decode response: An event of the answer could not be read: it is not UTF-8")};
        QTest::newRow("invalid byte at the end") << "data: " + a + "\xff\n" << notUtf8 << false;
        QTest::newRow("invalid byte at the start") << "\xff" "data: " + a + "\n" << notUtf8 << false;
        QTest::newRow("invalid line that is not data") << QByteArray(": \xff\n") << QStringList() << false;
        QTest::newRow("byte-order mark first") << "\xef\xbb\xbf" "data: " + a + "\n" << QStringList() << false;
        QTest::newRow("event line") << QByteArray("event: content_block_delta\n") << QStringList() << false;
        QTest::newRow("[DONE] with spaces") << QByteArray(" data: [DONE] \r\n") << QStringList() << true;
        QTest::newRow("[DONE] after two spaces") << QByteArray("data:  [DONE]\n") << QStringList() << false;
        QTest::newRow("[DONE] and a no-break space") << "data: [DONE]" + nbsp + "\n" << QStringList() << true;
    }
    void linesAroundTheirEvent()
    {
        // White space of any script around a line is not part of it; a data
        // line with any byte that is not UTF-8 fails the stream.
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        QFETCH(bool, ended);
        bool read = false;
        QCOMPARE(readAll({body}, &read), events);
        QCOMPARE(read, ended);
    }

    void theFixtureThroughTheServerByteByByte()
    {
        QList<QByteArray> pieces;
        for (char c : fixture())
            pieces.append(QByteArray(1, c));
        m_server->on("POST", completions, FakeHttpServer::sse(pieces));
        const Collected out = run();
        QCOMPARE(out.error, QString());
        QCOMPARE(out.events, fixtureEvents);
    }

    void endConditions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("error");
        const QByteArray a = data(textDelta("a"));
        const QByteArray stop = data(R"({"type":"message_stop"})");

        QTest::newRow("[DONE] delivers nothing") << a + "data: [DONE]\n\n" + a << QStringList{"content_block_delta:a"}
                                                 << QString();
        QTest::newRow("stop reason ends before message_stop")
            << a + data(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") + stop + "data: [DONE]\n\n"
            << QStringList{"content_block_delta:a", "message_delta:stop=tool_use"} << QString();
        QTest::newRow("message_stop") << stop + a << QStringList{"message_stop"} << QString();
        QTest::newRow("error event") << a + data(R"({"type":"error","error":{"type":"overloaded","message":"Overloaded"}})") + a
                                     << QStringList{"content_block_delta:a"} << "Overloaded";
        QTest::newRow("error event without error")
            << data(R"({"type":"error"})") << QStringList() << "Unknown streaming error";
        QTest::newRow("a plain-text error event")
            << a + "event: error\ndata: Upstream overloaded, try later\n\n" + a << QStringList{"content_block_delta:a"}
            << "Upstream overloaded, try later";
        // Half an answer never passes for a whole one.
        const QString lost = QStringLiteral("Network error: The connection closed before the answer was complete");
        QTest::newRow("body ends without [DONE]")
            << a + "data: " + textDelta("lost") << QStringList{"content_block_delta:a"} << lost;
        QTest::newRow("empty body") << QByteArray() << QStringList() << lost;
    }

    void endConditions()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        QFETCH(QString, error);
        // Cut into pieces of 7 bytes so that events straddle reads.
        QList<QByteArray> pieces;
        for (qsizetype i = 0; i < body.size(); i += 7)
            pieces.append(body.mid(i, 7));
        m_server->on("POST", completions, FakeHttpServer::sse(pieces));
        const Collected out = run();
        QCOMPARE(out.events, events);
        QCOMPARE(out.error, error);
    }

    // An event that cannot be read may have held part of the answer: the
    // stream fails with the event's type instead of showing the rest as a
    // whole answer. A JSON object naming no type is no event and is skipped.
    void anEventThatCannotBeReadFailsTheStream_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("reason");
        const QString prefix = QStringLiteral("Failed to decode response: ");
        QTest::newRow("cut JSON") << QByteArray(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"two "})")
                                  << prefix + "An event of the answer could not be read: ";
        QTest::newRow("a member of the wrong kind")
            << QByteArray(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":2}})")
            << prefix + "A content_block_delta event of the answer could not be read: ";
        QTest::newRow("an error event without its type")
            << QByteArray(R"({"type":"error","error":{"message":"lacks its type"}})")
            << prefix + "A error event of the answer could not be read: ";
        QTest::newRow("not JSON") << QByteArray("not json") << prefix + "An event of the answer could not be read: ";
        QTest::newRow("not UTF-8 inside a string")
            << QByteArray("{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"bad \xff\"}}")
            << prefix + "An event of the answer could not be read: ";
    }
    void anEventThatCannotBeReadFailsTheStream()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, reason);
        m_server->on("POST", completions,
                     FakeHttpServer::sse({data(textDelta("one ")) + data(R"({"no_type":true})") + data(bad) +
                                          data(textDelta("three")) + data(R"({"type":"message_stop"})")}));
        const Collected out = run();
        QCOMPARE(out.events, QStringList{"content_block_delta:one "});
        QVERIFY2(out.error.startsWith(reason), qPrintable(out.error));
    }

    void aConnectionClosedMidwayFailsTheStream()
    {
        // No final event and no chunked terminator: the server just closes.
        m_server->on("POST", completions,
                     FakeHttpServer::sse({data(textDelta("half")), "data: " + textDelta("lo")}).droppingConnection());
        const Collected out = run();
        QCOMPARE(out.events, QStringList{"content_block_delta:half"});
        QVERIFY2(!out.error.isEmpty(), "a cut answer ended as if complete");
    }

    void statuses_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // first answer, then the retry's
        QTest::addColumn<int>("renewalStatus");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("sends");
        const QString unauthorized = QStringLiteral("Unauthorized. Please login again.");
        // The status with the server's own words.
        QTest::newRow("500") << QList<int>{500} << 0 << "HTTP 500: Busy" << 1;
        QTest::newRow("429") << QList<int>{429} << 0 << "HTTP 429: Busy" << 1;
        QTest::newRow("204") << QList<int>{204} << 0 << "HTTP 204" << 1;
        QTest::newRow("401, renewed, 200") << QList<int>{401, 200} << 200 << "" << 2;
        QTest::newRow("401, renewal refused") << QList<int>{401} << 401 << unauthorized << 1;
        QTest::newRow("401, renewed, 401") << QList<int>{401, 401} << 200 << unauthorized << 2;
        QTest::newRow("401, renewed, 500") << QList<int>{401, 500} << 200 << unauthorized << 2;
        // A renewal that fails for another reason than a refusal keeps it.
        QTest::newRow("401, the renewal's connection is lost") << QList<int>{401} << -1 << "Network error: " << 1;
    }

    // A refusal's reason is the server's own words, never a whole page.
    void refusalReasons_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("detail") << FakeHttpServer::json(413, QJsonObject{{"detail", "Request too large"}})
                                << "HTTP 413: Request too large";
        QTest::newRow("error message")
            << FakeHttpServer::json(429, QJsonObject{{"error", QJsonObject{{"message", "Rate limit reached"}}}})
            << "HTTP 429: Rate limit reached";
        QTest::newRow("a proxy's page")
            << FakeHttpServer::text(502,
                                    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center>"
                                    "<h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>",
                                    "text/html")
            << "HTTP 502: 502 Bad Gateway";
        QTest::newRow("plain text") << FakeHttpServer::text(503, "upstream\nconnect error") << "HTTP 503: upstream connect error";
        QTest::newRow("nothing") << FakeHttpServer::empty(500) << "HTTP 500";
        QTest::newRow("bidi controls dropped")
            << FakeHttpServer::json(400, QJsonObject{{"detail", QStringLiteral("bad \u202Eevil\u202C input")}})
            << "HTTP 400: bad evil input";
    }
    void refusalReasons()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, expected);
        m_server->on("POST", completions, answer);
        QCOMPARE(run().error, expected);
    }

    void statuses()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, renewalStatus);
        QFETCH(QString, expected);
        QFETCH(int, sends);
        QList<FakeResponse> answers;
        for (int status : statuses) {
            answers.append(status == 200 ? FakeHttpServer::sse({data(R"({"type":"message_stop"})")})
                                         : FakeHttpServer::json(status, QJsonObject{{"detail", "Busy"}}));
        }
        m_server->on("POST", completions, FakeHttpServer::sequence(answers));
        m_server->on("POST", refreshPath,
                     renewalStatus < 0 ? FakeHttpServer::drop()
                                       : FakeHttpServer::json(renewalStatus, QJsonObject{{"access_token", "A2"},
                                                                                         {"token_type", "bearer"}}));
        const Collected out = run();
        if (expected.endsWith(u' ')) // the rest is the network layer's text
            QVERIFY2(out.error.startsWith(expected), qPrintable(out.error));
        else
            QCOMPARE(out.error, expected);
        const auto sent = m_server->requests("POST", completions);
        QCOMPARE(sent.size(), sends);
        if (sends == 2) {
            QCOMPARE(sent[1].header("Authorization"), QByteArray("Bearer A2"));
            QCOMPARE(sent[1].body, sent[0].body);
            QCOMPARE(out.events, QStringList(expected.isEmpty() ? QStringList{"message_stop"} : QStringList()));
        }
    }

    void noTokenSendsNothing()
    {
        test::runSync(m_tokens->clearTokens());
        QCOMPARE(run().error, QStringLiteral("Unauthorized. Please login again."));
        QVERIFY(m_server->requests().isEmpty());

        m_api = std::make_unique<APIService>(QStringLiteral("http://api.example.com"), m_tokens);
        QVERIFY(run().error.startsWith(QStringLiteral("Refused to send credentials to api.example.com")));
    }

    void twoStreamsShareOneRenewal()
    {
        m_server->on("POST", completions, [](const RecordedRequest &request) {
            if (request.header("Authorization") == "Bearer A2")
                return FakeHttpServer::sse({data(R"({"type":"message_stop"})")});
            return FakeHttpServer::empty(401);
        });
        m_server->on("POST", refreshPath,
                     FakeHttpServer::json(200, QJsonObject{{"access_token", "A2"}, {"token_type", "bearer"}})
                         .withDelay(200ms));
        Collected first;
        Collected second;
        auto a = collect(start(), &first);
        auto b = collect(start(), &second);
        QVERIFY(test::spinUntil([&] { return first.ended && second.ended; }));
        QCOMPARE(first.events, QStringList{"message_stop"});
        QCOMPARE(second.events, QStringList{"message_stop"});
        QCOMPARE(m_server->requests("POST", refreshPath).size(), 1);
    }

    void droppingTheStreamAbortsTheRequest()
    {
        // A slow answer: one event, then one every 10 s.
        QList<QByteArray> pieces(5, data(textDelta("x")));
        m_server->on("POST", completions, FakeHttpServer::sse(pieces, 10s));
        Collected out;
        auto task = takeFirst(start(), &out);
        QVERIFY(test::spinUntil([&] { return out.ended; }));
        QCOMPARE(out.events, QStringList{"content_block_delta:x"});
        QVERIFY(test::spinUntil([&] { return m_server->openConnections() == 0; }, 2000));
        QCOMPARE(m_server->interruptedAnswers(), 1);
    }

    void anEndlessLineEndsTheStream()
    {
        const QByteArray huge(CompletionStreamReader::maxLineBytes / 4, 'x');
        QList<QByteArray> pieces{data(textDelta("a")), "data: " + huge, huge, huge, huge, huge};
        m_server->on("POST", completions, FakeHttpServer::sse(pieces));
        const Collected out = run();
        QCOMPARE(out.events, QStringList{"content_block_delta:a"});
        QCOMPARE(out.error, SseError::eventTooLarge().message());
        QVERIFY(test::spinUntil([&] { return m_server->openConnections() == 0; }, 2000));
    }

    void aBodyThatStallsEndsWithTheTimeOut()
    {
        test::VirtualClock clock;
        m_server = std::make_unique<FakeHttpServer>(clock);
        m_api = std::make_unique<APIService>(m_server->url(), m_tokens, clock);
        m_server->on("POST", completions, FakeHttpServer::sse({data(textDelta("a")), data(textDelta("b"))}, 120s));
        Collected out;
        auto task = collect(start(), &out);
        QVERIFY(test::spinUntil([&] { return out.events.size() == 1; }));
        clock.advance(62s); // the limit and its last look
        QVERIFY(test::spinUntil([&] { return out.ended; }));
        QCOMPARE(out.events, QStringList{"content_block_delta:a"});
        QCOMPARE(out.error, QStringLiteral("The request timed out."));
        // Both run on the clock, which goes first.
        m_api.reset();
        m_server.reset();
    }

    // A server that takes no request this large closes the connection while
    // the body goes out: the failure says so, with the request's size (the
    // network layer itself says only "Unknown error"). A request larger than
    // the backend takes is not sent at all, and says its size and the limit.
    void anOversizedRequestNamesItsSize_data()
    {
        QTest::addColumn<qint64>("serverTakes");
        QTest::addColumn<qsizetype>("characters");
        QTest::addColumn<QString>("failure");
        QTest::newRow("the server cuts it")
            << qint64(1024 * 1024) << qsizetype(8 * 1024 * 1024)
            << QStringLiteral("The connection broke while the request (8.4 MB) was being sent: the server closed it "
                              "without an answer (it may take no request this large)");
        QTest::newRow("never sent") << qint64(-1) << qsizetype(70'000'000)
                                    << QStringLiteral("This request is 70 MB, more than the 64 MB the backend takes, so "
                                                      "it was not sent. Mention fewer or smaller files, or start a new chat.");
    }
    void anOversizedRequestNamesItsSize()
    {
        QFETCH(qint64, serverTakes);
        QFETCH(qsizetype, characters);
        QFETCH(QString, failure);
        if (serverTakes > 0)
            m_server->setAdmission({.maxBodyBytes = serverTakes});
        m_server->on("POST", completions, FakeHttpServer::sse({data(R"({"type":"message_stop"})")}));
        MessagePayload message;
        message.role = QStringLiteral("user");
        message.content = MessagePayloadContent::string(QString(characters, u'x'));
        Collected out;
        auto task = collect(m_api->streamCompletion(QStringLiteral("m"), {message}, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt),
                            &out);
        QVERIFY(test::spinUntil([&] { return out.ended; }, 60000));
        QCOMPARE(out.error, failure);
        QVERIFY(m_server->requests().isEmpty());
    }
};

TANDRO_TEST_MAIN(CompletionStreamTest)
#include "tst_completion_stream.moc"
