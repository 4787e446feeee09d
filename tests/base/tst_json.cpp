// Tests of the strict JSON helpers: integers, kinds, missing and null values, UUIDs, documents, writing.
#include "base/Json.h"
#include "support/TestMain.h"

#include <limits>

using namespace tandro;
using namespace Qt::StringLiterals;

// Parses short JSON texts and reads them back through the typed helpers, checking values as well
// as the JsonError thrown. In these tests as() answers a wrong kind with an empty result, while
// required() throws for a missing, null or wrong value. optional() throws only for the wrong kind
// and returns empty for the other two. The last test goes the other way, from values to bytes.
class TestJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In rows where isInteger is false the value column is only filler and is not compared.
    void integerReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isInteger");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << QByteArray("7") << true << qint64(7);
        QTest::newRow("negative") << QByteArray("-12") << true << qint64(-12);
        // This is 2^53 + 1, which a double cannot hold; going through one would give
        // 9007199254740992 and fail the row.
        QTest::newRow("beyond 2^53 exact") << QByteArray("9007199254740993") << true << qint64(9007199254740993LL);
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true
                                   << std::numeric_limits<qint64>::max();
        // The number's value decides, not its spelling: 1.0 and 3e2 are whole and accepted, 1.5 is
        // not.
        QTest::newRow("whole double 1.0") << QByteArray("1.0") << true << qint64(1);
        QTest::newRow("exponent 3e2") << QByteArray("3e2") << true << qint64(300);
        QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
        // The largest qint64 is about 9.22e18, so 1e19 must give an empty result instead of an
        // overflowed number.
        QTest::newRow("too large") << QByteArray("1e19") << false << qint64(0);
        QTest::newRow("text") << QByteArray("\"1\"") << false << qint64(0);
        QTest::newRow("flag") << QByteArray("true") << false << qint64(0);
    }
    void integerReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isInteger);
        QFETCH(qint64, value);
        const auto r = json::as<qint64>(json::parseValue(json));
        QCOMPARE(r.has_value(), isInteger);
        if (isInteger)
            QCOMPARE(*r, value);
    }

    void kindsAreStrict()
    {
        const auto obj = json::parseObject(R"({"n":2,"d":2.5,"b":false,"s":"x","o":{},"a":[]})");
        QCOMPARE(json::required<double>(obj, "n"), 2.0); // an integer is also a number
        QCOMPARE(json::required<double>(obj, "d"), 2.5);
        QCOMPARE(json::required<bool>(obj, "b"), false);
        QVERIFY(!json::as<bool>(obj["n"]));  // numbers are never flags
        QVERIFY(!json::as<double>(obj["b"])); // flags are never numbers
        QVERIFY(!json::as<QString>(obj["n"]));
        QVERIFY(!json::as<QJsonObject>(obj["a"]));
        QVERIFY(!json::as<QJsonArray>(obj["o"]));
    }

    // The error text serves both readers: required() must give it in every row, optional() only
    // where optionalAbsent is false.
    void missingNullAndWrongKind_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("requiredError");
        QTest::addColumn<bool>("optionalAbsent"); // else optional fails too
        QTest::newRow("missing") << QByteArray("{}") << u"Key \"k\" is missing"_s << true;
        QTest::newRow("null") << QByteArray(R"({"k":null})") << u"Key \"k\" is null"_s << true;
        QTest::newRow("wrong kind") << QByteArray(R"({"k":"5"})") << u"Key \"k\" is not an integer"_s << false;
    }
    void missingNullAndWrongKind()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, requiredError);
        QFETCH(bool, optionalAbsent);
        const auto obj = json::parseObject(json);
        try {
            json::required<qint64>(obj, "k");
            QFAIL("required read did not fail");
        } catch (const json::JsonError &e) {
            QCOMPARE(e.message(), requiredError);
        }
        try {
            // Each row allows one outcome: returning is right only for an absent value, and
            // throwing only for a wrong kind.
            const auto r = json::optional<qint64>(obj, "k");
            QVERIFY(optionalAbsent);
            QVERIFY(!r);
        } catch (const json::JsonError &e) {
            QVERIFY(!optionalAbsent);
            QCOMPARE(e.message(), requiredError);
        }
        // isAbsent() must agree with optional(): an explicit null counts as absent just like a
        // missing key, while a wrong kind counts as present.
        QCOMPARE(json::isAbsent(obj, "k"), optionalAbsent);
    }

    void callerSuppliedErrorText()
    {
        const auto obj = json::parseObject(R"({"a":5,"b":null})");
        const QString text = u"Expected String or [MessageContentItem]"_s;
        // The keys cover a wrong kind, a null and a missing value in turn; the caller's text must
        // replace the standard message in all three cases.
        for (const char *key : {"a", "b", "c"}) {
            try {
                json::required<QString>(obj, QString::fromLatin1(key), text);
                QFAIL("did not fail");
            } catch (const json::JsonError &e) {
                QCOMPARE(e.message(), text);
            }
        }
        // Passing a text does not change when optional() fails: the wrong kind still throws and
        // null still returns empty.
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::optional<QString>(obj, "a", text));
        QVERIFY(!json::optional<QString>(obj, "b", text));
    }

    void uuidReadAndWrite()
    {
        const QUuid id = QUuid::createUuid();
        QJsonObject obj;
        json::put(obj, "id", id);
        // QUuid::toString() gives lower-case digits, so the upper case in the stored text has to
        // come from put().
        QCOMPARE(obj["id"].toString(), id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(json::required<QUuid>(obj, "id"), id);
        // QUuid itself can parse the form with braces, so the refusal has to come from the JSON
        // helper.
        obj["id"] = id.toString(); // braces
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::required<QUuid>(obj, "id"));
    }

    void documents()
    {
        // parseObject() and parseArray() demand their own kind at the top level, whereas
        // parseValue() also takes a lone null, number or string.
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseObject("[1]"));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseObject("{\"a\":1"));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseObject(""));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseArray("{}"));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseValue("1 2"));
        // Put inside brackets, this text becomes [1] , [2]. A reader that wraps a lone value in an
        // array must therefore still refuse what follows the first array.
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parseValue("1] , [2"));
        QVERIFY(json::parseValue("null").isNull());
        QCOMPARE(json::parseValue("\"x\"").toString(), u"x"_s);
    }

    void writing()
    {
        QJsonObject obj;
        json::put(obj, "n", qint64(9007199254740993LL));
        // An empty optional leaves no key at all, not even a null, while a present false below is
        // a value and is written.
        json::putOptional(obj, "absent", std::optional<QString>{});
        json::putOptional(obj, "present", std::optional<QString>{u"a/b"_s});
        json::putOptional(obj, "flag", std::optional<bool>{false});
        // QJsonObject keeps its keys sorted, so the output order is flag, n, present, whatever the
        // order of insertion. The slash stays unescaped and the large integer exact.
        QCOMPARE(json::toBytes(obj), QByteArray(R"({"flag":false,"n":9007199254740993,"present":"a/b"})"));
        QCOMPARE(json::toBytes(QJsonValue(u"é"_s)), QByteArray("\"\xc3\xa9\""));

        // The NaN sits in an array inside the object, so checking only the top level would miss
        // it. JSON has no such number, and Qt's own writer would put null in its place.
        QJsonObject bad{{"t", QJsonArray{1.0, std::numeric_limits<double>::quiet_NaN()}}};
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::toBytes(bad));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::toBytes(QJsonValue(std::numeric_limits<double>::infinity())));
    }
};

TANDRO_TEST_MAIN(TestJson)
#include "tst_json.moc"
