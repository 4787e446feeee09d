// Reading Apple's documentation technologies index, where every key is optional.
#include "base/Json.h"
#include "model/AppleTechnologiesResponse.h"
#include "support/TestMain.h"

using namespace tandro;

// Checks that the technologies index survives a trip from JSON text to model and back, and that
// malformed input is refused with an exact message. The table function supplies rows of input,
// expected output and error, and the matching slot runs once per row, choosing the success or the
// failure path by whether the error text is empty. A further slot looks at the parsed fields
// directly and at the equality of a framework value built by hand.
class AppleDocumentationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reader_data();
    void reader();
    void frameworkEquality();
};

// Tables after the class: moc does not read raw string literals reliably.

void AppleDocumentationTest::reader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty
    // Leaves the error column empty, which is what sends the row down the comparing path in
    // reader().
    auto ok = [](const char *name, const char *in, const char *out) {
        QTest::newRow(name) << QByteArray(in) << QByteArray(out) << QString();
    };
    // Leaves the expected column empty; reader() returns before it would parse that column.
    auto bad = [](const char *name, const char *in, const char *err) {
        QTest::newRow(name) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
    };
    ok("empty document", "{}", "{}");
    // Keys are dropped per level: a section loses its "kind", while a reference keeps "kind" and
    // loses "type".
    ok("full index with unknown keys everywhere",
       R"({"schemaVersion":{"major":0},"sections":[{"kind":"technologies","title":"Featured",
           "groups":[{"title":"App Frameworks","symbols":[{"identifier":"doc://com.apple.documentation/documentation/SwiftUI","x":1}]}]}],
           "references":{"doc://com.apple.documentation/documentation/SwiftUI":{"title":"SwiftUI","url":"/documentation/swiftui",
           "abstract":[{"type":"text","text":"Declare the user interface."}],"identifier":"doc://x","kind":"symbol","role":"collection",
           "type":"topic"}}})",
       R"({"sections":[{"title":"Featured","groups":[{"title":"App Frameworks",
           "symbols":[{"identifier":"doc://com.apple.documentation/documentation/SwiftUI"}]}]}],
           "references":{"doc://com.apple.documentation/documentation/SwiftUI":{"title":"SwiftUI","url":"/documentation/swiftui",
           "abstract":[{"type":"text","text":"Declare the user interface."}],"identifier":"doc://x","kind":"symbol","role":"collection"}}})");
    // A null reads like a missing key and is not written back as null.
    ok("reference with title and url only, nulls absent",
       R"({"references":{"r":{"title":"Foundation","url":"/documentation/foundation","abstract":null,"kind":null}},"sections":null})",
       R"({"references":{"r":{"title":"Foundation","url":"/documentation/foundation"}}})");
    ok("empty parts", R"({"sections":[{}],"references":{"r":{"abstract":[{}]}}})",
       R"({"sections":[{}],"references":{"r":{"abstract":[{}]}}})");
    // The message names only the innermost key, without the path to it.
    bad("abstract as text", R"({"references":{"r":{"title":"SwiftUI","abstract":"Declare"}}})",
        R"(Key "abstract" is not an array)");
    bad("numeric title", R"({"sections":[{"title":3}]})", R"(Key "title" is not a text)");
    // Here the element has no key the reader expects, so the message names the container
    // "references", not "r".
    bad("reference not an object", R"({"references":{"r":"SwiftUI"}})",
        R"(Key "references" holds an element that is not an object)");
    bad("document is an array", "[]", "Expected a JSON object");
}

void AppleDocumentationTest::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    if (!error.isEmpty()) {
        try {
            AppleTechnologiesResponse::parse(input);
            QFAIL("read, expected failure");
        } catch (const json::JsonError &e) {
            QCOMPARE(e.message(), error);
        }
        return;
    }
    // Both sides are JSON objects, so key order and the line breaks in the raw literals do not
    // count.
    QCOMPARE(AppleTechnologiesResponse::parse(input).toJson(), json::parseObject(expected));
}

void AppleDocumentationTest::frameworkEquality()
{
    const auto index = AppleTechnologiesResponse::parse(R"({"references":{"r":{"title":"T","url":"/documentation/t"}}})");
    const AppleReference &ref = index.references->value(QStringLiteral("r"));
    QVERIFY(!ref.abstract && !ref.identifier && !ref.kind && !ref.role);
    QVERIFY(!index.sections);

    const AppleFramework a{QStringLiteral("swiftui"), QStringLiteral("SwiftUI"),
                           QStringLiteral("https://developer.apple.com/documentation/swiftui"), QStringLiteral("UI")};
    AppleFramework b = a;
    QVERIFY(a == b);
    // Only this field differs from the copy, so equality must look beyond the identifier and
    // title.
    b.abstract = std::nullopt;
    QVERIFY(a != b);
}

TANDRO_TEST_MAIN(AppleDocumentationTest)
#include "tst_apple_documentation.moc"
