// Declared records: presence, defaults, codecs, the order errors are found in,
// and the straight writer agreeing with the QJsonObject writer.
#include "base/Json.h"
#include "support/TestMain.h"
#include "wire/JsonForms.h"
#include "wire/JsonWriter.h"
#include "wire/WireRecord.h"

using namespace tandro;

namespace {

// Checks how records declared as tables of fields are read from JSON and written back, down to the
// exact error text. The table sampleFields drives both directions: readAndWrite parses a row's
// input, reads a Sample and compares what toJson gives, while straightWriterMatches sends a Sample
// through wire::write and compares the two writers. The remaining tests go straight to JsonWriter
// and jsonform::unionCase. In the data-driven tests Qt Test runs the function ending in _data
// first, and the test fetches its columns by name, so the names must agree in both.
enum class Color { red, green };

QString rawValue(Color color)
{
    return color == Color::red ? QStringLiteral("red") : QStringLiteral("green");
}

// The comparison is exact and an unknown text gives nullopt, which the codec reports as an error:
// "blue" ends as Key "color" has an unknown value "blue".
std::optional<Color> colorFromRaw(QStringView raw)
{
    if (raw == u"red")
        return Color::red;
    if (raw == u"green")
        return Color::green;
    return std::nullopt;
}

struct Part {
    QString name;
    std::optional<qint64> size;
};

// The initialisers of retries and enabled are the defaults that turn up as 3 and true in the
// expected JSON, so a change here must be repeated in those rows. Color has an initialiser too,
// but its table entry does not carry wire::orDefault.
struct Sample {
    QString id;
    std::optional<double> score;
    qint64 retries = 3;
    bool enabled = true;
    Color color = Color::red;
    Part part;
    QList<Part> parts;
    std::optional<QMap<QString, QStringList>> tags;
    std::optional<QUuid> owner;
};

// Stands at namespace scope as a constexpr array because wire::Object below takes the array itself
// as a template argument.
constexpr wire::Field<Part> partFields[] = {
    wire::field<&Part::name>(u"name"),
    wire::field<&Part::size>(u"size"),
};

using PartCodec = wire::Object<partFields>;

// The order of the entries is checked: the reader reports the first wrong field in this order, and
// the straight writer writes in it. A missing key and a null are treated alike: optional members
// stay empty, those with wire::orDefault keep their initialiser, and for a plain field such as id
// it is an error.
constexpr wire::Field<Sample> sampleFields[] = {
    wire::field<&Sample::id>(u"id"),
    wire::field<&Sample::score>(u"score"),
    wire::field<&Sample::retries>(u"retries", wire::orDefault),
    wire::field<&Sample::enabled>(u"enabled", wire::orDefault),
    wire::field<&Sample::color, wire::Enum<Color, &colorFromRaw, &rawValue>>(u"color"),
    wire::field<&Sample::part, PartCodec>(u"part"),
    wire::field<&Sample::parts, wire::List<PartCodec>>(u"parts"),
    wire::field<&Sample::tags>(u"tags"),
    wire::field<&Sample::owner>(u"owner"),
};

QJsonObject roundTrip(const QByteArray &input)
{
    return wire::toJson(sampleFields, wire::read(sampleFields, json::parseObject(input)));
}

// The straight writer's first fields of the sample written in straightWriterMatches.
QByteArray writtenStart()
{
    // Must be changed together with the values set in straightWriterMatches and with the first
    // five entries of sampleFields; retries and enabled come from the defaults of Sample.
    return "{\"id\":\"a\\\"b\",\"score\":0.25,\"retries\":3,\"enabled\":true,\"color\":\"green\"";
}

// A row fills either expected or error, and an empty error is what marks a row that must succeed.
void addRows()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the record written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty

    auto ok = [](const char *name, const char *in, const char *out) {
        QTest::newRow(name) << QByteArray(in) << QByteArray(out) << QString();
    };
    auto bad = [](const char *name, const char *in, const char *err) {
        QTest::newRow(name) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
    };

