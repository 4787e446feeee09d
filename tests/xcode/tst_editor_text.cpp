// Tests of reading the editor's texts: cursor lines, window titles, document paths, issues, selections.
#include "support/TestMain.h"
#include "xcode/XcodeEditorText.h"

#include <QtTest>

namespace editor_text_test {

using namespace tandro;
using namespace tandro::xcode;

// Each slot ending in `_data` builds a table, and Qt Test runs the slot of the same name without
// that suffix once per row. The functions under test take plain strings and numbers and return
// values, so no editor, clock or fake is involved. Rows that expect no result still fill every
// column, with an empty string or zero, so the checks have to tell a missing value from an empty
// one themselves.
class EditorTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cursorLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<qint64>("lineStart");
        QTest::newRow("start of text") << "a\nbb\n" << qint64(0) << qsizetype(0) << qint64(0);
        // Offsets count the line feeds: "a\n" covers [0,2) and "bb\n" covers [2,5), so cursor 3
        // lies at index 1, whose line starts at 2.
        QTest::newRow("middle of line 2") << "a\nbb\n" << qint64(3) << qsizetype(1) << qint64(2);
        QTest::newRow("end after line feed") << "a\nbb\n" << qint64(5) << qsizetype(2) << qint64(5);
        // CR LF ends two lines: an empty one lies between them.
        QTest::newRow("crlf") << "a\r\nb" << qint64(3) << qsizetype(2) << qint64(3);
        // When no line holds the cursor the index is 0, the same as for the first line, so the
        // index alone does not show the miss. The 6 counts a break after both lines, 3 + 3, one
        // more than the five characters of the text.
        QTest::newRow("past the text") << "ab\ncd" << qint64(20) << qsizetype(0) << qint64(6);
    }
    void cursorLines()
    {
        QFETCH(QString, text);
        QFETCH(qint64, cursor);
        // The cursor is located in the output of `splitEditorLines`, so a failing row can come
        // from either function.
        const CursorLine located = locateCursor(splitEditorLines(text), cursor);
        QTEST(located.index, "index");
        QTEST(located.lineStart, "lineStart");
    }

    void windowTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file");
        QTest::newRow("target and file") << QString::fromUtf8("MyApp \u2014 ContentView.swift") << "MyApp"
                                         << "ContentView.swift";
        // "Edited" in the second place marks a state of the document, so it must not come back as
        // a file name.
        QTest::newRow("edited") << QString::fromUtf8("MyApp \u2014 Edited") << "MyApp" << "";
        QTest::newRow("no separator") << "MyApp" << "MyApp" << "";
        QTest::newRow("hyphen is no separator") << "MyApp - File.swift" << "MyApp - File.swift" << "";
        // Spaces around the parts are trimmed, and a third part changes neither the target nor the
        // file.
        QTest::newRow("extra parts ignored") << QString::fromUtf8(" A \u2014 b.m \u2014 Edited") << "A" << "b.m";
        // Nothing before the separator means no target, but the file after it is still read.
        QTest::newRow("empty target") << QString::fromUtf8(" \u2014 b.swift") << "" << "b.swift";
    }
    void windowTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, target);
        QFETCH(QString, file);
        const WindowTitle parsed = parseWindowTitle(title);
        QCOMPARE(parsed.targetName.value_or(QString()), target);
        // `value_or` above makes a missing part and an empty one look alike. This check demands
        // that an empty part is reported as no value, never as an empty string.
        QCOMPARE(parsed.targetName.has_value(), !target.isEmpty());
        QCOMPARE(parsed.fileName.value_or(QString()), file);
        QCOMPARE(parsed.fileName.has_value(), !file.isEmpty());
    }

    void documentPaths()
    {
        // A file URL loses its scheme and is percent-decoded, so %20 becomes a space; a plain
        // path, as below, passes unchanged.
        QCOMPARE(plainPathFromDocument("file:///Users/a/My%20App/x.swift"), QString("/Users/a/My App/x.swift"));
        QCOMPARE(plainPathFromDocument("/Users/a/x.swift"), QString("/Users/a/x.swift"));
    }

    void issueLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warning");
        QTest::newRow("error") << "Error Line 12: ContentView.swift:12 Cannot find 'foo' in scope" << true
                               << "ContentView.swift" << qint64(12) << "Cannot find 'foo' in scope" << false;
        QTest::newRow("warning") << "Warning Line 3: A.swift:3 Variable 'x' was never used" << true << "A.swift"
                                 << qint64(3) << "Variable 'x' was never used" << true;
        QTest::newRow("line too large") << "Error Line 1: A.swift:99999999999999999999 Bad" << true << "A.swift"
                                        << qint64(1) << "Bad" << false;
        // A line feed inside the message makes the whole label fail to match; the first line is
        // not returned on its own.
        QTest::newRow("two-line message") << "Error Line 1: A.swift:1 first\nsecond" << false << "" << qint64(0)
                                          << "" << false;
        QTest::newRow("lower-case kind") << "error Line 1: A.swift:1 Bad" << false << "" << qint64(0) << "" << false;
        QTest::newRow("other text") << "Fix-it available" << false << "" << qint64(0) << "" << false;
    }
    void issueLabels()
    {
        QFETCH(QString, label);
        QFETCH(bool, matches);
        const std::optional<IssueLabel> issue = parseIssueLabel(label);
        QCOMPARE(issue.has_value(), matches);
        // Rows without a match end here, as there is no issue to read; their file, line and
        // message columns are never compared.
        if (!issue)
            return;
        QTEST(issue->fileName, "file");
        QTEST(issue->line, "line");
        QTEST(issue->message, "message");
        QFETCH(bool, warning);
        // Only warning or not is compared, so a false in the table does not pin down which other
        // severity was chosen.
        QCOMPARE(issue->severity == ErrorAnnotation::ErrorSeverity::warning, warning);
    }

    void errorClasses_data()
    {
        QTest::addColumn<QString>("message");
        // The enum travels as an int, which Qt Test can print when a row fails.
        QTest::addColumn<int>("type");
        using T = ErrorAnnotation::ErrorType;
        QTest::newRow("cannot find") << "Cannot find 'foo' in scope" << int(T::missingIdentifier);
        QTest::newRow("unresolved") << "Use of unresolved identifier 'x'" << int(T::missingIdentifier);
        // The text holds both "No such module" and "import", so it guards the order of the rules:
        // the module rule has to win over the import rule.
        QTest::newRow("module before import") << "No such module 'Foo' to import" << int(T::missingModule);
        QTest::newRow("import") << "Failed to import bridging header" << int(T::importError);
        QTest::newRow("unexpected") << "Unexpected ',' separator" << int(T::syntaxError);
        QTest::newRow("type") << "Cannot convert value of type 'Int'" << int(T::typeError);
        QTest::newRow("other") << "Missing return" << int(T::unknown);
    }
    void errorClasses()
    {
        QFETCH(QString, message);
        QFETCH(int, type);
        QCOMPARE(int(classifyErrorType(message)), type);
    }

    void selectionRanges_data()
    {
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("range");
        // Lines: 1 "l1" [0,3) 2 "l2" [3,6) 3 "abcdef" [6,13) 4 "line4" [13,19) 5 "line5" [19,25) 6 "".
        QTest::newRow("inside one line") << qint64(7) << qint64(2) << "3";
        QTest::newRow("line 3 to line 5") << qint64(9) << qint64(12) << "3-5";
        QTest::newRow("line 4 with its break") << qint64(13) << qint64(6) << "4";
        QTest::newRow("from the start") << qint64(0) << qint64(4) << "1-2";
        QTest::newRow("past the end is clamped") << qint64(20) << qint64(100) << "5";
    }
    void selectionRanges()
    {
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, range);
        // No row expects an empty range, so a missing result, turned into an empty string here,
        // fails its row.
        QCOMPARE(selectionLineRange("l1\nl2\nabcdef\nline4\nline5\n", location, length).value_or(QString()), range);
    }

    void sameFileByPathComponents()
    {
        QVERIFY(pathsNameSameFile("/p/App/ContentView.swift", "ContentView.swift"));
        // Either argument may be the shorter one; the paths are matched from their ends.
        QVERIFY(pathsNameSameFile("App/ContentView.swift", "/p/App/ContentView.swift"));
        // "View.swift" is the tail of the string "ContentView.swift" but not a whole component, so
        // a plain suffix test would wrongly accept it.
        QVERIFY(!pathsNameSameFile("/p/App/ContentView.swift", "View.swift"));
        QVERIFY(!pathsNameSameFile("/p/App/ContentView.swift", "OtherView.swift"));
        // An empty path has no component that could differ, so it needs its own refusal or it
        // would match every file.
        QVERIFY(!pathsNameSameFile("/p/App/ContentView.swift", ""));
    }
};

} // namespace editor_text_test

// The test class carries Q_OBJECT and is defined in this source file, so its moc output has to be
// included here too; without it the meta-object is undefined at link time.
TANDRO_TEST_MAIN(editor_text_test::EditorTextTest)
#include "tst_editor_text.moc"
