// JSON forms of plans, change sets, command executions, mentions, captured code
// and the editor's file context.
#include "base/Json.h"
#include "model/ChangeSet.h"
#include "model/CodeContext.h"
#include "model/CommandExecution.h"
#include "model/MentionOption.h"
#include "model/MentionedDocInfo.h"
#include "model/MentionedFileInfo.h"
#include "model/Plan.h"
#include "model/SelectedCodeInfo.h"
#include "support/TestMain.h"


using namespace tandro;

namespace {

const char *const U1 = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const QUuid uuid1(QString::fromLatin1(U1));
const QUuid uuid2(QStringLiteral("00000000-0000-0000-0000-000000000002"));

// Reads `input` with the named reader and writes the value back.
QJsonValue readAndWrite(const QString &reader, const QByteArray &input)
{
    const QJsonObject o = json::parseObject(input);
    if (reader == u"plan")
        return Plan::fromJson(o).toJson();
    if (reader == u"step")
        return PlanStep::fromJson(o).toJson();
    if (reader == u"changeSet")
        return ChangeSet::fromJson(o).toJson();
    if (reader == u"summary")
        return CodeChangeSummary::fromJson(o).toJson();
    if (reader == u"diffLine")
        return DiffLine::fromJson(o).toJson();
    if (reader == u"execution")
        return CommandExecution::fromJson(o).toJson();
    if (reader == u"executionType")
        return CommandExecution::ExecutionType::fromJson(o).toJson();
    if (reader == u"file")
        return MentionedFileInfo::fromJson(o).toJson();
    if (reader == u"doc")
        return MentionedDocInfo::fromJson(o).toJson();
    if (reader == u"mentionType")
        return toJson(mentionTypeFromJson(o));
    if (reader == u"language")
        return toJson(programmingLanguageFromJson(o));
    if (reader == u"code")
        return SelectedCodeInfo::fromJson(o).toJson();
    qFatal("unknown reader");
}

void addColumns()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the value written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty
}

void ok(const char *name, const char *reader, const char *in, const char *out = nullptr)
{
    QTest::newRow(name) << QString::fromLatin1(reader) << QByteArray(in) << QByteArray(out ? out : in) << QString();
}

void bad(const char *name, const char *reader, const char *in, const char *err)
{
    QTest::newRow(name) << QString::fromLatin1(reader) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
}

// Rows are built outside the test class: moc misreads some raw string literals inside class bodies.
void planRows()
{
    addColumns();
    ok("plan", "plan",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"Refactor","status":"executing","steps":[
           {"id":"00000000-0000-0000-0000-000000000002","stepNumber":1,"title":"Read","detail":"all files","status":"completed"},
           {"id":"00000000-0000-0000-0000-000000000003","stepNumber":2,"title":"Write","status":"inProgress"}]})");
    ok("lower-case id is written upper-case", "step",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","stepNumber":1,"title":"t","status":"pending"})",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","stepNumber":1,"title":"t","status":"pending"})");
    ok("null detail", "step",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","stepNumber":1,"title":"t","detail":null,"status":"skipped","x":1})",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","stepNumber":1,"title":"t","status":"skipped"})");
    bad("step status in tool form", "step",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","stepNumber":1,"title":"t","status":"in_progress"})",
        R"(Key "status" has an unknown value "in_progress")");
    bad("step without number", "step", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t","status":"pending"})",
        R"(Key "stepNumber" is missing)");
    bad("plan id not a UUID", "plan", R"({"id":"plan-1","title":"t","steps":[],"status":"approved"})",
        R"(Key "id" is not a UUID text)");
    bad("plan without steps", "plan", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t","status":"approved"})",
        R"(Key "steps" is missing)");
    bad("plan status unknown", "plan",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t","steps":[],"status":"Approved"})",
        R"(Key "status" has an unknown value "Approved")");
}

