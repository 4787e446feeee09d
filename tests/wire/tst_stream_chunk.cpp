// Reading and writing of stream events, their usage figures and AnyCodable values.
#include "base/Json.h"
#include "support/TestMain.h"
#include "wire/StreamChunk.h"

using namespace tandro;

// A namespace of its own: this file is compiled together with other tests.
namespace stream_chunk_test {
namespace {

// nested(2) is [[]], so the depth equals the number of arrays.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// An object `depth` levels deep: {"a":{"a":{}}} is three.
QByteArray nestedObject(int depth)
{
    // The innermost {} is a level too, hence depth - 1 wrappers around it; a depth of 1 gives a
    // plain {}.
    return QByteArray("{\"a\":").repeated(depth - 1) + "{}" + QByteArray(depth - 1, '}');
}

// Rows are built outside the test class: moc misreads some raw string literals inside class bodies.
void addReaderRows()
{
    // A row fills either `expected` or `error`. An empty error means that the input has to parse.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the event written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty

    // For input that is accepted but written back differently, such as with dropped keys.
    auto ok = [](const char *name, const char *in, const char *out) {
        QTest::newRow(name) << QByteArray(in) << QByteArray(out) << QString();
    };
    // For input that has to survive reading and writing with nothing lost or added.
    auto same = [](const char *name, const char *in) {
        QTest::newRow(name) << QByteArray(in) << QByteArray(in) << QString();
    };
    // The message is compared in full, so rewording an error in the reader breaks these rows.
    auto bad = [](const char *name, const char *in, const char *err) {
        QTest::newRow(name) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
    };

    same("message_stop", R"({"type":"message_stop"})");
    same("unknown type", R"({"type":"ping"})");
    // A null member reads as an absent one, so "index" and "delta" vanish just as the unknown
    // "foo" does.
    ok("unknown keys dropped, nulls absent", R"({"type":"x","foo":[1],"index":null,"delta":null})", R"({"type":"x"})");
    same("message_start",
         R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],
             "model":"claude","usage":{"input_tokens":12,"output_tokens":1,"cached_tokens":3,"reasoning_tokens":0}}})");
    // Of the usage figures only output_tokens is required, and its zero is written back rather
    // than treated as absent.
    same("message_start with only output tokens",
         R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],
             "model":"x","stop_reason":"end_turn","stop_sequence":"\n\nHuman:","usage":{"output_tokens":0}}})");
    bad("message without usage",
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"x"}})",
        R"(Key "usage" is missing)");
    bad("message without model",
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"usage":{"output_tokens":0}}})",
        R"(Key "model" is missing)");
    same("text block start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    same("tool block start",
         R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"grep_project"}})");
    same("thinking block start", R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":"Hm"}})");
    bad("block without type", R"({"type":"content_block_start","index":0,"content_block":{"text":""}})",
        R"(Key "type" is missing)");
    same("text delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})");
    same("json delta",
         R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\u0022query\u0022:"}})");
    // A delta may come without a type, whereas a content block without one is refused.
    same("thinking delta", R"({"type":"content_block_delta","index":1,"delta":{"thinking":"so"}})");
    same("signature delta",
         R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":"EqQB+/=="}})");
    // An empty signature is a value: it must be written back and not be left out like an absent
    // one.
    same("thinking block start with a signature",
         R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":"","signature":""}})");
    same("empty delta", R"({"type":"content_block_delta","index":0,"delta":{}})");
    same("block stop", R"({"type":"content_block_stop","index":0})");
    // The credit amounts are texts on the wire and stay texts; the number 0.5 in a later row is
    // refused.
    same("message delta with usage and credits",
         R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":57},
             "credit_usage":{"credit_deducted":"0.5","amount_deducted":"0.0012","remaining_balance":"99.5",
             "monthly_remaining":"49.5","purchased_remaining":"50"}})");
    ok("usage with null input tokens", R"({"type":"message_delta","usage":{"input_tokens":null,"output_tokens":3}})",
       R"({"type":"message_delta","usage":{"output_tokens":3}})");
    bad("usage without output tokens", R"({"type":"message_delta","usage":{"input_tokens":3}})",
        R"(Key "output_tokens" is missing)");
    bad("usage with text count", R"({"type":"message_delta","usage":{"output_tokens":"3"}})",
        R"(Key "output_tokens" is not an integer)");
    bad("numeric credit", R"({"type":"message_delta","credit_usage":{"credit_deducted":0.5,"amount_deducted":"0",
            "remaining_balance":"1","monthly_remaining":"1","purchased_remaining":"0"}})",
        R"(Key "credit_deducted" is not a text)");
    // The five amounts come together: once credit_usage is present, one missing amount fails the
    // whole event.
    bad("credit missing one amount", R"({"type":"message_delta","credit_usage":{"credit_deducted":"0.5",
            "amount_deducted":"0","remaining_balance":"1","monthly_remaining":"1"}})",
        R"(Key "purchased_remaining" is missing)");
    same("error event", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    bad("error without message", R"({"type":"error","error":{"type":"overloaded_error"}})", R"(Key "message" is missing)");
    bad("event without type", R"({"index":0})", R"(Key "type" is missing)");
    bad("numeric type", R"({"type":7})", R"(Key "type" is not a text)");
    bad("text index", R"({"type":"content_block_stop","index":"0"})", R"(Key "index" is not an integer)");
    // The tool input mixes all JSON kinds, nested as well, and 1 and 1.5 have to come back as the
    // numbers they were.
    same("tool use content item",
         R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"x",
             "usage":{"output_tokens":0},"content":[{"type":"text","text":"hi"},
             {"type":"tool_use","id":"t1","name":"read_files","input":{"a":1,"b":1.5,"c":true,"d":"text",
             "e":[1,null],"f":{"g":null}}}]}})");
    // 300 arrays alone exceed the 256 levels, whatever the objects around them add. The pointer
    // from constData() lives until the call ends, and `bad` has copied the bytes by then.
    bad("too deep tool input",
        QByteArray(R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"x",
             "usage":{"output_tokens":0},"content":[{"type":"tool_use","input":{"a":)" + nested(300) + "}}]}}")
            .constData(),
        "JSON value nested deeper than 256 levels");
    bad("not JSON", "data: {", "Invalid JSON at offset 1: illegal value");
}

} // namespace

class StreamChunkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reader_data() { addReaderRows(); }

    // Runs a row in both directions: input to chunk to JSON, then that JSON back to a chunk. Rows
    // that expect an error are settled in the catch branch.
    void reader()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        try {
            const StreamChunk chunk = StreamChunk::parse(input);
            // Reached only when parsing succeeded, so a row that names an error fails here.
            QVERIFY2(error.isEmpty(), "expected a failure");
            // Parsed values are compared, not bytes, so the order of keys and the line breaks in
            // the rows do not matter.
            QCOMPARE(QJsonValue(chunk.toJson()), json::parseValue(expected));
            // Equality of the chunks shows that writing loses nothing the reader had stored.
            QVERIFY(StreamChunk::parse(json::toBytes(chunk.toJson())) == chunk);
        } catch (const json::JsonError &e) {
            // A row that should succeed has an empty error, so an unexpected JsonError fails here
            // and shows its message.
            QCOMPARE(e.message(), error);
        }
    }

    void writerLeavesAbsentMembersOut()
    {
        StreamChunk stop;
        stop.type = QStringLiteral("content_block_stop");
        stop.index = 3;
        // Bytes are compared here: QJsonObject keeps its keys sorted, which puts "index" ahead of
        // "type" although type was set first.
        QCOMPARE(json::toBytes(stop.toJson()), QByteArray(R"({"index":3,"type":"content_block_stop"})"));

        StreamChunk delta;
        delta.type = QStringLiteral("message_delta");
        // A delta that is set but empty is written as {}, unlike one that was never set.
        delta.delta = StreamChunk::Delta{};
        // The members are filled by position: the second is output_tokens and the fourth
        // reasoning_tokens. The two left empty must not appear in the JSON.
        delta.usage = Usage{std::nullopt, 5, std::nullopt, 2};
        QCOMPARE(json::parseValue(json::toBytes(delta.toJson())),
                 json::parseValue(R"({"type":"message_delta","delta":{},"usage":{"output_tokens":5,"reasoning_tokens":2}})"));
    }

    void anyCodableKeepsKinds()
    {
        const StreamChunk chunk = StreamChunk::parse(
            R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"x",
                "usage":{"output_tokens":0},"content":[{"type":"tool_use","input":{"a":1,"b":1.5,"c":true,"d":"text",
                "e":[1,null],"f":{"g":null},"h":9007199254740993,"i":2.0,"j":1e300}}]}})");
        // Both dereferences rely on the input above having a message and a tool input. at() is
        // used throughout so that a missing key is not silently added or defaulted.
        const AnyCodable::Map &in = *chunk.message->content.at(0).input;
        using V = AnyCodable::Value;
        // Each comparison covers the kind as well as the value: 1 must be held as an integer, 1.5
        // as a double and true as a bool.
        QVERIFY(in.at(QStringLiteral("a")).value == V(qint64(1)));
        QVERIFY(in.at(QStringLiteral("b")).value == V(1.5));
        QVERIFY(in.at(QStringLiteral("c")).value == V(true));
        QVERIFY(in.at(QStringLiteral("d")).value == V(QStringLiteral("text")));
        // Lists and maps wrap their elements in AnyCodable again, and a null inside them stays an
        // element of its own kind instead of being dropped.
        QVERIFY(in.at(QStringLiteral("e")).value ==
                V(AnyCodable::List{AnyCodable{qint64(1)}, AnyCodable{AnyCodable::Null{}}}));
        QVERIFY(in.at(QStringLiteral("f")).value ==
                V(AnyCodable::Map{{QStringLiteral("g"), AnyCodable{AnyCodable::Null{}}}}));
        // Integers beyond 2^53 stay exact; a whole-valued number reads as an integer.
        QVERIFY(in.at(QStringLiteral("h")).value == V(qint64(9007199254740993)));
        QVERIFY(in.at(QStringLiteral("i")).value == V(qint64(2)));
        // 1e300 is whole-valued too but far outside the range of qint64, so it stays a double.
        QVERIFY(in.at(QStringLiteral("j")).value == V(1e300));
        // The exact digits must survive the writing as well, not only the reading.
        QVERIFY(json::toBytes(chunk.toJson()).contains("9007199254740993"));
    }

    void depthLimits()
    {
        // Just below the limit reads and writes; the parser's own limit guards anything deeper.
        const QJsonValue ok = json::parseValue(nested(AnyCodable::maxDepth));
        QCOMPARE(AnyCodable::fromJson(ok).toJson(), ok);
        // Far beyond the limit the parser has to end with a JsonError instead of recursing through
        // all 100000 levels.
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseValue(nested(100000)));

        // A value built in code deeper than the limit fails to write.
        AnyCodable deep{AnyCodable::Null{}};
        // Starts from a null and wraps it maxDepth + 1 times, one list more than allowed. No
        // parser has seen this value, so only the check in toJson() can stop it.
        for (int i = 0; i < AnyCodable::maxDepth + 1; ++i)
            deep = AnyCodable{AnyCodable::List{deep}};
        QVERIFY_THROWS_EXCEPTION(json::JsonError, deep.toJson());

        // A map read or written on its own counts its levels as a value does.
        const QJsonObject atLimit = json::parseObject(nestedObject(AnyCodable::maxDepth));
        const AnyCodable::Map map = AnyCodable::mapFromJson(atLimit);
        QCOMPARE(AnyCodable::mapToJson(map), atLimit);
        QVERIFY_THROWS_EXCEPTION(json::JsonError,
                                 AnyCodable::mapFromJson(json::parseObject(nestedObject(AnyCodable::maxDepth + 1))));
        // `map` already uses up all maxDepth levels, so a single map around it goes one over the
        // limit on writing.
        const AnyCodable::Map deeper{{QStringLiteral("a"), AnyCodable{map}}};
        QVERIFY_THROWS_EXCEPTION(json::JsonError, AnyCodable::mapToJson(deeper));
    }
};

} // namespace stream_chunk_test

TANDRO_TEST_MAIN(stream_chunk_test::StreamChunkTest)
#include "tst_stream_chunk.moc"
