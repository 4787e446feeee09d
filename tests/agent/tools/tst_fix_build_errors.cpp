// Tests of the build-error fixes: repairs applied to files, links leading out, and a bad analysis.
#include "agent/tools/FixBuildErrorsTool.h"

#include "ToolRun.h"
#include "support/EscapeFixture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

// One row of the repairs test: Source.swift is written with `before`, the tool runs on `errors`,
// and then both the returned text and the file's bytes must match exactly.
struct FixCase {
    const char *name;
    // The analysis's "errors" array; <file> is the fixture's absolute path,
    // <outside> a file next to the project folder.
    QString errors;
    // Raw bytes rather than text, because some rows depend on carriage returns or a leading
    // byte-order mark, which must be written and compared unchanged.
    QByteArray before;
    QByteArray after;
    QString summary;
};

// Builds the tool's complete result text, so a row fails if either count is wrong. For example,
// summary(1, 2) gives "Auto-fix completed: 1 fix(es) applied, 2 failed".
QString summary(int fixed, int failed)
{
    return QStringLiteral("Auto-fix completed: %1 fix(es) applied, %2 failed").arg(fixed).arg(failed);
}

// Builds an array with a single error. The arguments are inserted without JSON escaping, so a
// double quote or backslash in one of them would break the JSON. The three-argument arg()
// substitutes in one pass, so a "%1" inside a message would stay as it is.
QString oneError(const char *type, const char *message, const char *path = "<file>")
{
    return QStringLiteral(R"([{"type": "%1", "filePath": "%2", "message": "%3"}])")
        .arg(QLatin1String(type), QLatin1String(path), QLatin1String(message));
}

// The table is rebuilt on each call, and repairs() finds its row by index, so the order and number
// of rows must be the same every time.
std::vector<FixCase> fixCases()
{
    const QByteArray code = "let a = 1\n";
    // Closers are appended after the file's last byte, one for each unmatched opener: "f(g(a),
    // (b)\n" has three "(" and two ")", so one ")" follows the newline, while two open braces give
    // "}}". An import goes below the last existing import, or at the very top if there is none.
    // The identifier rows rely on the contents of Widget.swift: "a.b" must not match "axb" there,
    // and "-e" must be searched for as text.
    return {
        {"no errors", QStringLiteral("[]"), code, code, summary(0, 0)},
        {"a type without a repair", oneError("warning_only", "unused variable"), code, code, summary(0, 1)},
        {"module import below the last import",
         oneError("missing_module", "Missing required module: Foo"),
         "// Header\n//  App\n\nimport UIKit\n\nlet a = 1\n",
         "// Header\n//  App\n\nimport UIKit\nimport Foo\n\nlet a = 1\n",
         summary(1, 0)},
        {"an existing import counts as fixed", oneError("import_error", "Missing required module: Foo"),
         "import FooKit\nlet a = 1\n", "import FooKit\nlet a = 1\n", summary(1, 0)},
        {"no module name", oneError("missing_module", "No such module 'Foo'"), code, code, summary(0, 1)},
        {"identifier found in the project: imported above the header",
         oneError("missing_identifier", "cannot find 'Widget' in scope"), "// Header\nlet w = Widget()\n",
         "import Widget\n// Header\nlet w = Widget()\n", summary(1, 0)},
        {"identifier searched as fixed text", oneError("unresolved_identifier", "cannot find 'a.b' in scope"), code,
         code, summary(0, 1)},
        {"identifier that reads like an option", oneError("missing_identifier", "cannot find '-e' in scope"), code,
         "import -e\nlet a = 1\n", summary(1, 0)},
        {"identifier not in the project", oneError("missing_identifier", "cannot find 'Gadget' in scope"), code, code,
         summary(0, 1)},
        {"no quoted identifier", oneError("missing_identifier", "use of unresolved identifier Gadget"), code, code,
         summary(0, 1)},
        {"closing parenthesis appended; a relative path is in the project",
         oneError("syntax_error", "expected ')' in expression list", "Source.swift"), "f(g(a), (b)\n",
         "f(g(a), (b)\n)", summary(1, 0)},
        {"closing braces appended", oneError("syntax_error", "expected '}' in struct"), "struct A {\n  func b() {\n",
         "struct A {\n  func b() {\n}}", summary(1, 0)},
        {"balanced file", oneError("syntax_error", "expected ')' in expression list"), "f(a)\n", "f(a)\n",
         summary(0, 1)},
        {"missing file", oneError("syntax_error", "expected ')'", "Missing.swift"), code, code, summary(0, 1)},
        {"a file outside the project is never changed", oneError("missing_module", "Missing required module: Foo", "<outside>"),
         code, code, summary(0, 1)},
        {"climbing out of the project", oneError("missing_module", "Missing required module: Foo", "../Outside.swift"),
         code, code, summary(0, 1)},
        {"carriage returns and line feeds are kept", oneError("missing_module", "Missing required module: Foo"),
         "import UIKit\r\n\r\nlet a = 1\r\n", "import UIKit\r\nimport Foo\r\n\r\nlet a = 1\r\n", summary(1, 0)},
        {"a byte-order mark stays first", oneError("missing_module", "Missing required module: Foo"),
         "\xEF\xBB\xBFimport UIKit\n", "\xEF\xBB\xBFimport UIKit\nimport Foo\n", summary(1, 0)},
        {"an import as the last line", oneError("missing_module", "Missing required module: Foo"), "import UIKit",
         "import UIKit\nimport Foo", summary(1, 0)},
        {"bad entries fail one by one",
         QStringLiteral(R"([{"type": "syntax_error", "filePath": "<file>"},
                           {"type": "missing_module", "filePath": "<file>", "message": "module: Foo"},
                           {"type": "syntax_error", "filePath": 3, "message": "expected ')'"}])"),
         code, "import Foo\nlet a = 1\n", summary(1, 2)},
    };
}

} // namespace

