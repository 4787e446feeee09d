// The user-key route: provider deltas mapped to the backend's events, the
// provider request built from the chat, and the route over HTTP.
#include "access/ProviderAPIService.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestMain.h"

#include <QJsonDocument>

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::config;
using test::describeAll;
using test::text;
using test::tool;
using test::message;

namespace {

// ---- provider deltas --------------------------------------------------------------

openai::ChatStreamResult contentDelta(const QString &content)
{
    // Content, tool calls and finish reason are separate members of a choice, and this sets
    // content alone. An empty string still counts as content that is present, which the edge cases
    // below rely on.
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.delta.content = content;
    r.choices = {choice};
    return r;
}

// The optional parameters keep "absent" apart from "empty": a provider sends id and name with the
// first piece of a call, and later pieces carry just the index and more arguments. Passing
// std::nullopt models the missing member, QString("") a member sent empty.
openai::ChatStreamResult fragment(std::optional<qint64> index, std::optional<QString> id, std::optional<QString> name,
                                  std::optional<QString> arguments, bool withFunction = true)
{
    openai::ToolCallFragment f;
    f.index = index;
    f.id = std::move(id);
    // With withFunction false the name and arguments given are ignored and function stays unset.
    // That is a different input from a function whose two members are both std::nullopt.
    if (withFunction)
        f.function = openai::ToolCallFragment::Function{std::move(name), std::move(arguments)};
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.delta.toolCalls = QList<openai::ToolCallFragment>{f};
    r.choices = {choice};
    return r;
}

// The reason is the provider's word, such as "length", not the backend's "max_tokens". The choice
// carries no text and no fragment, so whatever the mapper emits for it comes from the reason and
// from calls collected earlier.
openai::ChatStreamResult finishWith(const QString &reason)
{
    openai::ChatStreamResult r;
    openai::ChatStreamChoice choice;
    choice.finishReason = reason;
    r.choices = {choice};
    return r;
}

// Runs a whole turn through one mapper and returns a readable line per event. The mapper has to be
// shared by all results, because a later fragment names its call by index alone and can be joined
// only to what the mapper remembers. An Error thrown on the way passes through to the caller.
QStringList mapAll(const QList<openai::ChatStreamResult> &results)
{
    UserKeyStreamMapper mapper;
    QList<StreamChunk> events;
    for (const auto &result : results)
        events += mapper.map(result);
    // finish() comes after the last result, as it ends the turn: even an input without a finish
    // reason gets its closing message_stop.
    events += mapper.finish();
    return describeAll(events);
}

// The exact JSON of the example's events: nothing but the named members.
QStringList exampleEventsAsJson()
{
    // Keys stand in alphabetical order because QJsonObject sorts them, and the compact format has
    // no spaces, so the texts can be compared character by character. Six deltas give eight events
    // here. The empty arguments in A's first fragment produce no input_json_delta, while P1 and P2
    // are passed on as they came, although neither is valid JSON.
    return {
        "{\"delta\":{\"text\":\"He\",\"type\":\"text_delta\"},\"index\":0,\"type\":\"content_block_delta\"}",
        "{\"delta\":{\"text\":\"llo\",\"type\":\"text_delta\"},\"index\":0,\"type\":\"content_block_delta\"}",
        "{\"content_block\":{\"id\":\"A\",\"name\":\"read_files\",\"type\":\"tool_use\"},\"index\":0,"
        "\"type\":\"content_block_start\"}",
        "{\"delta\":{\"partial_json\":\"P1\",\"type\":\"input_json_delta\"},\"index\":0,"
        "\"type\":\"content_block_delta\"}",
        "{\"delta\":{\"partial_json\":\"P2\",\"type\":\"input_json_delta\"},\"index\":0,"
        "\"type\":\"content_block_delta\"}",
        "{\"index\":0,\"type\":\"content_block_stop\"}",
        "{\"delta\":{\"stop_reason\":\"tool_use\"},\"type\":\"message_delta\"}",
        "{\"type\":\"message_stop\"}",
    };
}

} // namespace

