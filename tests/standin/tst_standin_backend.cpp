// The stand-in backend over loopback: the scripted chat answer (a tool call,
// then a code change) read as the app reads its events, the account pages'
// configuration and credits, chats streamed from an OpenAI-compatible
// upstream on loopback (tool calls, failures, a client that leaves),
// embeddings forwarded to the pinned mock-llm peer, the missing-setting and
// unknown-route answers.
#include "standin/StandinBackend.h"

#include "standin/LoopbackPeer.h"

#include "StandinExchange.h"
#include "base/Process.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/AppConfigResponse.h"
#include "wire/CreditsBalanceResponse.h"
#include "wire/EmbeddingsRecords.h"
#include "wire/StreamChunk.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include "support/TestFolder.h"
#include <QTest>


using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

namespace standin_backend_test {
namespace {

// The events of an event-stream body, read with the app's record.
QList<StreamChunk> events(const QByteArray &body)
{
    // Splitting at each line break, not at blank lines, is enough here because an event's JSON
    // stands on one line. Blank lines, "event:" lines and comments such as ": keep-alive" lack the
    // "data: " prefix and are passed over; mid(6) cuts those six characters off.
    QList<StreamChunk> out;
    for (const QByteArray &block : body.split('\n')) {
        if (block.startsWith("data: "))
            out.append(StreamChunk::fromJson(QJsonDocument::fromJson(block.mid(6)).object()));
    }
    return out;
}

// Joins the text deltas in the order they came. Reasoning and tool arguments sit in other fields
// of the delta (thinking, partial_json), so they don't leak into the result.
QString streamedText(const QList<StreamChunk> &chunks)
{
    QString text;
    for (const StreamChunk &chunk : chunks)
        if (chunk.delta && chunk.delta->text)
            text += *chunk.delta->text;
    return text;
}

// Gives the first stop reason in the stream, or an empty string when there is none, so a stream
// cut short fails a comparison with "tool_use" or "end_turn".
QString stopReason(const QList<StreamChunk> &chunks)
{
    for (const StreamChunk &chunk : chunks)
        if (chunk.delta && chunk.delta->stop_reason)
            return *chunk.delta->stop_reason;
    return {};
}

// A rule for the mock-llm peer: a POST to path whose body satisfies the expression in match is
// answered with 200. The content is the answer's body already written out as text, not a nested
// object.
QJsonObject peerRule(const QString &path, const QString &match, const QString &content)
{
    return QJsonObject{{"path", path},
                       {"method", "POST"},
                       {"match", match},
                       {"response", QJsonObject{{"status", 200}, {"content", content}}}};
}

// The upstream answers an embedding per text.
QJsonObject peerConfiguration()
{
    QJsonArray rules;
    // The rule holds just for model embed-small with two inputs, so a match also shows that the
    // backend put its own model name in and passed both texts on. The vectors are listed with
    // index 1 before index 0 on purpose: an answer copied through in the order received would come
    // out swapped.
    rules << peerRule("/v1/embeddings", "body.model == 'embed-small' && length(body.input) == `2`",
                      "{\"object\":\"list\",\"model\":\"embed-small\",\"data\":["
                      "{\"object\":\"embedding\",\"index\":1,\"embedding\":[0.5,0.25]},"
                      "{\"object\":\"embedding\",\"index\":0,\"embedding\":[1.0,0.0]}]}");
    return QJsonObject{{"rules", rules}};
}

// One chunk of an OpenAI-compatible chat stream.
QByteArray openAIChunk(const QJsonObject &delta, const char *finishReason = nullptr)
{
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    // Without a finish reason the key is still there, as JSON null, which is how OpenAI-compatible
    // servers mark a chunk that isn't the last of its choice.
    choice.insert("finish_reason", finishReason ? QJsonValue(QLatin1String(finishReason)) : QJsonValue());
    const QJsonObject chunk{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}};
    // The empty line ends the event; without it the next chunk would run into this one.
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A chunk with one piece of a tool call; an index below 0 is left out, and
// so are an empty id and name.
QByteArray toolCallPiece(int index, const QString &id, const QString &name, const QString &arguments)
{
    // The arguments are present in each piece, while name, index and id are added below on
    // condition. That lets a row build an opening piece, a bare continuation or a piece with
    // nothing to tell which call it belongs to.
    QJsonObject function{{"arguments", arguments}};
    if (!name.isEmpty())
        function.insert("name", name);
    QJsonObject piece{{"function", function}};
    if (index >= 0)
        piece.insert("index", index);
    // The type goes in together with the id, so a continuation without an id carries neither.
    if (!id.isEmpty()) {
        piece.insert("id", id);
        piece.insert("type", "function");
    }
    return openAIChunk(QJsonObject{{"tool_calls", QJsonArray{piece}}});
}

// The tool calls of a relayed stream as "id name arguments", each joined
// from its own block's pieces.
QStringList relayedCalls(const QList<StreamChunk> &chunks)
{
    // All three are keyed by or hold the block index of the relayed events. The list keeps the
    // order in which the blocks opened, which a QMap, sorted by key, would lose.
    QMap<qint64, QString> ids;
    QMap<qint64, QString> calls;
    QList<qint64> order;
    for (const StreamChunk &chunk : chunks) {
        const qint64 index = chunk.index.value_or(-1);
        if (chunk.content_block && chunk.content_block->type == QStringLiteral("tool_use")) {
            // A block opened a second time ends the check with a one-line list that matches no
            // expected value, so the failure shows which block it was instead of a silently merged
            // call.
            if (order.contains(index))
                return {QStringLiteral("block %1 opened twice").arg(index)};
            order << index;
            // The name and a space start the entry and the argument pieces are appended to it:
            // "read_file " plus "{\"pa" plus "th\":\"A.swift\"}" gives "read_file
            // {\"path\":\"A.swift\"}".
            calls[index] = chunk.content_block->name.value_or(QString()) + u' ';
            ids[index] = chunk.content_block->id.value_or(QString());
        }
        // Pieces go to the block their event names, not to the one opened last. Arguments for a
        // block that was not opened gain no place in the order, so they are missing from the
        // result and the comparison fails.
        if (chunk.delta && chunk.delta->partial_json)
            calls[index] += *chunk.delta->partial_json;
    }
    QStringList out;
    // Ids beginning with "call_" are shown as "call_*", since those the backend makes up can't be
    // known beforehand. The rows therefore use ids beginning with "tool_", which come through here
    // unchanged and are compared exactly.
    for (const qint64 index : order)
        out << (ids.value(index).startsWith(QLatin1String("call_")) ? QStringLiteral("call_*") : ids.value(index)) + u' ' +
                   calls.value(index);
    return out;
}

// The opening directive is matched with its line break, so nothing may follow it on its line; the
// closing one is matched without, so it may be the very end of the text.
const char *const standinCreateDirective = "```@tandro:create(StandinGreeting.swift)\n";
const char *const standinEndDirective = "```@tandro:end";

// Port 0 lets the system choose a free port. The probe gives it up when it goes out of scope here,
// so that the peer can bind it afterwards. The result is 0 when listening fails.
quint16 standinFreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Reads the child's output until needle has appeared, or gives false when the output ends first.
// The needle is taken by value because the coroutine keeps its own copy across suspensions; output
// and seen are pointers and must outlive it.
QCoro::Task<bool> standinWaitForLine(Channel<QByteArray> *output, QByteArray needle, QByteArray *seen)
{
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        // The search runs over everything gathered so far, because the line may be split between
        // two chunks. The caller also gets the whole output to show when the wait fails.
        seen->append(*chunk);
        if (seen->contains(needle))
            co_return true;
    }
    co_return false;
}

} // namespace