// Source.swift is rewritten before each run that uses it, so rows don't depend on one another.
// Widget.swift is written once and shared. The link test works in a fixture folder of its own.
class TestFixBuildErrors : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // These paths are set in initTestCase(). The outside file is a sibling of the project folder,
    // which is why "../Outside.swift" reaches it.
    QString m_root;
    QString m_source;
    QString m_outside;
    // Holds an import line, so a module import wrongly applied here would change the bytes and be
    // noticed.
    const QByteArray m_outsideText = "import UIKit\n";

    // Replaces any previous content, and reports a short write as failure. The file is closed when
    // the function returns, so the tool can read it afterwards.
    bool write(const QString &path, const QByteArray &bytes) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Returns a marker when the file can't be opened, so a deleted file isn't mistaken for an
    // empty one.
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    ToolContext context() const
    {
        ToolContext c;
        c.projectPath = m_root;
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_root = m_dir.path() + QStringLiteral("/Project");
        m_source = m_root + QStringLiteral("/Source.swift");
        m_outside = m_dir.path() + QStringLiteral("/Outside.swift");
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/Views")));
        // Three rows search this text: "Widget" is found, "axb" would match "a.b" only if the dot
        // were a wildcard, and "-e" is found in the trailing comment.
        QVERIFY(write(m_root + QStringLiteral("/Views/Widget.swift"), "struct Widget {}\nlet axb = 0 // run with -e\n"));
    }

    void repairs_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = fixCases();
        // Only the index is passed as test data, which spares FixCase from being registered as a
        // Qt metatype.
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }
    void repairs()
    {
        QFETCH(int, row);
        const FixCase c = fixCases()[size_t(row)];
        QVERIFY(write(m_source, c.before));
        QVERIFY(write(m_outside, m_outsideText));
        QString errors = c.errors;
        // Placeholders are filled in here because the absolute paths are known only at run time.
        // Rows with neither placeholder pass through unchanged.
        errors.replace(QLatin1String("<file>"), m_source).replace(QLatin1String("<outside>"), m_outside);
        // totalErrors stays 1 whatever the row holds, yet the expected counts follow the array:
        // the empty one expects 0 and 0, the one with three entries 1 and 2.
        const QString analysis = QStringLiteral(R"({"errors": %1, "summary": {"totalErrors": 1}})").arg(errors);

        QStringList progress;
        ToolContext c2 = context();
        c2.onProgressUpdate = [&progress](const QString &text) { progress.append(text); };
        FixBuildErrorsTool tool;
        QCOMPARE(test::runTool(tool, {{QStringLiteral("error_analysis"), analysis}}, c2), c.summary);
        QCOMPARE(read(m_source), c.after);
        QCOMPARE(read(m_outside), m_outsideText);
        // Exactly one progress message is expected per run, even when there is nothing to fix.
        QCOMPARE(progress, QStringList{QStringLiteral("🔧 Applying automatic fixes...")});
    }

    // Every kind of fix refuses a file reached through a link leading out.
    void linksLeadingOutAreNeverFixed()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        ToolContext c;
        c.projectPath = fixture.project();
        QJsonArray errors;
        // Each path gets one error of each of three kinds, so the expected failure count is three
        // times the number of paths.
        for (const QString &path : fixture.outsideFiles()) {
            errors.append(QJsonObject{{"type", "missing_module"}, {"filePath", path}, {"message", "module: Foo"}});
            errors.append(QJsonObject{{"type", "syntax_error"}, {"filePath", path}, {"message", "expected ')'"}});
            errors.append(QJsonObject{{"type", "missing_identifier"}, {"filePath", path}, {"message", "cannot find 'x'"}});
        }
        // Serialising through QJsonDocument escapes the fixture's paths, unlike the text templates
        // used for the table.
        const QString analysis = QString::fromUtf8(QJsonDocument(QJsonObject{{"errors", errors}}).toJson());
        FixBuildErrorsTool tool;
        QCOMPARE(test::runTool(tool, {{QStringLiteral("error_analysis"), analysis}}, c), summary(0, int(errors.size())));
        QVERIFY(fixture.outsideUnchanged());
    }

    void badAnalysisTouchesNoFile_data()
    {
        QTest::addColumn<QJsonValue>("analysis");
        QTest::addColumn<QString>("failure");
        const QString invalid = QStringLiteral("Invalid parameter: error_analysis");
        // A default QJsonValue is null, which the test turns into leaving the argument out
        // altogether.
        QTest::newRow("absent") << QJsonValue() << "Missing required parameter: error_analysis";
        QTest::newRow("not a text") << QJsonValue(5) << "Missing required parameter: error_analysis";
        QTest::newRow("not JSON") << QJsonValue(QStringLiteral("errors: none")) << invalid;
        QTest::newRow("an array") << QJsonValue(QStringLiteral("[]")) << invalid;
        QTest::newRow("errors not an array") << QJsonValue(QStringLiteral(R"({"errors": {}})")) << invalid;
        // A non-object entry rejects the whole analysis, whereas an object with missing or
        // mistyped fields only counts as one failed fix in the repairs table.
        QTest::newRow("an error not an object") << QJsonValue(QStringLiteral(R"({"errors": [1]})")) << invalid;
        // The text before the last character would be valid; the lone surrogate appended to it has
        // no UTF-8 form, and that alone makes the analysis invalid.
        QTest::newRow("not encodable") << QJsonValue(QStringLiteral(R"({"errors": []})") + QChar(0xD800)) << invalid;
    }
    void badAnalysisTouchesNoFile()
    {
        QFETCH(QJsonValue, analysis);
        QFETCH(QString, failure);
        QVERIFY(write(m_source, "import UIKit\n"));
        ToolArguments arguments;
        if (!analysis.isUndefined() && !analysis.isNull())
            arguments.insert(QStringLiteral("error_analysis"), analysis);
        FixBuildErrorsTool tool;
        QCOMPARE(test::toolFailure(tool, arguments, context()), failure);
        // Guards against a tool that reports the failure but has already altered the source.
        QCOMPARE(read(m_source), QByteArray("import UIKit\n"));
    }
};

TANDRO_TEST_MAIN(TestFixBuildErrors)
#include "tst_fix_build_errors.moc"
