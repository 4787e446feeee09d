// Reading and writing of the chat request, its messages and their contents.
#include "base/Json.h"
#include "support/TestMain.h"
#include "wire/CompletionRequest.h"
#include "wire/JsonWriter.h"

#include <cmath>
#include <limits>

using namespace tandro;

namespace {

// Lets the writer test state its expected documents as raw literals. Comparing parsed values
// leaves layout and key order out of the result.
QJsonValue parsed(const char *text)
{
    return json::parseValue(QByteArray(text));
}

// Reads `input` with the named reader and writes the value back.
QJsonValue readAndWrite(const QString &reader, const QByteArray &input)
{
    // Parses any JSON value, since some readers take arrays or strings. toObject() and toArray()
    // give an empty container when the value has another type, so a row of the wrong outer shape
    // is read as {} or [].
    const QJsonValue v = json::parseValue(input);
    if (reader == u"request")
        return CompletionRequest::fromJson(v.toObject()).toJson();
    if (reader == u"payload")
        return MessagePayload::fromJson(v.toObject()).toJson();
    // Takes the value itself, because content can be either a text or an array and the reader has
    // to tell them apart.
    if (reader == u"content")
        return MessagePayloadContent::fromJson(v).toJson();
    if (reader == u"item")
        return MessageContentItem::fromJson(v.toObject()).toJson();
    if (reader == u"toolcalls")
        return ToolCall::listToJson(ToolCall::listFromJson(v.toArray()));
    if (reader == u"tool")
        return ToolDefinition::fromJson(v.toObject()).toJson();
    // A misspelt reader name stops the whole run. qFatal() does not return, which is why no value
    // follows it.
    qFatal("unknown reader");
}

// Rows are built outside the test class: moc misreads some raw string literals inside class bodies.
void addReaderRows()
{
    // The columns have to exist before the first row, and the two helpers below stream their
    // values in this order.
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the value written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty

    auto ok = [](const char *name, const char *reader, const char *in, const char *out) {
        QTest::newRow(name) << QString::fromLatin1(reader) << QByteArray(in) << QByteArray(out) << QString();
    };
    // The error text must not be empty, because reader() takes an empty one to mean that the read
    // should succeed.
    auto bad = [](const char *name, const char *reader, const char *in, const char *err) {
        QTest::newRow(name) << QString::fromLatin1(reader) << QByteArray(in) << QByteArray()
                            << QString::fromUtf8(err);
    };

    ok("minimal request", "request", R"({"model":"m","messages":[],"stream":true})",
       R"({"model":"m","messages":[],"stream":true})");
    // The unknown key is dropped, while stream:false and the empty tools list are real values and
    // have to be written back.
    ok("full request", "request",
       R"({"model":"m","messages":[{"role":"system","content":"be brief"}],"max_tokens":16384,
           "temperature":0.7,"stream":false,"tools":[],"tool_choice":"auto","intent":"chat",
           "thinking_mode":true,"unknown":1})",
       R"({"model":"m","messages":[{"role":"system","content":"be brief"}],"max_tokens":16384,
           "temperature":0.7,"stream":false,"tools":[],"tool_choice":"auto","intent":"chat",
           "thinking_mode":true})");
    // Null counts as absent for the optional members only; the row with null messages shows that a
    // required member rejects it.
    ok("nulls read as absent", "request",
       R"({"model":"m","messages":[],"stream":true,"max_tokens":null,"tools":null})",
       R"({"model":"m","messages":[],"stream":true})");
    bad("request without model", "request", R"({"messages":[],"stream":true})", R"(Key "model" is missing)");
    bad("request without stream", "request", R"({"model":"m","messages":[]})", R"(Key "stream" is missing)");
    bad("request with null messages", "request", R"({"model":"m","messages":null,"stream":true})",
        R"(Key "messages" is null)");
    // 1.5 is refused, not cut down to 1.
    bad("max_tokens with a fraction", "request", R"({"model":"m","messages":[],"stream":true,"max_tokens":1.5})",
        R"(Key "max_tokens" is not an integer)");

    ok("tool payload", "payload", R"({"role":"tool","content":"done","tool_call_id":"c1"})",
       R"({"role":"tool","content":"done","tool_call_id":"c1"})");
    // Empty arguments are valid, as long as the key is there; the row for a tool call without the
    // key fails.
    ok("assistant with tool calls and no content", "payload",
       R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"read_files","arguments":""}}]})",
       R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"read_files","arguments":""}}]})");
    // Null content is left out when written, but the empty string in the next row is kept, so the
    // two must not be merged.
    ok("null content", "payload", R"({"role":"user","content":null})", R"({"role":"user"})");
    ok("empty string content", "payload", R"({"role":"user","content":""})", R"({"role":"user","content":""})");
    ok("name kept", "payload", R"({"role":"user","name":"ann"})", R"({"role":"user","name":"ann"})");
    bad("payload without role", "payload", R"({"content":"x"})", R"(Key "role" is missing)");
    bad("numeric content", "payload", R"({"role":"user","content":5})", "Expected String or [MessageContentItem]");
    // Inside a payload the item's own "Unknown content type" error gives way to the general
    // message about the content. The item reader used alone reports the specific one.
    bad("array with unknown item", "payload", R"({"role":"user","content":[{"type":"input_text","text":"x"}]})",
        "Expected String or [MessageContentItem]");
    // Errors inside tool calls are not replaced like those inside content: the message still names
    // the missing key.
    bad("tool call without arguments", "payload",
        R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"x"}}]})",
        R"(Key "arguments" is missing)");

    ok("mixed array", "content",
       R"([{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:x","detail":"low"},"extra":1}])",
       R"([{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:x","detail":"low"}}])");
    ok("empty array", "content", "[]", "[]");
    // The order of the items and the exact signature have to survive, including its +, / and =
    // characters. The é checks that text beyond ASCII comes through as well.
    ok("signed reasoning ahead of the words", "content",
       R"([{"type":"thinking","thinking":"So é.","signature":"EqQB+/=="},{"type":"text","text":"a"}])",
       R"([{"type":"thinking","thinking":"So é.","signature":"EqQB+/=="},{"type":"text","text":"a"}])");
    bad("object content", "content", R"({"type":"text","text":"a"})", "Expected String or [MessageContentItem]");
    bad("array of strings", "content", R"(["a"])", "Expected String or [MessageContentItem]");

    bad("unknown item type", "item", R"({"type":"input_text","text":"x"})", "Unknown content type: input_text");
    bad("item type is case-sensitive", "item", R"({"type":"Text","text":"x"})", "Unknown content type: Text");
    bad("text item without text", "item", R"({"type":"text"})", R"(Key "text" is missing)");
    bad("image item without detail", "item", R"({"type":"image_url","image_url":{"url":"u"}})",
        R"(Key "detail" is missing)");
    bad("image item with detail medium", "item", R"({"type":"image_url","image_url":{"url":"u","detail":"medium"}})",
        R"(Key "detail" has an unknown value "medium")");
    bad("image item without image_url", "item", R"({"type":"image_url"})", R"(Key "image_url" is missing)");
    bad("thinking item without signature", "item", R"({"type":"thinking","thinking":"x"})",
        R"(Key "signature" is missing)");

    ok("tool call list", "toolcalls",
       R"([{"id":"a","type":"function","function":{"name":"n","arguments":"{\u0022x\u0022:1}"},"extra":true}])",
       R"([{"id":"a","type":"function","function":{"name":"n","arguments":"{\u0022x\u0022:1}"}}])");
    // The first call is valid, but one bad element fails the whole list, so no shortened list is
    // returned.
    bad("tool call list with a bad element", "toolcalls",
        R"([{"id":"a","type":"function","function":{"name":"n","arguments":""}},{"id":"b","type":"function","function":{"name":"n"}}])",
        R"(Key "arguments" is missing)");
    bad("tool call with numeric id", "toolcalls",
        R"([{"id":1,"type":"function","function":{"name":"n","arguments":""}}])", R"(Key "id" is not a text)");

    ok("tool definition", "tool",
       R"({"type":"function","function":{"name":"read_files","description":"Read.","parameters":{"type":"object",
           "properties":{"file_paths":{"type":"array","description":"Paths","items":{"type":"string"}},
           "status":{"type":"string","enum":["pending","done"]}},"required":["file_paths"]}}})",
       R"({"type":"function","function":{"name":"read_files","description":"Read.","parameters":{"type":"object",
           "properties":{"file_paths":{"type":"array","description":"Paths","items":{"type":"string"}},
           "status":{"type":"string","enum":["pending","done"]}},"required":["file_paths"]}}})");
    // Empty properties and an empty required list are written out as {} and [], not left out as
    // absent members would be.
    ok("tool definition with empty properties", "tool",
       R"({"type":"function","function":{"name":"file_tree","description":"Tree.","parameters":{"type":"object","properties":{},"required":[]}}})",
       R"({"type":"function","function":{"name":"file_tree","description":"Tree.","parameters":{"type":"object","properties":{},"required":[]}}})");
    bad("tool definition without parameters", "tool",
        R"({"type":"function","function":{"name":"x","description":"d"}})", R"(Key "parameters" is missing)");
}

} // namespace