// Each test sets up its own backend, and its own upstream where it needs one, so no settings,
// tokens or recorded requests carry over. Qt Test pairs a slot with the one of the same name
// ending in _data and runs it once for each row.
class StandinBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. exchange() turns the proxy off for its own requests, but
    // aClientThatLeavesStopsTheUpstream() makes its own network manager and relies on this setting
    // to reach loopback directly.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void scriptedChatCallsAToolThenChangesCode()
    {
        // Empty settings name no chat server, which is what makes the backend answer from its
        // script.
        standin::StandinBackend backend({});
        const QUrl url(backend.url() + "/api/v1/ai/completions");
        const QJsonObject first{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("Add a greeting")}}};
        const Answer toolTurn = exchange("POST", url, first);
        QCOMPARE(toolTurn.status, 200);
        const QList<StreamChunk> toolEvents = events(toolTurn.body);
        QCOMPARE(stopReason(toolEvents), QStringLiteral("tool_use"));
        bool sawTool = false;
        // The block's name is optional; one without a name compares unequal, so text blocks need
        // no check of their own.
        for (const StreamChunk &chunk : toolEvents)
            if (chunk.content_block && chunk.content_block->name == QStringLiteral("search_file_names"))
                sawTool = true;
        QVERIFY(sawTool);

        // The second turn carries the question and a tool result, without the assistant's message
        // between them and with an id not taken from the first answer. The result in the history
        // is thus enough to move the script from the tool call to the code change.
        QJsonArray history{userMessage("Add a greeting")};
        history << QJsonObject{{"role", "user"},
                               {"content", QJsonArray{QJsonObject{{"type", "tool_result"},
                                                                  {"tool_use_id", "toolu_1"},
                                                                  {"content", "App.swift"}}}}};
        const Answer changeTurn = exchange("POST", url, QJsonObject{{"model", "standin-model"}, {"messages", history}});
        const QList<StreamChunk> changeEvents = events(changeTurn.body);
        QCOMPARE(stopReason(changeEvents), QStringLiteral("end_turn"));
        QVERIFY(streamedText(changeEvents).contains(QLatin1String(standinCreateDirective)));
        QVERIFY(streamedText(changeEvents).contains(QLatin1String(standinEndDirective)));
    }

    void missingSettingsAndUnknownRoutes()
    {
        standin::StandinBackend backend({});
        const Answer embeddings = exchange("POST", QUrl(backend.url() + "/api/v1/ai/embeddings"),
                                           QJsonObject{{"texts", QJsonArray{"a"}}});
        // Two kinds of refusal are kept apart: 503 for a route that lacks its setting, with the
        // variable to set named in the detail, and 501 for a route that isn't offered. Both
        // requests are signed in, so neither can end as a 401.
        QCOMPARE(embeddings.status, 503);
        QVERIFY(embeddings.json().value("detail").toString().contains(standin::embeddingsURLVariable));
        const Answer other = exchange("GET", QUrl(backend.url() + "/api/v1/subscriptions"));
        QCOMPARE(other.status, 501);
        QCOMPARE(other.json().value("detail").toString(),
                 QStringLiteral("The local stand-in backend does not offer GET /api/v1/subscriptions"));
    }

    void accountPagesReadTheLocalUsersConfigurationAndCredits()
    {
        standin::StandinBackend backend({});
        const Answer config = exchange("GET", QUrl(backend.url() + "/api/v1/app/config"));
        QCOMPARE(config.status, 200);
        const AppConfigResponse parsed = AppConfigResponse::parse(config.body);
        QCOMPARE(parsed.user.email, QStringLiteral("developer@standin.local"));
        QCOMPARE(parsed.models.size(), 1);
        // The reset date is optional, so its presence is checked before it is read. It must lie in
        // the future at the time of the run, which a fixed date would fail sooner or later.
        QVERIFY(parsed.credits.resetDate && *parsed.credits.resetDate > QDateTime::currentDateTimeUtc());
        const Answer balance = exchange("GET", QUrl(backend.url() + "/api/v1/credits/balance"));
        QCOMPARE(balance.status, 200);
        const CreditsBalanceResponse credits = CreditsBalanceResponse::parse(balance.body);
        // The two account pages read their credits from different routes, which must agree on what
        // remains.
        QCOMPARE(credits.totalRemaining, parsed.credits.totalRemaining);
        QVERIFY(credits.lastUpdated);
        QCOMPARE(exchange("GET", QUrl(backend.url() + "/api/v1/credits/balance"), {}, false).status, 401);
    }

    // The chat streams from an OpenAI-compatible server: the request's tools
    // and limits go up, text and tool-call deltas come back as the backend's
    // events, piece by piece as the upstream sends them.
    void streamsAChatWithToolCallsFromTheUpstream()
    {
        FakeHttpServer upstream;
        // The first call's arguments are cut in the middle of a key, "{\"pa" and
        // "th\":\"A.swift\"}", so neither piece is valid JSON alone and the pieces have to be
        // joined as plain text. The second call has the next index and no type.
        const QList<QByteArray> pieces{
            openAIChunk(QJsonObject{{"role", "assistant"}, {"content", "Let me "}}),
            openAIChunk(QJsonObject{{"content", "look."}}),
            openAIChunk(QJsonObject{{"tool_calls", QJsonArray{QJsonObject{
                                         {"index", 0},
                                         {"id", "call_a"},
                                         {"type", "function"},
                                         {"function", QJsonObject{{"name", "read_file"}, {"arguments", "{\"pa"}}}}}}}),
            openAIChunk(QJsonObject{{"tool_calls", QJsonArray{QJsonObject{
                                         {"index", 0}, {"function", QJsonObject{{"arguments", "th\":\"A.swift\"}"}}}}}}}),
            openAIChunk(QJsonObject{{"tool_calls", QJsonArray{QJsonObject{
                                         {"index", 1},
                                         {"id", "call_b"},
                                         {"function", QJsonObject{{"name", "grep_project"}, {"arguments", "{}"}}}}}}}),
            openAIChunk(QJsonObject{}, "tool_calls"),
            "data: [DONE]\n\n"};
        upstream.on("POST", "/v1/chat/completions", FakeHttpServer::sse(pieces, std::chrono::milliseconds(20)));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        // This differs from the "standin-model" the client asks for, so the check below can tell
        // that the configured name replaced the requested one.
        settings.chatModel = QStringLiteral("local-coder");
        settings.chatKey = QStringLiteral("sk-local");
        standin::StandinBackend backend(settings);

        const QJsonObject tool{{"type", "function"},
                               {"function", QJsonObject{{"name", "read_file"},
                                                        {"description", "Reads"},
                                                        {"parameters", QJsonObject{{"type", "object"}}}}}};
        const QJsonObject request{{"model", "standin-model"},
                                  {"messages", QJsonArray{userMessage("hello")}},
                                  {"tools", QJsonArray{tool}},
                                  {"tool_choice", "auto"},
                                  {"max_tokens", 4096},
                                  {"temperature", 0.2},
                                  {"stream", true}};
        QList<QByteArray> arrivals;
        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"), request, true, &arrivals);
        // The status and the body say nothing about timing; for that, exchange() notes each read
        // as it happens.
        QCOMPARE(chat.status, 200);
        // The events came as the upstream sent them, not all at the end.
        QVERIFY2(arrivals.size() >= 3, QByteArray::number(arrivals.size()).constData());

        const RecordedRequest sent = upstream.requests().constFirst();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-local"));
        const QJsonObject body = sent.json();
        QCOMPARE(body.value("model").toString(), QStringLiteral("local-coder"));
        QCOMPARE(body.value("stream").toBool(), true);
        QCOMPARE(body.value("tools").toArray(), QJsonArray{tool});
        QCOMPARE(body.value("tool_choice").toString(), QStringLiteral("auto"));
        QCOMPARE(body.value("max_tokens").toInt(), 4096);
        QCOMPARE(body.value("temperature").toDouble(), 0.2);
        QCOMPARE(body.value("messages").toArray(), QJsonArray{userMessage("hello")});

        const QList<StreamChunk> chunks = events(chat.body);
        QCOMPARE(streamedText(chunks), QStringLiteral("Let me look."));
        // The upstream's finish reason "tool_calls" has become the backend's "tool_use".
        QCOMPARE(stopReason(chunks), QStringLiteral("tool_use"));
        QStringList calls;
        QString input;
        for (const StreamChunk &chunk : chunks) {
            if (chunk.content_block && chunk.content_block->type == QStringLiteral("tool_use"))
                calls << *chunk.content_block->id + u':' + *chunk.content_block->name;
            // While calls holds one entry, the first call is the open one, so its arguments alone
            // are gathered; the "{}" of the second arrives when the size is already 2.
            if (chunk.delta && chunk.delta->partial_json && calls.size() == 1)
                input += *chunk.delta->partial_json;
        }
        QCOMPARE(calls, (QStringList{"call_a:read_file", "call_b:grep_project"}));
        QCOMPARE(input, QStringLiteral("{\"path\":\"A.swift\"}"));
        QCOMPARE(chunks.constLast().type, QStringLiteral("message_stop"));
    }

    // Pieces of parallel calls join their call however they interleave, and
    // each call is relayed once, whole.
    void joinsToolCallPiecesByIndexOrId_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("calls");
        // Order alone can't join these: the pieces come as 0, 1, 0, 1, so one that simply followed
        // the piece before it would end up in the wrong call.
        QTest::newRow("interleaved indices")
            << QList<QByteArray>{toolCallPiece(0, "tool_r", "read_file", "{\"pa"),
                                 toolCallPiece(1, "tool_g", "grep_project", "{\"pat"),
                                 toolCallPiece(0, {}, {}, "th\":\"A.swift\"}"),
                                 toolCallPiece(1, {}, {}, "tern\":\"x\"}")}
            << QStringList{"tool_r read_file {\"path\":\"A.swift\"}", "tool_g grep_project {\"pattern\":\"x\"}"};
        // The repeated id must be taken as a continuation of the call, not as the start of
        // another.
        QTest::newRow("an id in every piece")
            << QList<QByteArray>{toolCallPiece(0, "tool_r", "read_file", "{\"path\":"),
                                 toolCallPiece(1, "tool_g", "grep_project", "{}"),
                                 toolCallPiece(0, "tool_r", {}, "\"B.swift\"}")}
            << QStringList{"tool_r read_file {\"path\":\"B.swift\"}", "tool_g grep_project {}"};
        // A piece with a new id and a name starts a new call although index 0 is taken. The last
        // piece has index 0 and no id, and belongs to the later of the two, so "\"y\"}" completes
        // grep_project.
        QTest::newRow("every call numbered 0, told apart by id")
            << QList<QByteArray>{toolCallPiece(0, "tool_r", "read_file", "{}"),
                                 toolCallPiece(0, "tool_g", "grep_project", "{\"pattern\":"),
                                 toolCallPiece(0, {}, {}, "\"y\"}")}
            << QStringList{"tool_r read_file {}", "tool_g grep_project {\"pattern\":\"y\"}"};
        QTest::newRow("pieces without an index")
            << QList<QByteArray>{toolCallPiece(-1, "tool_r", "read_file", "{\"path\""),
                                 toolCallPiece(-1, "tool_g", "grep_project", "{}"),
                                 toolCallPiece(-1, "tool_r", {}, ":\"C.swift\"}")}
            << QStringList{"tool_r read_file {\"path\":\"C.swift\"}", "tool_g grep_project {}"};
        // Here the index tells the calls apart. The second can't keep an id already in use, since
        // tool results refer to their call by id, so it is relayed with one made up by the
        // backend.
        QTest::newRow("two calls sharing one id stay two")
            << QList<QByteArray>{toolCallPiece(0, "tool_same", "file_tree", "{\"path\":"),
                                 toolCallPiece(1, "tool_same", "read_files", "{\"file_paths\":"),
                                 toolCallPiece(0, "tool_same", {}, "\"src\"}"),
                                 toolCallPiece(1, "tool_same", {}, "[\"A.swift\"]}")}
            << QStringList{"tool_same file_tree {\"path\":\"src\"}", "call_* read_files {\"file_paths\":[\"A.swift\"]}"};
        // The second piece brings another id but no name, unlike the row where every call is
        // numbered 0, so it continues the call at its index and the first id stays.
        QTest::newRow("an index joins a piece whatever its id")
            << QList<QByteArray>{toolCallPiece(0, "tool_a", "file_tree", "{\"path\":"),
                                 toolCallPiece(0, "tool_b", {}, "\"src\"}")}
            << QStringList{"tool_a file_tree {\"path\":\"src\"}"};
        // With neither index nor id, the place in the stream is all there is to go by. The call
        // still needs an id for its result to refer to, so it gets a made-up one.
        QTest::newRow("a piece with neither continues the call before it")
            << QList<QByteArray>{toolCallPiece(-1, {}, "list_files", "{\"dir"), toolCallPiece(-1, {}, {}, "\":\".\"}")}
            << QStringList{"call_* list_files {\"dir\":\".\"}"};
    }

    void joinsToolCallPiecesByIndexOrId()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, calls);
        // Text ahead of the calls checks that it stays out of their arguments and that the calls
        // are still told apart when another block comes before them.
        pieces.prepend(openAIChunk(QJsonObject{{"role", "assistant"}, {"content", "Two at once."}}));
        pieces << openAIChunk(QJsonObject{}, "tool_calls") << "data: [DONE]\n\n";
        FakeHttpServer upstream;
        upstream.on("POST", "/v1/chat/completions", FakeHttpServer::sse(pieces, std::chrono::milliseconds(5)));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"),
                                     QJsonObject{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("go")}}});
        QCOMPARE(chat.status, 200);
        const QList<StreamChunk> chunks = events(chat.body);
        QCOMPARE(streamedText(chunks), QStringLiteral("Two at once."));
        QCOMPARE(relayedCalls(chunks), calls);
        QCOMPARE(stopReason(chunks), QStringLiteral("tool_use"));
        QCOMPARE(chunks.constLast().type, QStringLiteral("message_stop"));
    }

    void upstreamFailuresEndTheStreamWithAnError_data()
    {
        QTest::addColumn<FakeResponse>("upstream");
        QTest::addColumn<QString>("message");
        QTest::newRow("error answer")
            << FakeHttpServer::json(500, QJsonObject{{"error", QJsonObject{{"message", "model not loaded"}}}})
            << QStringLiteral("The chat server answered HTTP 500: model not loaded");
        // The wait in Retry-After is added to the server's own message as a sentence: 20 becomes
        // "Try again in 20 seconds."
        QTest::newRow("too many requests")
            << FakeHttpServer::json(429, QJsonObject{{"error", QJsonObject{{"message", "Rate limit reached"}}}})
                   .withHeader("Retry-After", "20")
            << QStringLiteral("The chat server answered HTTP 429: Rate limit reached. Try again in 20 seconds.");
        // Some text has already been relayed when the connection drops, with neither a finish
        // reason nor [DONE], so the end must be reported as a failure and not taken for a complete
        // answer.
        QTest::newRow("closed midway")
            << FakeHttpServer::sse({openAIChunk(QJsonObject{{"content", "Half"}})}).droppingConnection()
            << QStringLiteral("The chat server closed the connection before the answer was complete");
        // The empty message stands for a check of the beginning only, as the rest of the text
        // depends on how the connection failed.
        QTest::newRow("no server") << FakeHttpServer::drop() << QString();
        QTest::newRow("error event") << FakeHttpServer::sse({"data: {\"error\":{\"message\":\"overloaded\"}}\n\n"})
                                     << QStringLiteral("The chat server reported an error: overloaded");
        // The status is 200, so only the content type gives the page away. The message names it
        // without its charset parameter.
        QTest::newRow("a page, not a stream (a captive portal)")
            << FakeHttpServer::text(200, "<html><body>Sign in to the hotel network</body></html>", "text/html; charset=utf-8")
            << QStringLiteral("The chat server did not answer with an event stream (text/html)");
        // The message gives host and port of the target and leaves out its path and query.
        QTest::newRow("redirect")
            << FakeHttpServer::empty(307).withHeader("Location", "https://portal.example:8443/login?next=%2Fv1")
            << QStringLiteral("The chat server redirected the request to portal.example:8443 (not followed)");
    }

    void upstreamFailuresEndTheStreamWithAnError()
    {
        QFETCH(FakeResponse, upstream);
        QFETCH(QString, message);
        FakeHttpServer server;
        server.on("POST", "/v1/chat/completions", upstream);
        standin::StandinSettings settings;
        settings.chatURL = server.url();
        standin::StandinBackend backend(settings);
        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"),
                                     QJsonObject{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("hi")}}});
        // The status is 200 even where the upstream answered 500 or not at all, because the stream
        // to the client has begun by then. The failure can be told only by its last event.
        QCOMPARE(chat.status, 200);
        const QList<StreamChunk> chunks = events(chat.body);
        QVERIFY(!chunks.isEmpty());
        QCOMPARE(chunks.constLast().type, QStringLiteral("error"));
        if (message.isEmpty())
            QVERIFY(chunks.constLast().error->message.startsWith(QLatin1String("The chat server did not answer: ")));
        else
            QCOMPARE(chunks.constLast().error->message, message);
    }

    // An upstream that reasons before it answers: the reasoning comes as the
    // backend's thinking block (either name the servers use), and the
    // upstream's keep-alive comments reach the app as comments, so the
    // app's request never falls silent while the upstream works.
    void relaysReasoningAsThinkingAndKeepsTheRequestAlive()
    {
        FakeHttpServer upstream;
        // The stream uses both field names, one piece each, and has one comment before any content
        // and one in the middle of the answer.
        upstream.on("POST", "/v1/chat/completions",
                    FakeHttpServer::sse({": waiting for the model\n\n",
                                         openAIChunk(QJsonObject{{"role", "assistant"}, {"reasoning_content", "Let me "}}),
                                         openAIChunk(QJsonObject{{"reasoning", "think."}}), ": still thinking\n\n",
                                         openAIChunk(QJsonObject{{"content", "Answer."}}),
                                         openAIChunk(QJsonObject{}, "stop"), "data: [DONE]\n\n"},
                                        std::chrono::milliseconds(20)));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        QList<QByteArray> arrivals;
        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"),
                                     QJsonObject{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("hi")}}},
                                     true, &arrivals);
        QCOMPARE(chat.status, 200);
        // Each of the two upstream comments yields one of the backend's own wording; their text
        // isn't passed on.
        QCOMPARE(chat.body.count(": keep-alive\n\n"), 2);
        QStringList kinds;
        QString thinking;
        for (const StreamChunk &chunk : events(chat.body)) {
            if (chunk.content_block)
                kinds << chunk.content_block->type;
            if (chunk.delta && chunk.delta->thinking)
                thinking += *chunk.delta->thinking;
        }
        // The pieces under the two names share one thinking block, and the first piece of content
        // opens a text block after it. A block for each name would show as "thinking" twice.
        QCOMPARE(kinds, (QStringList{"thinking", "text"}));
        QCOMPARE(thinking, QStringLiteral("Let me think."));
        QCOMPARE(streamedText(events(chat.body)), QStringLiteral("Answer."));
        QCOMPARE(stopReason(events(chat.body)), QStringLiteral("end_turn"));
    }

    void aClientThatLeavesStopsTheUpstream()
    {
        FakeHttpServer upstream;
        // The 30 seconds between the pieces keep the answer unfinished for longer than the checks
        // below wait, so the upstream can't complete it before the client leaves.
        upstream.on("POST", "/v1/chat/completions",
                    FakeHttpServer::sse({openAIChunk(QJsonObject{{"content", "a"}}), openAIChunk(QJsonObject{{"content", "b"}})},
                                        std::chrono::seconds(30)));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        // exchange() returns only when the reply has finished, so this test posts by itself to
        // keep hold of a reply it can abort.
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(backend.url() + "/api/v1/ai/completions"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", signedIn(QUrl(backend.url())));
        QNetworkReply *reply = network.post(request, QJsonDocument(QJsonObject{{"messages", QJsonArray{userMessage("hi")}}})
                                                         .toJson(QJsonDocument::Compact));
        QByteArray seen;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { seen += reply->readAll(); });
        QTRY_VERIFY(seen.contains("text_delta")); // the upstream is midway
        // The reader is taken off first, so that nothing the abort sets off calls it again.
        QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
        // The backend has to notice the closed connection and then close its own to the upstream,
        // which takes some turns of the event loop; hence the repeated check.
        QTRY_COMPARE(upstream.interruptedAnswers(), 1);
    }

    void forwardsToAnOpenAICompatibleServer()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@dwmkerr/mock-llm");
        tandro::test::TestFolder dir;
        QFile config(dir.filePath("mock-llm.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // JSON is also valid YAML, so the rules can be written with Qt's JSON classes into the
        // peer's .yaml file.
        config.write(QJsonDocument(peerConfiguration()).toJson());
        // Closing writes out what is still buffered; the peer reads the file as soon as it starts.
        config.close();
        const quint16 port = standinFreePort();
        ProcessSpec spec;
        spec.program = peer.node;
        spec.arguments = {peer.script, QStringLiteral("--config"), config.fileName()};
        spec.workingDirectory = dir.path();
        spec.environment = {{"HOST", "127.0.0.1"}, {"PORT", QString::number(port)}};
        // With both streams in one channel, the startup line is found whichever the peer prints it
        // to, and its error messages show up in the output of a failed wait.
        spec.mergeStandardError = true;
        spec.stopGrace = std::chrono::milliseconds(500);
        ChildProcess server;
        server.start(spec);
        Channel<QByteArray> output = server.takeStandardOutput();
        QByteArray seen;
        // The backend must not forward anything before the peer listens, so the test waits up to
        // 20 seconds for its startup line.
        QVERIFY2(test::runSync(standinWaitForLine(&output, "server running on", &seen), 20000), seen.constData());

        standin::StandinSettings settings;
        // The address has no path; the backend adds /v1/embeddings, the path the peer's rule
        // listens on.
        settings.embeddingsURL = QStringLiteral("http://127.0.0.1:%1").arg(port);
        settings.embeddingsModel = QStringLiteral("embed-small");
        standin::StandinBackend backend(settings);

        const Answer embeddings = exchange("POST", QUrl(backend.url() + "/api/v1/ai/embeddings"),
                                           QJsonObject{{"texts", QJsonArray{"first", "second"}}});
        QCOMPARE(embeddings.status, 200);
        const EmbeddingsResponse vectors = EmbeddingsResponse::parse(embeddings.body);
        // All these numbers are exact in binary, so the floats can be compared without a
        // tolerance.
        QCOMPARE(vectors.embeddings, (QList<QList<float>>{{1.0f, 0.0f}, {0.5f, 0.25f}})); // back in the texts' order
        QCOMPARE(vectors.model, std::optional<QString>(QStringLiteral("embed-small")));
        test::runSync(server.stop());
    }
};

} // namespace standin_backend_test

// The test class is declared in this .cpp file, so the code moc generates for it has to be
// included here, after the class.
TANDRO_TEST_MAIN(standin_backend_test::StandinBackendTest)
#include "tst_standin_backend.moc"
