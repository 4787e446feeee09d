// Tests of the build-error analysis: compiler lines read into errors, the rules, and real compiler output.
#include "agent/tools/AnalyzeBuildErrorsTool.h"
#include "agent/tools/ToolErrors.h"

#include "support/Sync.h"
#include "support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

// Checks how build output becomes structured errors, at three depths: single lines and messages
// through the tool's static functions, a whole log through the tool's JSON answer, and the text
// printed by an installed g++. The two row functions fill the tables that lines() and rules() go
// through, one run per row. analyse() runs the tool on a log and hands back its answer as a JSON
// object. The tests share no state, so their order does not matter.
void addLineRows()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("recognised");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("lineNumber");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("warning");

    QTest::newRow("compiler error")
        << "/Users/me/App/ContentView.swift:42:17: error: cannot find 'viewModel' in scope" << true
        << "/Users/me/App/ContentView.swift" << 42 << 17 << "cannot find 'viewModel' in scope" << false;
    QTest::newRow("compiler warning")
        << "/Users/me/App/Model.swift:7:9: warning: variable 'x' was never used" << true << "/Users/me/App/Model.swift"
        << 7 << 9 << "variable 'x' was never used" << true;
    QTest::newRow("without column") << "main.c:12: error: expected ';' before '}' token" << true << "main.c" << 12 << 0
                                    << "expected ';' before '}' token" << false;
    // Only the position and the kind are split off the front. Later colons belong to the message,
    // so ": missing 'b'" stays in it.
    QTest::newRow("message with colons") << "/p/A.swift:3:1: error: type 'A' does not conform: missing 'b'" << true
                                         << "/p/A.swift" << 3 << 1 << "type 'A' does not conform: missing 'b'" << false;
    // Some lines put the kind before the position. They must give the same fields as the usual
    // order.
    QTest::newRow("kind first") << "error: /p/B.swift:10:4: use of unresolved identifier 'q'" << true << "/p/B.swift"
                                << 10 << 4 << "use of unresolved identifier 'q'" << false;
    QTest::newRow("kind first warning") << "warning: /p/B.swift:2:1: deprecated" << true << "/p/B.swift" << 2 << 1
                                        << "deprecated" << true;
    // An error without a position has an empty file and 0 for line and column. The "ld: " in front
    // is dropped from the message.
    QTest::newRow("linker") << "ld: Undefined symbol: _OBJC_CLASS_$_Widget" << true << "" << 0 << 0
                            << "Undefined symbol: _OBJC_CLASS_$_Widget" << false;
    QTest::newRow("missing module") << "Missing required module: 'Charts'" << true << "" << 0 << 0
                                    << "Missing required module: 'Charts'" << false;
    // The spaces at the start of the line do not reach the message.
    QTest::newRow("not in scope") << "  Cannot find 'foo' in scope" << true << "" << 0 << 0 << "Cannot find 'foo' in scope"
                                  << false;
    // The values after false only fill the columns: lines() returns before comparing them when
    // nothing was parsed.
    QTest::newRow("plain text") << "** BUILD FAILED **" << false << "" << 0 << 0 << "" << false;
    // The position is well formed, but a note is neither an error nor a warning, so the line is
    // skipped.
    QTest::newRow("note") << "/p/A.swift:3:1: note: did you mean 'b'?" << false << "" << 0 << 0 << "" << false;
}

void addRuleRows()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<bool>("fixable");
    QTest::newRow("undefined symbol any case") << "UNDEFINED Symbol: _x" << "undefined_symbol" << "critical" << true;
    QTest::newRow("missing module") << "missing required module 'A'" << "missing_module" << "critical" << true;
    QTest::newRow("cannot find") << "cannot find type 'T'" << "missing_identifier" << "high" << true;
    QTest::newRow("unresolved") << "use of unresolved identifier 'q'" << "unresolved_identifier" << "high" << true;
    QTest::newRow("syntax") << "syntax error near x" << "syntax_error" << "medium" << false;
    // The message holds both "expected" and "import". The category stays syntax_error with medium
    // severity, yet it counts as fixable, unlike the syntax row above, so fixable does not follow
    // from the category.
    QTest::newRow("expected with import") << "expected module name in import" << "syntax_error" << "medium" << true;
    QTest::newRow("import only") << "no such module to import" << "import_error" << "low" << true;
    // A message that no rule matches falls back to unknown, low and not fixable.
    QTest::newRow("nothing") << "value of optional type must be unwrapped" << "unknown" << "low" << false;
}