// reader() runs once for each row of addReaderRows(). The other slots build their values in C++,
// which lets them check equality, non-finite numbers and exact output bytes.
class ChatRequestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reader_data() { addReaderRows(); }

    void reader()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        try {
            const QJsonValue out = readAndWrite(reader, input);
            // A value that was read although an error was expected fails here, before the empty
            // expected bytes would be parsed.
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(out, json::parseValue(expected));
        } catch (const json::JsonError &e) {
            // Serves both kinds of row. If a row that should succeed throws, its error column is
            // empty, so the comparison fails and shows the message.
            QCOMPARE(e.message(), error);
        }
    }

    // Two schemas are equal only when every member is: a change to any one of them, at any depth, tells them apart.
    void schemasCompareMemberByMember()
    {
        using Property = ToolDefinition::ParameterProperty;
        // Every member that is changed below has a value here, so resetting one really alters the
        // schema. The nested "depth" property gives the comparison a second level to descend into.
        Property schema{QStringLiteral("object"), QStringLiteral("Options."), QStringList{QStringLiteral("a")},
                        ToolDefinition::ParameterItem(QStringLiteral("string")),
                        QMap<QString, Property>{{QStringLiteral("depth"), {QStringLiteral("integer")}}},
                        QStringList{QStringLiteral("depth")}, QJsonValue(3)};
        // Each entry changes a single member. The lambdas capture nothing, so they convert to
        // plain function pointers, and the text names the member in a failure report.
        const std::pair<const char *, void (*)(Property &)> changes[] = {
            {"type", [](Property &p) { p.type = QStringLiteral("array"); }},
            {"description", [](Property &p) { p.description.reset(); }},
            {"enum", [](Property &p) { p.enumValues = QStringList{QStringLiteral("b")}; }},
            {"items type", [](Property &p) { p.items = ToolDefinition::ParameterItem(QStringLiteral("integer")); }},
            {"items gone", [](Property &p) { p.items = std::nullopt; }},
            {"member's type", [](Property &p) { (*p.properties)[QStringLiteral("depth")].type = QStringLiteral("number"); }},
            {"properties gone", [](Property &p) { p.properties.reset(); }},
            {"required", [](Property &p) { p.required = QStringList{}; }},
            {"default", [](Property &p) { p.defaultValue = QJsonValue(4); }},
        };
        const Property copy = schema;
        QVERIFY(copy == schema);
        QVERIFY(ToolDefinition::ParameterItem() == ToolDefinition::ParameterItem());
        for (const auto &[what, change] : changes) {
            // A fresh copy for each change keeps the differences from adding up. It also has to be
            // independent of schema: if nested properties were shared, changing "depth" would show
            // in both and the check would fail.
            Property changed = schema;
            change(changed);
            QVERIFY2(!(changed == schema) && !(schema == changed), what);
            // Repeats the check from the outside: the difference sits in a property of the
            // function's parameters, and comparing whole tool definitions has to reach it.
            ToolDefinition a;
            a.function.parameters.properties = QMap<QString, Property>{{QStringLiteral("p"), schema}};
            ToolDefinition b = a;
            QVERIFY(a == b);
            (*b.function.parameters.properties)[QStringLiteral("p")] = changed;
            QVERIFY2(!(a == b), what);
        }
    }

    void writer()
    {
        const ToolCall call{QStringLiteral("call_1"), QStringLiteral("function"),
                            {QStringLiteral("grep_project"), QStringLiteral(R"({"query":"a/b"})")}};
        ToolDefinition tree;
        tree.function = {QStringLiteral("file_tree"), QStringLiteral("Tree."), {}};
        // Assigning an empty map makes the member present, so the expected text has
        // "properties":{}. The empty required list on the next line works the same way.
        tree.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{};
        tree.function.parameters.required = QStringList{};
        ToolDefinition grep;
        grep.function = {QStringLiteral("grep_project"), QStringLiteral("Grep."), {}};
        grep.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{
            {QStringLiteral("query"), {QStringLiteral("string"), QStringLiteral("Regex"), std::nullopt, std::nullopt}},
            {QStringLiteral("limit"), {QStringLiteral("integer"), std::nullopt, std::nullopt, std::nullopt}}};
        grep.function.parameters.required = QStringList{QStringLiteral("query")};

        const MessagePayload system{QStringLiteral("system"), MessagePayloadContent::string(QStringLiteral("Be brief.")),
                                    {}, {}, {}};
        // Content made of items is written as an array, and the detail named automatic appears as
        // "auto" in the expected text.
        const MessagePayload user{
            QStringLiteral("user"),
            MessagePayloadContent::array({MessageContentItem::text(QStringLiteral("look")),
                                          MessageContentItem::imageUrl(QStringLiteral("data:image/png;base64,AAAA"),
                                                                       MessageContentItem::ImageDetail::automatic)}),
            {}, {}, {}};
        const MessagePayload assistant{QStringLiteral("assistant"), std::nullopt, std::nullopt, QList<ToolCall>{call},
                                       std::nullopt};
        // A null QString as content is still content: it is written as "" and not left out.
        const MessagePayload tool{QStringLiteral("tool"), MessagePayloadContent::string(QString()), {}, {},
                                  QStringLiteral("call_1")};

        CompletionRequest bare{QStringLiteral("m"), {}, {}, {}, true, {}, {}, {}, {}};
        // Differs from bare in one point, an empty tool list that is present. It has to be written
        // as [], whereas bare has no tools key.
        CompletionRequest emptyTools = bare;
        emptyTools.tools = QList<ToolDefinition>{};
        // The closing false is thinking_mode. It is expected in the output, so a writer that skips
        // false values would break this row.
        CompletionRequest full{QStringLiteral("claude"), {system, user, assistant, tool}, 16384, 0.7, true,
                               QList<ToolDefinition>{tree, grep}, QStringLiteral("auto"), QStringLiteral("chat"), false};

        struct Row {
            const char *name;
            CompletionRequest request;
            const char *expected;
        };
        const Row rows[] = {
            {"bare", bare, R"({"model":"m","messages":[],"stream":true})"},
            {"empty tool list", emptyTools, R"({"model":"m","messages":[],"stream":true,"tools":[]})"},
            {"full", full,
             R"({"model":"claude","messages":[
                  {"role":"system","content":"Be brief."},
                  {"role":"user","content":[{"type":"text","text":"look"},
                      {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA","detail":"auto"}}]},
                  {"role":"assistant","tool_calls":[{"id":"call_1","type":"function",
                      "function":{"name":"grep_project","arguments":"{\u0022query\u0022:\u0022a/b\u0022}"}}]},
                  {"role":"tool","content":"","tool_call_id":"call_1"}],
                "max_tokens":16384,"temperature":0.7,"stream":true,
                "tools":[{"type":"function","function":{"name":"file_tree","description":"Tree.",
                             "parameters":{"type":"object","properties":{},"required":[]}}},
                         {"type":"function","function":{"name":"grep_project","description":"Grep.",
                             "parameters":{"type":"object","properties":{"query":{"type":"string","description":"Regex"},
                                 "limit":{"type":"integer"}},"required":["query"]}}}],
                "tool_choice":"auto","intent":"chat","thinking_mode":false})"},
        };
        for (const auto &row : rows) {
            const QByteArray bytes = row.request.toBytes();
            // Compares structures, not bytes, so the layout of the expected literal is free.
            QVERIFY2(json::parseValue(bytes) == parsed(row.expected), row.name);
            // What is written reads back and writes the same again.
            const QJsonValue again(CompletionRequest::fromJson(json::parseObject(bytes)).toJson());
            QVERIFY2(again == parsed(row.expected), row.name);
        }
        // No absent member is ever written as null.
        QVERIFY(!full.toBytes().contains("null"));
    }

    void nonFiniteTemperatureFailsTheWrite()
    {
        // JSON has no notation for infinity or NaN, so the write has to fail with a clear message
        // and not send a changed value.
        for (double t : {std::numeric_limits<double>::infinity(), std::nan("")}) {
            CompletionRequest r{QStringLiteral("m"), {}, {}, t, true, {}, {}, {}, {}};
            try {
                r.toBytes();
                QFAIL("a non-finite temperature was written");
            } catch (const json::JsonError &e) {
                QCOMPARE(e.message(), QStringLiteral("The temperature is not a finite number"));
            }
        }
    }

    void compactWriter()
    {
        // Escapes, control characters, text beyond ASCII, exact large integers and doubles.
        const QString tricky = QStringLiteral("a\"b\\c\n\r\t\b\f\u0001\u001f/\u00e9\u4e2d") + QString::fromUtf8("\xF0\x9F\x98\x80");
        // The tricky text serves as a value and as a key, so both paths through the writer have to
        // escape it.
        const QJsonObject doc{{QStringLiteral("s"), tricky},
                              {tricky, QJsonArray{1, -2.5, 0.7, 1e300, true, false, QJsonValue::Null, QJsonObject{}, QJsonArray{}}},
                              {QStringLiteral("big"), qint64(9007199254740993)},
                              {QStringLiteral("neg"), qint64(-9223372036854775807)}};
        // The value of "big" is 2^53 + 1, which a double cannot hold: passing through one would
        // give 9007199254740992. That is why the digits are also checked in the bytes below.
        const QByteArray ours = toCompactJson(doc);
        QCOMPARE(json::parseObject(ours), doc);
        QVERIFY(ours.contains("\"big\":9007199254740993"));
        // Parsing back would accept several spellings, so the exact one is pinned here: short
        // escapes where JSON has them, lower-case hex digits for the rest, and a slash left alone.
        QVERIFY(ours.contains("a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f/"));
        QVERIFY(ours.contains(QString::fromUtf8("\u00e9\u4e2d\xF0\x9F\x98\x80").toUtf8()));

        QVERIFY_THROWS_EXCEPTION(json::JsonError,
                                 toCompactJson(QJsonObject{{QStringLiteral("x"), std::numeric_limits<double>::infinity()}}));
    }

    void contentTextAndEquality()
    {
        using Item = MessageContentItem;
        const auto png = Item::imageUrl(QStringLiteral("u"), Item::ImageDetail::automatic);
        // The texts are joined with a line feed, and the image between them leaves no empty line:
        // "a", image, "b" gives "a\nb".
        QCOMPARE(MessagePayloadContent::array({Item::text(QStringLiteral("a")), png, Item::text(QStringLiteral("b"))})
                     .textContent(),
                 std::optional<QString>(QStringLiteral("a\nb")));
        // Items without any text give no value at all, which is different from an empty text.
        QCOMPARE(MessagePayloadContent::array({png}).textContent(), std::nullopt);
        // Reasoning is never read as the message's words.
        QCOMPARE(MessagePayloadContent::array({Item::thinking(QStringLiteral("t"), QStringLiteral("s")),
                                               Item::text(QStringLiteral("a"))})
                     .textContent(),
                 std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(MessagePayloadContent::array({}).textContent(), std::nullopt);
        // Plain string content has a text even when it is empty, while the empty array above has
        // none. Callers can tell the two apart.
        QCOMPARE(MessagePayloadContent::string(QString()).textContent(), std::optional<QString>(QString()));

        QVERIFY(!(png == Item::imageUrl(QStringLiteral("u"), Item::ImageDetail::low)));
        // The same words in the two forms are not equal, because the forms are written
        // differently: "x" against an array with one text item.
        QVERIFY(!(MessagePayloadContent::string(QStringLiteral("x")) ==
                  MessagePayloadContent::array({Item::text(QStringLiteral("x"))})));
        QVERIFY(MessagePayloadContent::array({Item::text(QStringLiteral("x"))}) ==
                MessagePayloadContent::array({Item::text(QStringLiteral("x"))}));
    }
};

// The generated moc code is included after the class because the class is declared in this source
// file and is visible nowhere else.
TANDRO_TEST_MAIN(ChatRequestTest)
#include "tst_chat_request.moc"