void changeRows()
{
    addColumns();
    ok("empty change set", "changeSet", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","changes":[]})");
    ok("summary without optionals", "summary",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":"A.swift","filePath":"Sources/A.swift","additions":3,
           "deletions":1,"codeSnippet":"let a = 1","startingLine":1,"suggestionType":"edit"})");
    ok("summary with null optionals", "summary",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":"A.swift","filePath":"A.swift","additions":0,
           "deletions":0,"codeSnippet":"","startingLine":1,"suggestionType":"delete","originalCode":null,"diffLines":null})",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":"A.swift","filePath":"A.swift","additions":0,
           "deletions":0,"codeSnippet":"","startingLine":1,"suggestionType":"delete"})");
    ok("summary with diff lines", "summary",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":"A.swift","filePath":"A.swift","additions":1,
           "deletions":1,"codeSnippet":"b","startingLine":1,"suggestionType":"rewrite","originalCode":"a","diffLines":[
           {"id":"00000000-0000-0000-0000-000000000002","content":"a","type":"removed","lineNumber":1},
           {"id":"00000000-0000-0000-0000-000000000003","content":"b","type":"added"}]})");
    bad("diff line of unknown type", "diffLine",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","content":"a","type":"modified"})",
        R"(Key "type" has an unknown value "modified")");
    bad("summary with fractional additions", "summary",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":"A","filePath":"A","additions":1.5,
            "deletions":0,"codeSnippet":"","startingLine":1,"suggestionType":"edit"})",
        R"(Key "additions" is not an integer)");
    bad("change set with a bad change", "changeSet",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","changes":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}]})",
        R"(Key "fileName" is missing)");
}

void executionRows()
{
    addColumns();
    ok("terminal execution", "execution",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"ls","status":"Completed","output":"a b",
           "timestamp":10.5,"type":{"terminal":{}}})");
    ok("tool execution", "execution",
       R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"read_files","status":"Failed","errorMessage":"no",
           "timestamp":-3600,"type":{"tool":{"name":"read_files","arguments":"{}"}},"toolCallId":"c1"})");
    ok("tool type with null arguments", "executionType", R"({"tool":{"name":"grep","arguments":null}})",
       R"({"tool":{"name":"grep"}})");
    ok("unrelated key beside the case", "executionType", R"({"terminal":{"x":1},"other":true})", R"({"terminal":{}})");
    bad("both cases", "executionType", R"({"tool":{"name":"x"},"terminal":{}})",
        "Invalid number of keys found, expected one.");
    bad("no case", "executionType", R"({})", "Invalid number of keys found, expected one.");
    bad("tool without name", "executionType", R"({"tool":{}})", R"(Key "name" is missing)");
    bad("lower-case status", "execution",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"ls","status":"running","timestamp":0,"type":{"terminal":{}}})",
        R"(Key "status" has an unknown value "running")");
    bad("execution without timestamp", "execution",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"ls","status":"Running","type":{"terminal":{}}})",
        R"(Key "timestamp" is missing)");
}

void mentionAndCodeRows()
{
    addColumns();
    ok("file without language", "file", R"({"fileName":"A.swift","filePath":"/p/A.swift","content":"x","language":null})",
       R"({"fileName":"A.swift","filePath":"/p/A.swift","content":"x"})");
    ok("file with language", "file", R"({"fileName":"A.swift","filePath":"/p/A.swift","content":"","language":"swift"})");
    bad("file without content", "file", R"({"fileName":"A.swift","filePath":"/p/A.swift"})", R"(Key "content" is missing)");
    ok("doc", "doc", R"({"framework":"SwiftUI","url":"https://developer.apple.com/documentation/swiftui"})");
    bad("doc without url", "doc", R"({"framework":"SwiftUI"})", R"(Key "url" is missing)");
    ok("mention type with an unrelated key", "mentionType", R"({"file":{},"x":1})", R"({"file":{}})");
    bad("mention type with both", "mentionType", R"({"file":{},"appleDoc":{}})",
        "Invalid number of keys found, expected one.");
    bad("mention type with neither", "mentionType", R"({"x":{}})", "Invalid number of keys found, expected one.");
    bad("mention type not an object", "mentionType", R"({"file":true})", R"(Key "file" is not an object)");
    ok("language", "language", R"({"objectiveC":{"ignored":1}})", R"({"objectiveC":{}})");
    bad("language name is case-sensitive", "language", R"({"Swift":{}})", "Invalid number of keys found, expected one.");
    bad("two languages", "language", R"({"c":{},"cpp":{}})", "Invalid number of keys found, expected one.");
    ok("captured code", "code",
       R"({"code":"let a = 1","fileName":"A.swift","lineRange":"3-5","language":{"swift":{}},"fullFilePath":"/p/A.swift"})");
    ok("captured code alone", "code", R"({"code":"x","fileName":null})", R"({"code":"x"})");
    bad("captured code with bad language", "code", R"({"code":"x","language":"swift"})", R"(Key "language" is not an object)");
}

QDateTime at(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
}

} // namespace

