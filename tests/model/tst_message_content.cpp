// Message parts: ids, equality, and the JSON form of code-application progress.
#include "base/Json.h"
#include "base/Text.h"
#include "model/MessageContent.h"
#include "support/TestMain.h"

using namespace tandro;

// A namespace of its own: this file is compiled together with other tests.
namespace message_content_test {
namespace {

const QUuid U1(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
const QUuid U2(QStringLiteral("00000000-0000-0000-0000-000000000002"));

ImageAttachment image(const QUuid &id, const char *base64)
{
    return ImageAttachment::fromJson(QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                                                 {QStringLiteral("data"), QString::fromLatin1(base64)},
                                                 {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                                 {QStringLiteral("fileSize"), 3}});
}

MentionedFileInfo file(const char *content, std::optional<QString> language = std::nullopt)
{
    return {QStringLiteral("A.swift"), QStringLiteral("/p/A.swift"), QString::fromUtf8(content), std::move(language)};
}

CodeApplicationProgress progress(CodeApplicationProgress::Status status, std::optional<QString> code = std::nullopt)
{
    return {U1, QStringLiteral("edit"), QStringLiteral("a.swift"), 3, std::move(status), std::move(code)};
}

SelectedCodeInfo code(const QString &text)
{
    return {text, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

void addProgressRows()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");
    auto ok = [](const char *name, const char *in, const char *out) {
        QTest::newRow(name) << QByteArray(in) << QByteArray(out ? out : in) << QString();
    };
    auto bad = [](const char *name, const char *in, const char *err) {
        QTest::newRow(name) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
    };
    ok("queued", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"create","filePath":"a","accumulatedChars":0,"status":{"type":"queued"}})",
       nullptr);
    ok("failed with code", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"/a","accumulatedChars":12,
          "status":{"type":"error","errorMessage":"No such file"},"suggestedCode":"let a = 1"})",
       nullptr);
    ok("lower-case id, null code, unknown keys", R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","commandType":"edit","filePath":"a",
          "accumulatedChars":1,"status":{"type":"accumulating"},"suggestedCode":null,"x":[]})",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1,"status":{"type":"accumulating"}})");
    ok("message of a non-error status dropped", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a",
          "accumulatedChars":1,"status":{"type":"processing","errorMessage":"stale"}})",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1,"status":{"type":"processing"}})");
    bad("capitalised status", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1,
           "status":{"type":"Queued"}})",
        R"(Key "type" has an unknown value "Queued")");
    bad("error without message", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1,
           "status":{"type":"error"}})",
        R"(Key "errorMessage" is missing)");
    bad("fractional count", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1.5,
           "status":{"type":"queued"}})",
        R"(Key "accumulatedChars" is not an integer)");
    bad("status as text", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","filePath":"a","accumulatedChars":1,
           "status":"queued"})",
        R"(Key "status" is not an object)");
    bad("braced id", R"({"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","commandType":"edit","filePath":"a","accumulatedChars":1,
           "status":{"type":"queued"}})",
        R"(Key "id" is not a UUID text)");
    bad("no file path", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","commandType":"edit","accumulatedChars":1,"status":{"type":"queued"}})",
        R"(Key "filePath" is missing)");
}

} // namespace

class MessageContentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void idsAndEquality()
    {
        using MC = MessageContent;
        const QString fifty = QString(49, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👧");
        const QString nfc = QStringLiteral("caf\u00e9");
        const QString nfd = QStringLiteral("cafe\u0301");
        const ToolCall call{QStringLiteral("c1"), QStringLiteral("function"), {QStringLiteral("n"), QStringLiteral("{}")}};
        ToolCall otherArguments = call;
        otherArguments.function.arguments = QStringLiteral("{\"a\":1}");

        const struct {
            const char *name;
            MC a;
            MC b;
            bool sameId;
            bool equal;
        } rows[] = {
            {"same text", MC::text(QStringLiteral("hello")), MC::text(QStringLiteral("hello")), true, true},
            {"same first 50 characters", MC::text(fifty + QStringLiteral("x")), MC::text(fifty + QStringLiteral("y")), true,
             false},
            {"differ in the 50th character cluster", MC::text(fifty), MC::text(QString(49, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👦")),
             false, false},
            {"thinking, same first 50", MC::thinking(fifty + QStringLiteral("1"), false), MC::thinking(fifty + QStringLiteral("2"), false),
             true, false},
            {"thinking differs in streaming only", MC::thinking(QStringLiteral("t"), true), MC::thinking(QStringLiteral("t"), false),
             true, false},
            {"captured code, same first 50", MC::capturedCode(code(fifty + QStringLiteral("1"))),
             MC::capturedCode(code(fifty + QStringLiteral("2"))), true, false},
            {"text against thinking", MC::text(QStringLiteral("t")), MC::thinking(QStringLiteral("t"), false), false, false},
            {"canonically equivalent texts", MC::text(nfc), MC::text(nfd), true, true},
            {"images with one id and other bytes", MC::image(image(U1, "AAAA")), MC::image(image(U1, "////")), true, true},
            {"images with other ids", MC::image(image(U1, "AAAA")), MC::image(image(U2, "AAAA")), false, false},
            {"mentioned file, other content", MC::mentionedFile(file("1")), MC::mentionedFile(file("2")), true, false},
            {"mentioned file, language absent against present", MC::mentionedFile(file("1")),
             MC::mentionedFile(file("1", QStringLiteral("swift"))), true, false},
            {"mentioned file, all agree", MC::mentionedFile(file("1", QStringLiteral("swift"))),
             MC::mentionedFile(file("1", QStringLiteral("swift"))), true, true},
            {"mentioned doc, same framework", MC::mentionedDoc({QStringLiteral("SwiftUI"), QStringLiteral("u1")}),
             MC::mentionedDoc({QStringLiteral("SwiftUI"), QStringLiteral("u2")}), true, false},
            {"tool call against tool result", MC::toolCall(call), MC::toolResult(QString(), QStringLiteral("c1")), false, false},
            {"tool calls with other arguments", MC::toolCall(call), MC::toolCall(otherArguments), true, false},
            {"tool results with other text", MC::toolResult(QStringLiteral("a"), QStringLiteral("c1")),
             MC::toolResult(QStringLiteral("b"), QStringLiteral("c1")), true, false},
            {"progress differs in error message",
             MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::error(QStringLiteral("a")))),
             MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::error(QStringLiteral("b")))), true, false},
            {"progress with and without code", MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::queued())),
             MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::queued(), QString())), true, false},
            {"progress both without code", MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::completed())),
             MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::completed())), true, true},
            {"plans differing in a step", MC::plan(Plan{U1, QStringLiteral("p"), {PlanStep{U2, 1, QStringLiteral("s"), {}, PlanStepStatus::pending}}, PlanStatus::approved}),
             MC::plan(Plan{U1, QStringLiteral("p"), {PlanStep{U2, 1, QStringLiteral("s"), {}, PlanStepStatus::failed}}, PlanStatus::approved}),
             true, false},
            {"change sets with one id", MC::changeSummary(ChangeSet{U1, {}}), MC::changeSummary(ChangeSet{U1, {}}), true, true},
        };
        for (const auto &row : rows) {
            QVERIFY2((row.a.id() == row.b.id()) == row.sameId, row.name);
            QVERIFY2((row.a == row.b) == row.equal, row.name);
            QVERIFY2((row.b == row.a) == row.equal, row.name);
        }
    }

    void idForms()
    {
        using MC = MessageContent;
        const QString upper = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        const QString longText = QString(60, QLatin1Char('z'));
        const struct {
            MC part;
            QString expected;
        } rows[] = {
            {MC::text(QString()), QStringLiteral("text_") + text::hashText(QString())},
            {MC::text(longText), QStringLiteral("text_") + text::hashText(QString(50, QLatin1Char('z')))},
            {MC::thinking(QStringLiteral("t"), true), QStringLiteral("thinking_") + text::hashText(QStringLiteral("t"))},
            {MC::changeSummary(ChangeSet{U1, {}}), QStringLiteral("change_") + upper},
            {MC::codeApplicationProgress(progress(CodeApplicationProgress::Status::queued())), QStringLiteral("progress_") + upper},
            {MC::commandExecution(CommandExecution{U1, QStringLiteral("ls"), CommandExecution::Status::running, {}, {}, {},
                                                   CommandExecution::ExecutionType::terminal(), {}}),
             QStringLiteral("exec_") + upper},
            {MC::toolCall(ToolCall{QStringLiteral("call_Ab"), QStringLiteral("function"), {}}), QStringLiteral("toolcall_call_Ab")},
            {MC::toolResult(QStringLiteral("r"), QStringLiteral("call_Ab")), QStringLiteral("toolresult_call_Ab")},
            {MC::capturedCode(code(longText)), QStringLiteral("capturedcode_") + text::hashText(QString(50, QLatin1Char('z')))},
            {MC::mentionedFile(MentionedFileInfo{QStringLiteral("n"), longText, QString(), {}}),
             QStringLiteral("mentionedfile_") + text::hashText(longText)},
            {MC::mentionedDoc(MentionedDocInfo{longText, QString()}), QStringLiteral("mentioneddoc_") + text::hashText(longText)},
            {MC::image(image(U1, "AAAA")), QStringLiteral("image_") + upper},
            {MC::plan(Plan{U1, QString(), {}, PlanStatus::approved}), QStringLiteral("plan_") + upper},
        };
        for (const auto &row : rows)
            QCOMPARE(row.part.id(), row.expected);
    }

    void progressJson_data() { addProgressRows(); }

    void progressJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        try {
            const auto p = CodeApplicationProgress::fromJson(json::parseObject(input));
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(QJsonValue(p.toJson()), json::parseValue(expected));
            QCOMPARE(CodeApplicationProgress::fromJson(p.toJson()), p);
        } catch (const json::JsonError &e) {
            QCOMPARE(e.message(), error);
        }
    }
};

} // namespace message_content_test

TANDRO_TEST_MAIN(message_content_test::MessageContentTest)
#include "tst_message_content.moc"