// QObject has to be the first base for moc to accept the class. The fixture supplies the fake
// server, the keychain and the service that the two HTTP tests use; the two mapping tests need
// none of them.
class ProviderUserKeyTest : public QObject, protected test::ProviderRoutingFixture {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after every test slot, so the routing set up for
    // one test is torn down before the next begins.
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // Checks the serialised form of the events. It drives the mapper itself instead of using
    // mapAll, since that returns descriptions and would hide an extra or misnamed JSON member.
    void userKeyEventSequence()
    {
        const QList<openai::ChatStreamResult> deltas{
            contentDelta("He"), contentDelta("llo"), fragment(0, QString("A"), QString("read_files"), QString("")),
            fragment(0, std::nullopt, std::nullopt, QString("P1")),
            fragment(0, std::nullopt, std::nullopt, QString("P2")), finishWith("tool_calls")};
        UserKeyStreamMapper mapper;
        QStringList json;
        QList<StreamChunk> events;
        for (const auto &d : deltas)
            events += mapper.map(d);
        events += mapper.finish();
        for (const StreamChunk &e : events)
            json << QString::fromUtf8(QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact));
        // Comparing whole lists checks the order and the number of events as well as their text.
        QCOMPARE(json, exampleEventsAsJson());
    }


    // Every mapAll call has its own mapper, so the indexes and ids reused below do not affect each
    // other. In the first case the events come out grouped by call, not in order of arrival: "x"
    // for call 1 arrives before "late" for call 0, yet call 1 starts only after call 0 has
    // stopped. The call without an index is reported under 2147483647, the largest signed 32-bit
    // integer. A restarted index gets a second start but no stop in between, and one stop at the
    // end.
    void userKeyEventEdgeCases()
    {
        // Two calls, both complete at the finish; a late fragment of the first still joins it.
        QCOMPARE(mapAll({fragment(0, QString("A"), QString("t1"), QString("{}")),
                         fragment(1, QString("B"), QString("t2"), QString("")),
                         fragment(1, std::nullopt, std::nullopt, QString("x")),
                         fragment(0, std::nullopt, std::nullopt, QString("late")), finishWith("tool_calls")}),
                 (QStringList{"content_block_start#0 tool_use A t1", "content_block_delta#0 input_json_delta:{}",
                              "content_block_delta#0 input_json_delta:late",
                              "content_block_stop#0", "content_block_start#1 tool_use B t2",
                              "content_block_delta#1 input_json_delta:x", "content_block_stop#1",
                              "message_delta stop=tool_use", "message_stop"}));
        // An id without a name opens nothing; a fragment without function is
        // skipped; a call without an index is its id's own.
        QCOMPARE(mapAll({fragment(0, QString("A"), std::nullopt, std::nullopt),
                         fragment(std::nullopt, QString("B"), QString("n"), QString("y")),
                         fragment(2, QString("C"), std::nullopt, std::nullopt, false), finishWith("length")}),
                 (QStringList{"content_block_start#2147483647 tool_use B n",
                              "content_block_delta#2147483647 input_json_delta:y", "content_block_stop#2147483647",
                              "message_delta stop=max_tokens", "message_stop"}));
        // Arguments of a call that is never named fail the turn rather than vanish.
        QVERIFY_THROWS_EXCEPTION(Error, mapAll({fragment(0, QString("A"), std::nullopt, QString("x")),
                                                finishWith("length")}));
        // A second start of the same index restarts it.
        QCOMPARE(mapAll({fragment(0, QString("A"), QString("t"), QString("1")),
                         fragment(0, QString("A2"), QString("t"), QString("2")), finishWith("stop")}),
                 (QStringList{"content_block_start#0 tool_use A t", "content_block_delta#0 input_json_delta:1",
                              "content_block_start#0 tool_use A2 t", "content_block_delta#0 input_json_delta:2",
                              "content_block_stop#0", "message_delta stop=end_turn", "message_stop"}));
        // Empty text still yields; no finish reason: no stop, no message_delta; no choices: nothing.
        QCOMPARE(mapAll({contentDelta(""), fragment(0, QString("A"), QString("t"), std::nullopt),
                         openai::ChatStreamResult{}}),
                 (QStringList{"content_block_delta#0 text_delta:", "content_block_start#0 tool_use A t",
                              "message_stop"}));
        // Several provider reasons may share one stop reason: both "tool_calls" and
        // "function_call" become "tool_use". "content_filter" and "error" keep their spelling.
        const QList<std::pair<QString, QString>> reasons{{"stop", "end_turn"},       {"length", "max_tokens"},
                                                         {"tool_calls", "tool_use"}, {"content_filter", "content_filter"},
                                                         {"function_call", "tool_use"}, {"error", "error"}};
        for (const auto &[reason, stop] : reasons)
            QCOMPARE(UserKeyStreamMapper::stopReason(reason), stop);
    }


    // Checks the request body as JSON, without a server: the query is built straight from
    // messages, tools and persona, so the base URL in the config is not contacted.
    void userKeyRequest()
    {
        const auto openAI = config(BYOKProviderType::openAI, "sk-1", "https://x/v1");
        // Puts the tool's name into the schema it returns, so a check can tell that the parameters
        // came from this maker and for which tool.
        const ToolSchemaMaker schema = [](const ToolDefinition &t) { return QJsonObject{{"made-for", t.function.name}}; };
        // Builds a query without tools and returns just its messages array, which keeps the
        // persona and role checks free of the other members.
        const auto json = [&](const QList<MessagePayload> &messages, const QString &persona) {
            const QJsonObject body = ProviderAPIService::buildChatQuery(openAI, "openai/gpt-4o", messages, std::nullopt,
                                                                        persona, schema)
                                         .toJson(false);
            return body.value("messages").toArray();
        };
        // QJsonObject comparison is exact, so expecting this two-key object also proves that no
        // further member, such as a name, was sent.
        const auto messageJson = [](const QString &role, const QString &content) {
            return QJsonObject{{"role", role}, {"content", content}};
        };

        // System S and user U: the persona goes in front of S.
        QCOMPARE(json({text("system", "S"), text("user", "U")}, "P"),
                 (QJsonArray{messageJson("system", "P\n\nS"), messageJson("user", "U")}));
        // Without a system message the persona becomes one of its own, placed first.
        QCOMPARE(json({text("user", "U")}, "P"), (QJsonArray{messageJson("system", "P"), messageJson("user", "U")}));
        // The blank line between persona and system text is added even when the persona is empty,
        // so "" and "S" give "\n\nS".
        QCOMPARE(json({text("system", "S")}, ""), QJsonArray{messageJson("system", "\n\nS")});
        // An empty chat still sends the persona.
        QCOMPARE(json({}, "P"), QJsonArray{messageJson("system", "P")});

        // A system message without text keeps out the persona; images are not sent.
        const auto image = MessageContentItem::imageUrl("data:image/png;base64,AA", MessageContentItem::ImageDetail::low);
        // The system message holds an image and no text, so it goes out with empty content and P
        // appears nowhere. In the user message the image is dropped and the remaining text part
        // becomes a plain string, not an array.
        QCOMPARE(json({message("system", MessagePayloadContent::array({image})),
                       message("user", MessagePayloadContent::array({image, MessageContentItem::text("look")}))},
                      "P"),
                 (QJsonArray{messageJson("system", ""), messageJson("user", "look")}));

        // An answer's signed reasoning is our backend's alone: never sent here,
        // and never as the answer's words.
        const auto reasoning = MessageContentItem::thinking("Thinking it over.", "EqQBsig==");
        // The first answer keeps its text part alone. The second has nothing left once its
        // reasoning is removed, and is sent with its role and no content key at all.
        QCOMPARE(json({text("user", "U"),
                       message("assistant", MessagePayloadContent::array({reasoning, MessageContentItem::text("Answer.")})),
                       message("assistant", MessagePayloadContent::array({reasoning}))},
                      "P"),
                 (QJsonArray{messageJson("system", "P"), messageJson("user", "U"), messageJson("assistant", "Answer."),
                             QJsonObject{{"role", "assistant"}}}));

        // Assistant tool calls without text; a tool message without id; other roles become user.
        MessagePayload assistant = text("assistant", "");
        // The message text is "", and with tool calls present the expected JSON below has no
        // content key.
        assistant.tool_calls = QList<ToolCall>{{"c1", "function", {"read_files", "{}"}}, {"c2", "function", {"grep", "{\"q\":1}"}}};
        MessagePayload result = text("tool", "done");
        MessagePayload named = text("developer", "D");
        // The name is set so that the check on converted[4] can show it is left out of the
        // request.
        named.name = QString("someone");
        // The persona adds a system message at position 0 and U follows at 1, so the assistant,
        // tool and developer messages are found at 2, 3 and 4.
        const QJsonArray converted = json({text("user", "U"), assistant, result, named}, "P");
        // The arguments stay a string holding JSON, as in "{\"q\":1}", and are not turned into a
        // nested object. Both calls keep their order and their ids.
        QCOMPARE(converted[2].toObject(),
                 (QJsonObject{{"role", "assistant"},
                              {"tool_calls",
                               QJsonArray{QJsonObject{{"id", "c1"},
                                                      {"type", "function"},
                                                      {"function", QJsonObject{{"name", "read_files"}, {"arguments", "{}"}}}},
                                          QJsonObject{{"id", "c2"},
                                                      {"type", "function"},
                                                      {"function", QJsonObject{{"name", "grep"}, {"arguments", "{\"q\":1}"}}}}}}}));
        // No tool_call_id was set on the message, and the key is still sent, with an empty string.
        QCOMPARE(converted[3].toObject(),
                 (QJsonObject{{"role", "tool"}, {"content", "done"}, {"tool_call_id", ""}}));
        QCOMPARE(converted[4].toObject(), messageJson("user", "D"));

        // Model name, tools and what is left out.
        const QJsonObject withTools =
            ProviderAPIService::buildChatQuery(openAI, "openai/gpt-4o", {text("user", "U")},
                                               QList<ToolDefinition>{tool("read_files")}, "P", schema)
                .toJson(true);
        // The "openai/" in front of the model is taken off before sending.
        QCOMPARE(withTools.value("model").toString(), QString("gpt-4o"));
        QCOMPARE(withTools.value("tool_choice").toString(), QString("auto"));
        QCOMPARE(withTools.value("tools").toArray(),
                 (QJsonArray{QJsonObject{{"type", "function"},
                                         {"function", QJsonObject{{"name", "read_files"},
                                                                  {"description", "read_files does things"},
                                                                  {"parameters", QJsonObject{{"made-for", "read_files"}}}}}}}));
        // keys() returns the names sorted, so this is the complete set of members. toJson(true)
        // adds "stream"; the toJson(false) body below lacks it.
        QCOMPARE(withTools.keys(), (QStringList{"messages", "model", "stream", "tool_choice", "tools"}));
        const QJsonObject noTools = ProviderAPIService::buildChatQuery(openAI, "gpt-4o", {text("user", "U")},
                                                                       QList<ToolDefinition>{}, "P", schema)
                                        .toJson(false);
        // An empty tool list counts as no tools: neither "tools" nor "tool_choice" is sent.
        QCOMPARE(noTools.keys(), (QStringList{"messages", "model"}));
        // Without a schema maker a tool's own parameters are sent.
        const QJsonObject own = ProviderAPIService::buildChatQuery(openAI, "gpt-4o", {text("user", "U")},
                                                                   QList<ToolDefinition>{tool("t")}, "P", {})
                                    .toJson(false);
        // The required list with "path" comes from the definition that tool() makes, as an empty
        // schema maker was passed.
        QCOMPARE(own["tools"][0]["function"]["parameters"]["required"].toArray(), QJsonArray{"path"});
    }


    // Covers the whole path: key and base URL read from the keychain, the request sent to the fake
    // server, the streamed answer parsed and mapped, and the events collected.
    void userKeyRouteOverHttp()
    {
        QList<QByteArray> pieces;
        const QByteArray answer = test::providerToolCallAnswer();
        // Cuts the answer every 7 bytes with no regard for line or event ends, so the reader must
        // join pieces before it can parse them. mid() returns a shorter last piece when the length
        // is not a multiple of 7.
        for (qsizetype i = 0; i < answer.size(); i += 7)
            pieces << answer.mid(i, 7);
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::sse(pieces));
        test::runSync(m_keychain->store("sk-test", "byok_openai"));
        // The stored base URL ends in /v1 and the route adds /chat/completions, which gives the
        // path registered on the server above. Without this entry the request would not be
        // directed at the fake server.
        test::runSync(m_keychain->store(m_server->url() + "/v1", "byok_openai_baseurl"));

        // The tool choice passed is "required", which differs from the "auto" expected in the body
        // below, so a forwarded value would be noticed.
        const test::CollectedStream out = run(m_service->streamChat({text("system", "S"), text("user", "U")}, "openai/gpt-4o",
                                                        QString("openai"), QList<ToolDefinition>{tool("read_files")},
                                                        QString("required"), 16384, true));
        // Checked before the events, so that a failed stream reports its error text and not just a
        // list that differs.
        QCOMPARE(out.error, QString());
        // The argument deltas follow the provider's own fragments, {"pa and th":1}, which join to
        // {"path":1}. The 7-byte cuts of the transport leave no trace in the events.
        QCOMPARE(describeAll(out.events),
                 (QStringList{"content_block_delta#0 text_delta:He", "content_block_delta#0 text_delta:llo",
                              "content_block_start#0 tool_use A read_files",
                              "content_block_delta#0 input_json_delta:{\"pa",
                              "content_block_delta#0 input_json_delta:th\":1}", "content_block_stop#0",
                              "message_delta stop=tool_use", "message_stop"}));

        const auto sent = m_server->requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-test"));
        const QJsonObject body = sent.json();
        QCOMPARE(body.value("model").toString(), QString("gpt-4o"));
        QCOMPARE(body.value("stream").toBool(), true);
        QCOMPARE(body.value("tool_choice").toString(), QString("auto")); // not the caller's choice
        // Indexing a missing member or element of a QJsonValue gives an undefined value, and
        // toString() then gives an empty string, so a wrong body shape fails the comparison
        // instead of crashing.
        QCOMPARE(body.value("tools")[0]["function"]["parameters"]["x-tool"].toString(), QString("read_files"));
        QCOMPARE(body.value("messages")[0]["content"].toString(), QString("PERSONA\n\nS"));
        // The names are C strings so that QVERIFY2 can print the one that was found in the body.
        for (const char *absent : {"max_tokens", "temperature", "stream_options", "thinking_mode", "intent"})
            QVERIFY2(!body.contains(QLatin1String(absent)), absent);
    }


    // The steps run in order on one server and one keychain: the key stays the same throughout,
    // while the server's answer and later the stored base URL are replaced from step to step.
    void userKeyRouteFailures()
    {
        test::runSync(m_keychain->store("sk-test", "byok_openai"));
        test::runSync(m_keychain->store(m_server->url() + "/v1", "byok_openai_baseurl"));
        const QJsonObject rejected{{"error", QJsonObject{{"message", "Incorrect API key provided."},
                                                          {"type", "invalid_request_error"}}}};
        // Each refusal with its own status and the server's own words.
        const QByteArray nginxPage = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                                     "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
                                     "</body>\r\n</html>\r\n";
        // Each body carries its message in a different place: error.message, detail, message, the
        // title of an HTML page, or nowhere. The empty body falls back to a sentence built from
        // the status code.
        const QList<std::pair<FakeResponse, QString>> refusals{
            {FakeHttpServer::json(401, rejected), "HTTP Error 401: Incorrect API key provided."},
            {FakeHttpServer::json(413, QJsonObject{{"detail", "Request too large"}}), "HTTP Error 413: Request too large"},
            {FakeHttpServer::json(429, QJsonObject{{"message", "Slow down"}}), "HTTP Error 429: Slow down"},
            {FakeHttpServer::text(502, nginxPage, "text/html"), "HTTP Error 502: 502 Bad Gateway"},
            {FakeHttpServer::empty(500), "HTTP Error 500: Request failed with status 500"},
        };
        test::CollectedStream out;
        for (const auto &[answer, reason] : refusals) {
            // Registering the same method and path again replaces the previous answer, so each
            // pass meets its own refusal.
            m_server->on("POST", "/v1/chat/completions", answer);
            out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
            QCOMPARE(out.error, reason);
            // A refused request yields no events, not even message_stop.
            QVERIFY(out.events.isEmpty());
        }

        // An error object inside the stream: what came before stays, no message_stop.
        QByteArray body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"par\"}}]}\n\n";
        // Both events travel in a single piece, so the text has to be delivered although the error
        // arrives together with it.
        body += "data: {\"error\":{\"message\":\"overloaded\"}}\n\n";
        m_server->on("POST", "/v1/chat/completions", FakeHttpServer::sse({body}));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        // An error reported within the stream is given as its bare message, without the "HTTP
        // Error" prefix that refusals by status have.
        QCOMPARE(out.error, QString("overloaded"));
        QCOMPARE(describeAll(out.events), QStringList{"content_block_delta#0 text_delta:par"});

        // A connection lost midway.
        m_server->on("POST", "/v1/chat/completions",
                     FakeHttpServer::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"})
                         .droppingConnection());
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        // The wording comes from the network layer, so the test asks only that there is an error
        // and that it is not presented as an HTTP status.
        QVERIFY2(!out.error.isEmpty() && !out.error.startsWith("HTTP Error"), qPrintable(out.error));

        // A request larger than a provider takes is not sent, and says its size.
        const qsizetype before = m_server->requests().size();
        // Sizing 40 MB takes a while in a sanitizer build on a busy machine:
        // the refusal is waited for, however long it takes.
        out = test::collectAll(m_service->streamChat({text("user", QString(40'000'000, u'x'))}, "gpt-4o"), 300000);
        // An "x" takes one byte in UTF-8, so 40,000,000 of them make 40 MB; the JSON around them
        // is too small to change the rounded figure.
        QCOMPARE(out.error, QString("This request is 40 MB, more than the 32 MB the provider takes, so it was not sent. "
                                    "Mention fewer or smaller files, or start a new chat."));
        // The error text alone would not prove that nothing was sent; the unchanged request count
        // does.
        QCOMPARE(m_server->requests().size(), before);

        // A stored base URL that cannot carry the key is refused before anything is sent.
        test::runSync(m_keychain->store("http://models.example.com/v1", "byok_openai_baseurl"));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        // Only the prefix is fixed here. The rest of the message is shown if the check fails.
        QVERIFY2(out.error.startsWith("Invalid URL: "), qPrintable(out.error));
        // Overwrites the previous entry with text that has no scheme or host, a second way for a
        // base URL to be unusable.
        test::runSync(m_keychain->store("not a url", "byok_openai_baseurl"));
        out = run(m_service->streamChat({text("user", "U")}, "gpt-4o"));
        QVERIFY2(out.error.startsWith("Invalid URL: "), qPrintable(out.error));
        QCOMPARE(m_server->requests().size(), before);
    }

};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled in the same file, after the definition.
TANDRO_TEST_MAIN(ProviderUserKeyTest)
#include "tst_provider_user_key.moc"