    ok("defaults filled in and written", R"({"id":"a","color":"red","part":{"name":"p"},"parts":[]})",
       R"({"id":"a","retries":3,"enabled":true,"color":"red","part":{"name":"p"},"parts":[]})");
    ok("null defaulted and optional keys", R"({"id":"a","score":null,"retries":null,"enabled":null,"color":"green",
           "part":{"name":"p","size":null},"parts":[],"tags":null,"owner":null})",
       R"({"id":"a","retries":3,"enabled":true,"color":"green","part":{"name":"p"},"parts":[]})");
    // Zero, false and -1 are values, not gaps, and come back as given. The unknown keys "x" and
    // "other" are dropped at both levels, and the owner, read as a QUuid, is written in upper
    // case.
    ok("every key present, unknown keys dropped",
       R"({"id":"a","score":0.5,"retries":0,"enabled":false,"color":"green","part":{"name":"p","size":2,"x":1},
           "parts":[{"name":"q"},{"name":"r","size":-1}],"tags":{"k":["a","b"],"e":[]},
           "owner":"0f8fad5b-d9cb-469f-a165-70867728950e","other":[1]})",
       R"({"id":"a","score":0.5,"retries":0,"enabled":false,"color":"green","part":{"name":"p","size":2},
           "parts":[{"name":"q"},{"name":"r","size":-1}],"tags":{"k":["a","b"],"e":[]},
           "owner":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");

    bad("required key missing", R"({"color":"red","part":{"name":"p"},"parts":[]})", R"(Key "id" is missing)");
    bad("required key null", R"({"id":null,"color":"red","part":{"name":"p"},"parts":[]})", R"(Key "id" is null)");
    bad("first bad field in declaration order wins", R"({"id":1,"color":"blue","parts":{}})",
        R"(Key "id" is not a text)");
    // A default stands in for a missing key or a null, not for a wrong value: 1.5 is refused
    // instead of becoming 3.
    bad("defaulted key of another kind", R"({"id":"a","retries":1.5,"color":"red","part":{"name":"p"},"parts":[]})",
        R"(Key "retries" is not an integer)");
    bad("unknown enumeration text", R"({"id":"a","color":"blue","part":{"name":"p"},"parts":[]})",
        R"(Key "color" has an unknown value "blue")");
    bad("nested record fails the whole", R"({"id":"a","color":"red","part":{"size":1},"parts":[]})",
        R"(Key "name" is missing)");
    bad("nested record of another kind", R"({"id":"a","color":"red","part":[],"parts":[]})",
        R"(Key "part" is not an object)");
    bad("list element of another kind", R"({"id":"a","color":"red","part":{"name":"p"},"parts":[{"name":"q"},5]})",
        R"(Key "parts" holds an element that is not an object)");
    bad("map element of another kind", R"({"id":"a","color":"red","part":{"name":"p"},"parts":[],"tags":{"k":"a"}})",
        R"(Key "tags" holds an element that is not an array)");
    // The number sits two levels down, in the array under "k", yet the error names the outer key
    // "tags" and neither "k" nor the index.
    bad("element inside a map element", R"({"id":"a","color":"red","part":{"name":"p"},"parts":[],"tags":{"k":[1]}})",
        R"(Key "tags" holds an element that is not a text)");
    bad("malformed UUID", R"({"id":"a","color":"red","part":{"name":"p"},"parts":[],"owner":"nope"})",
        R"(Key "owner" is not a UUID text)");
}

} // namespace

class WireRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readAndWrite_data() { addRows(); }

    void readAndWrite()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        try {
            const QJsonObject written = roundTrip(input);
            // Must stand before the comparison: a row that expected an error has an empty expected
            // text, which is no JSON object to parse. The bytes written are shown as the failure
            // text.
            QVERIFY2(error.isEmpty(), json::toBytes(written).constData());
            QCOMPARE(written, json::parseObject(expected));
        } catch (const json::JsonError &e) {
            // A row meant to succeed has an empty error, so an unexpected exception fails here and
            // shows its message.
            QCOMPARE(e.message(), error);
        }
    }

    // The writer escapes what JSON requires (controls up to U+001F, the
    // quote, the backslash) and nothing past it; text beyond ASCII goes out
    // as UTF-8.
    void writerStringEdges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("U+0000") << QString(QChar(0)) << QByteArray("\"\\u0000\"");
        QTest::newRow("U+001F") << QStringLiteral("a\x1F") << QByteArray("\"a\\u001f\"");
        QTest::newRow("space") << QStringLiteral(" ") << QByteArray("\" \"");
        QTest::newRow("U+007F stays") << QStringLiteral("\x7F") << QByteArray("\"\x7F\"");
        QTest::newRow("U+0080") << QStringLiteral("\u0080") << QByteArray("\"\xC2\x80\"");
        QTest::newRow("named escapes") << QStringLiteral("\"\\\b\f\n\r\t") << QByteArray("\"\\\"\\\\\\b\\f\\n\\r\\t\"");
        QTest::newRow("runs around an escape") << QStringLiteral("é\x01é") << QByteArray("\"\xC3\xA9\\u0001\xC3\xA9\"");
        // U+1F600 is two UTF-16 units in a QString and must come out as one four-byte UTF-8
        // sequence, not as two units encoded apart.
        QTest::newRow("pair whole") << QStringLiteral("x\U0001F600y") << QByteArray("\"x\xF0\x9F\x98\x80y\"");
    }
    void writerStringEdges()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        JsonWriter w;
        w.string(text);
        QCOMPARE(w.take(), json);
    }

    // Whole numbers inside the 64-bit range are written as integers; 2^63 is
    // past it. Nesting stops at 1024 levels.
    void writerNumberAndDepthEdges()
    {
        const auto written = [](double value) {
            JsonWriter w;
            w.number(value);
            return w.take();
        };
        QCOMPARE(written(-9223372036854775808.0), QByteArray("-9223372036854775808"));
        QCOMPARE(written(9007199254740992.0), QByteArray("9007199254740992"));
        // 2^63 is one more than the highest qint64, so it goes out as a floating number: the
        // shortest digits that read back to the same double, the rest filled with zeros.
        QCOMPARE(written(9223372036854775808.0), QByteArray("9223372036854776000"));
        QCOMPARE(written(0.5), QByteArray("0.5"));

        const auto nested = [](int depth) {
            JsonWriter w;
            for (int i = 0; i < depth; ++i)
                w.beginArray();
            for (int i = 0; i < depth; ++i)
                w.endArray();
            return w.take().size();
        };
        // Each level gives two bytes, "[" and "]", so 1024 levels make 2048.
        QCOMPARE(nested(1024), 2048);
        QVERIFY_THROWS_EXCEPTION(json::JsonError, nested(1025));
    }

    // The straight writer gives the same JSON as the object writer, fields in declaration order.
    void straightWriterMatches()
    {
        Sample s;
        s.id = QStringLiteral("a\"b");
        s.score = 0.25;
        s.color = Color::green;
        s.part = {QStringLiteral("p"), 7};
        s.parts = {{QStringLiteral("q"), std::nullopt}};
        s.tags = QMap<QString, QStringList>{{QStringLiteral("k"), {QStringLiteral("x")}}};
        s.owner = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

        JsonWriter w;
        wire::write(sampleFields, s, w);
        const QByteArray bytes = w.take();
        // Parsing first makes this blind to key order, since QJsonObject keeps its keys sorted;
        // the startsWith check on the raw bytes covers the order.
        QCOMPARE(json::parseObject(bytes), wire::toJson(sampleFields, s));
        QVERIFY(bytes.startsWith(writtenStart()));

        s.score.reset();
        s.tags.reset();
        s.owner.reset();
        JsonWriter bare;
        wire::write(sampleFields, s, bare);
        // An empty optional must leave its key out, not write a null; the search works because no
        // text in the sample contains "null".
        QVERIFY(!bare.take().contains("null"));
    }

    // A tagged union names exactly one of its known cases; keys it does not know are ignored.
    void unionCaseNeedsExactlyOneKnownKey_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("found");
        QTest::newRow("one") << QByteArray("{\"tool\":{}}") << QStringLiteral("tool");
        QTest::newRow("one and an unknown") << QByteArray("{\"x\":1,\"terminal\":{}}") << QStringLiteral("terminal");
        QTest::newRow("none") << QByteArray("{}") << QString();
        QTest::newRow("only unknown") << QByteArray("{\"x\":{}}") << QString();
        QTest::newRow("two") << QByteArray("{\"tool\":{},\"terminal\":{}}") << QString();
    }
    void unionCaseNeedsExactlyOneKnownKey()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, found);
        const QStringList known{QStringLiteral("tool"), QStringLiteral("terminal")};
        try {
            QCOMPARE(jsonform::unionCase(json::parseObject(object), known), found);
            // Catches a unionCase that returns an empty name instead of throwing: for a row with
            // an empty found, the comparison above would pass.
            QVERIFY2(!found.isEmpty(), "expected a failure");
        } catch (const json::JsonError &e) {
            QVERIFY2(found.isEmpty(), qPrintable(e.message()));
            QCOMPARE(e.message(), jsonform::invalidKeyCountText());
        }
    }
};

TANDRO_TEST_MAIN(WireRecordTest)
#include "tst_wire_record.moc"