QJsonObject analyse(const QString &output)
{
    AnalyzeBuildErrorsTool tool;
    const QString text = test::runSync(tool.execute({{QStringLiteral("error_output"), output}}, {}, {}));
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestAnalyzeBuildErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_data() { addLineRows(); }
    void lines()
    {
        QFETCH(QString, line);
        QFETCH(bool, recognised);
        const auto error = AnalyzeBuildErrorsTool::parseErrorLine(line);
        // Compared before the early return, so an error line the parser misses fails here instead
        // of passing unchecked.
        QCOMPARE(error.has_value(), recognised);
        if (!error)
            return;
        QTEST(error->filePath, "file");
        QTEST(error->lineNumber, "lineNumber");
        QTEST(error->columnNumber, "column");
        QTEST(error->message, "message");
        QFETCH(bool, warning);
        QCOMPARE(error->type, warning ? BuildErrorType::warning : BuildErrorType::error);
    }

    void rules_data() { addRuleRows(); }
    void rules()
    {
        QFETCH(QString, message);
        QTEST(AnalyzeBuildErrorsTool::categorize(message), "category");
        QTEST(severityText(AnalyzeBuildErrorsTool::severityOf(message)), "severity");
        QTEST(AnalyzeBuildErrorsTool::isFixable(message), "fixable");
    }

    void severityTexts()
    {
        QCOMPARE(severityFromText(QStringLiteral("high")), BuildErrorSeverity::high);
        // The lookup is case-sensitive and gives an empty result for a text it does not know.
        QVERIFY(!severityFromText(QStringLiteral("High")));
    }

    void analysis()
    {
        const QJsonObject empty = analyse(QString());
        QCOMPARE(empty.value(QStringLiteral("errors")).toArray().size(), 0);
        // This comparison also proves that the answer was a JSON object: a broken one would parse
        // to an empty object, whose missing "errors" still has size 0.
        QCOMPARE(empty.value(QStringLiteral("summary")).toObject(),
                 QJsonObject({{QStringLiteral("totalErrors"), 0}, {QStringLiteral("errorTypes"), QJsonObject()},
                              {QStringLiteral("fixableCount"), 0}, {QStringLiteral("unfixableCount"), 0}}));

        // Four lines, three of them recognised: "Compiling..." is left out of the result.
        const QJsonObject result = analyse(QStringLiteral("Compiling...\n"
                                                          "/p/A.swift:1:2: error: cannot find 'a' in scope\n"
                                                          "/p/A.swift:5:2: error: cannot find 'b' in scope\n"
                                                          "/p/B.swift:9:1: warning: result unused\n"));
        const QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
        // Warnings are listed along with errors, so two errors and one warning make 3.
        QCOMPARE(errors.size(), 3);
        QCOMPARE(errors[0].toObject(), QJsonObject({{QStringLiteral("filePath"), QStringLiteral("/p/A.swift")},
                                                    {QStringLiteral("lineNumber"), 1},
                                                    {QStringLiteral("message"), QStringLiteral("cannot find 'a' in scope")},
                                                    {QStringLiteral("type"), QStringLiteral("missing_identifier")},
                                                    {QStringLiteral("severity"), QStringLiteral("high")},
                                                    {QStringLiteral("fixable"), true}}));
        // Both "cannot find" messages are missing_identifier and fixable. "result unused" matches
        // no rule, so it is unknown and unfixable: 2 + 1 = 3.
        QCOMPARE(result.value(QStringLiteral("summary")).toObject(),
                 QJsonObject({{QStringLiteral("totalErrors"), 3},
                              {QStringLiteral("errorTypes"),
                               QJsonObject({{QStringLiteral("missing_identifier"), 2}, {QStringLiteral("unknown"), 1}})},
                              {QStringLiteral("fixableCount"), 2},
                              {QStringLiteral("unfixableCount"), 1}}));

        AnalyzeBuildErrorsTool tool;
        try {
            // Leaving the parameter out is a failure, whereas the empty text at the start of this
            // test is a valid log with no errors.
            test::runSync(tool.execute({}, {}, {}));
            QFAIL("no failure");
        } catch (const ToolExecutorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Missing required parameter: error_output"));
        }
    }

    // What a real compiler prints is read with the right file, line and column.
    void realCompilerOutput()
    {
        const QString compiler = QStandardPaths::findExecutable(QStringLiteral("g++"));
        if (compiler.isEmpty())
            QSKIP("no C++ compiler");
        tandro::test::TestFolder dir;
        const QString source = dir.path() + QStringLiteral("/broken.cpp");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("int main()\n{\n    return undefinedThing;\n}\n");
        // Closing writes out the buffered text, which must be on disk before the compiler reads
        // the file.
        file.close();
        QProcess process;
        // The compiler only checks the source and writes no object file. Colour is switched off so
        // that no escape sequences end up between the parts of a line.
        process.start(compiler, {QStringLiteral("-fsyntax-only"), QStringLiteral("-fno-diagnostics-color"), source});
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAllStandardError());
        const QList<BuildError> errors = AnalyzeBuildErrorsTool::parseBuildErrors(output);
        QVERIFY2(!errors.isEmpty(), qPrintable(output));
        QCOMPARE(errors.first().filePath, source);
        QCOMPARE(errors.first().lineNumber, 3);
        // Columns count from 1: four spaces and "return " take up 11 characters, so the unknown
        // name starts at 12.
        QCOMPARE(errors.first().columnNumber, 12);
        QVERIFY(errors.first().message.contains(QLatin1String("undefinedThing")));
    }
};

TANDRO_TEST_MAIN(TestAnalyzeBuildErrors)
#include "tst_analyze_build_errors.moc"