class DomainRecordsTest : public QObject {
    Q_OBJECT

    void check()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        try {
            const QJsonValue out = readAndWrite(reader, input);
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(out, json::parseValue(expected));
        } catch (const json::JsonError &e) {
            QCOMPARE(e.message(), error);
        }
    }

private Q_SLOTS:
    void plans_data() { planRows(); }
    void plans() { check(); }
    void changes_data() { changeRows(); }
    void changes() { check(); }
    void executions_data() { executionRows(); }
    void executions() { check(); }
    void mentionsAndCode_data() { mentionAndCodeRows(); }
    void mentionsAndCode() { check(); }

    void writer()
    {
        const PlanStep done{uuid2, 1, QStringLiteral("Read"), std::nullopt, PlanStepStatus::completed};
        const Plan plan{uuid1, QStringLiteral("P"), {done}, PlanStatus::partiallyCompleted};
        const CodeChangeSummary summary{uuid2, QStringLiteral("A.swift"), QStringLiteral("A.swift"), 2, 0,
                                        QStringLiteral("a\nb"), 1, QStringLiteral("create"), std::nullopt,
                                        QList<DiffLine>{}};
        const CommandExecution run{uuid1,        QStringLiteral("build"), CommandExecution::Status::cancelled,
                                   std::nullopt, std::nullopt,            at(978307200000 + 1500),
                                   CommandExecution::ExecutionType::tool(QStringLiteral("compile_app")),
                                   QStringLiteral("c9")};
        const SelectedCodeInfo code{QStringLiteral("x"), std::nullopt, QStringLiteral("4"), ProgrammingLanguage::cpp,
                                    std::nullopt};
        const struct {
            const char *name;
            QJsonValue written;
            const char *expected;
        } rows[] = {
            {"plan", plan.toJson(),
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"P","status":"partiallyCompleted","steps":[
                 {"id":"00000000-0000-0000-0000-000000000002","stepNumber":1,"title":"Read","status":"completed"}]})"},
            {"change set", ChangeSet{uuid1, {summary}}.toJson(),
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","changes":[{"id":"00000000-0000-0000-0000-000000000002",
                 "fileName":"A.swift","filePath":"A.swift","additions":2,"deletions":0,"codeSnippet":"a\nb",
                 "startingLine":1,"suggestionType":"create","diffLines":[]}]})"},
            {"execution", run.toJson(),
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"build","status":"Cancelled","timestamp":1.5,
                 "type":{"tool":{"name":"compile_app"}},"toolCallId":"c9"})"},
            {"terminal type", CommandExecution::ExecutionType::terminal().toJson(), R"({"terminal":{}})"},
            {"mentioned file", MentionedFileInfo{QStringLiteral("A"), QStringLiteral("/A"), QStringLiteral("c"), {}}.toJson(),
             R"({"fileName":"A","filePath":"/A","content":"c"})"},
            {"mention type", toJson(MentionType::appleDoc), R"({"appleDoc":{}})"},
            {"captured code", code.toJson(), R"({"code":"x","lineRange":"4","language":{"cpp":{}}})"},
        };
        for (const auto &row : rows)
            QVERIFY2(row.written == json::parseValue(row.expected), row.name);

        // Values read back equal to what was written, dates to the millisecond.
        QCOMPARE(Plan::fromJson(plan.toJson()), plan);
        QCOMPARE(CommandExecution::fromJson(run.toJson()), run);
        QCOMPARE(SelectedCodeInfo::fromJson(code.toJson()), code);
        const ChangeSet set{uuid1, {summary}};
        QCOMPARE(ChangeSet::fromJson(set.toJson()), set);
    }

    void valueRules()
    {
        PlanStep a{uuid1, 1, QStringLiteral("a"), std::nullopt, PlanStepStatus::completed};
        PlanStep b{uuid2, 2, QStringLiteral("b"), std::nullopt, PlanStepStatus::skipped};
        PlanStep c{QUuid::createUuid(), 3, QStringLiteral("c"), std::nullopt, PlanStepStatus::failed};
        QCOMPARE((Plan{uuid1, QStringLiteral("p"), {}, PlanStatus::approved}.completedStepCount()), 0);
        QCOMPARE((Plan{uuid1, QStringLiteral("p"), {a, b, c}, PlanStatus::approved}.completedStepCount()), 1);
        QVERIFY(!(Plan{uuid1, QStringLiteral("p"), {a, b}, PlanStatus::approved} ==
                  Plan{uuid1, QStringLiteral("p"), {b, a}, PlanStatus::approved}));

        CodeChangeSummary s{uuid1, {}, {}, 0, 0, {}, 1, QStringLiteral("edit"), std::nullopt, std::nullopt};
        CodeChangeSummary withEmptyDiff = s;
        withEmptyDiff.diffLines = QList<DiffLine>{};
        QVERIFY(!(s == withEmptyDiff));

        QVERIFY(!(MentionedFileInfo{QStringLiteral("A"), QStringLiteral("/A"), QStringLiteral("1"), {}} ==
                  MentionedFileInfo{QStringLiteral("A"), QStringLiteral("/A"), QStringLiteral("2"), {}}));
        MentionOption o1{uuid1, MentionType::file, QStringLiteral("A"), QStringLiteral("@A"), QStringLiteral("doc"),
                         SystemColor::blue, {}, FileMetadata{QStringLiteral("/A"), QStringLiteral("A"), {}}};
        MentionOption o2 = o1;
        o2.id = uuid2;
        QVERIFY(!(o1 == o2));
        o2.id = uuid1;
        o2.displayName = QStringLiteral("other");
        QVERIFY(o1 == o2);

        QCOMPARE(CommandError::featureDisabled(QStringLiteral("Doc Generator")).message(),
                 QStringLiteral("Doc Generator is disabled. Enable it in Settings > AI Features."));
        QCOMPARE(CommandError::noCodeAvailable().message(),
                 QStringLiteral("No code available. Please select code in Xcode or open a file."));
    }

    void fileContextPayload_data()
    {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<std::optional<QString>>("content");
        QTest::addColumn<std::optional<ProgrammingLanguage>>("language");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        auto s = [](const char *t) { return std::optional<QString>(QString::fromUtf8(t)); };
        QTest::newRow("swift") << s("/p/App/Main.swift") << s("let a = 1")
                               << std::optional(ProgrammingLanguage::swift)
                               << s("`Main.swift` (`/p/App/Main.swift`)\n```swift\nlet a = 1\n```");
        QTest::newRow("empty file") << s("/p/a.c") << s("") << std::optional(ProgrammingLanguage::c)
                                    << s("`a.c` (`/p/a.c`)\n```c\n\n```");
        QTest::newRow("objective-c") << s("/p/V.m") << s("x") << std::optional(ProgrammingLanguage::objectiveC)
                                     << s("`V.m` (`/p/V.m`)\n```objective-c\nx\n```");
        QTest::newRow("c++") << s("/p/v.cpp") << s("x") << std::optional(ProgrammingLanguage::cpp)
                             << s("`v.cpp` (`/p/v.cpp`)\n```c++\nx\n```");
        QTest::newRow("no language, trailing slash") << s("/p/dir/") << s("x") << std::optional<ProgrammingLanguage>()
                                                     << s("`dir` (`/p/dir/`)\n```\nx\n```");
        QTest::newRow("no slash") << s("notes") << s("x") << std::optional(ProgrammingLanguage::unknown)
                                  << s("`notes` (`notes`)\n```unknown\nx\n```");
        QTest::newRow("no content") << s("/p/a.c") << none << std::optional(ProgrammingLanguage::c) << none;
        QTest::newRow("no path") << none << s("x") << std::optional(ProgrammingLanguage::c) << none;
    }

    void fileContextPayload()
    {
        QFETCH(std::optional<QString>, path);
        QFETCH(std::optional<QString>, content);
        QFETCH(std::optional<ProgrammingLanguage>, language);
        QFETCH(std::optional<QString>, expected);
        CodeContext context;
        context.fileName = QStringLiteral("ignored.swift");
        context.fullFilePath = path;
        context.fileContent = content;
        context.language = language;
        QCOMPARE(context.fileContextPayload(), expected);
    }
};

TANDRO_TEST_MAIN(DomainRecordsTest)
#include "tst_domain_records.moc"
