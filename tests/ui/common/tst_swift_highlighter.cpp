// Tests of the Swift highlighter: tokens, unterminated constructs keeping every character, styled text.
#include "support/TestMain.h"
#include "ui/common/SwiftHighlighter.h"

#include <QApplication>

#include <algorithm>

using namespace tandro::ui;

namespace {

// A piece as the highlighter hands it over: a token kind, plain text ("p")
// or whitespace ("w").
struct SwiftPiece {
    QString text;
    QString kind;
};
using SwiftPieces = QList<SwiftPiece>;

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// kind is added. A value outside the list gives an empty name.
QString swiftKindName(SwiftTokenKind kind)
{
    switch (kind) {
    case SwiftTokenKind::keyword: return QStringLiteral("kw");
    case SwiftTokenKind::string: return QStringLiteral("str");
    case SwiftTokenKind::type: return QStringLiteral("type");
    case SwiftTokenKind::call: return QStringLiteral("call");
    case SwiftTokenKind::number: return QStringLiteral("num");
    case SwiftTokenKind::comment: return QStringLiteral("com");
    case SwiftTokenKind::property: return QStringLiteral("prop");
    case SwiftTokenKind::dotAccess: return QStringLiteral("dot");
    case SwiftTokenKind::preprocessor: return QStringLiteral("pre");
    }
    return {};
}

// Records what the highlighter hands over, in the order of the calls. The views are copied into
// strings, because a QStringView does not own its characters and the pieces outlive the call.
class SwiftRecordingFormat final : public SwiftOutputFormatProtocol {
public:
    void addToken(QStringView text, SwiftTokenKind kind) override { pieces.append({text.toString(), swiftKindName(kind)}); }
    void addPlainText(QStringView text) override { pieces.append({text.toString(), QStringLiteral("p")}); }
    void addWhitespace(QStringView text) override { pieces.append({text.toString(), QStringLiteral("w")}); }
    SwiftPieces pieces;
};

SwiftPieces swiftRecorded(const QString &code)
{
    SwiftRecordingFormat format;
    highlightSwift(code, format);
    return format.pieces;
}

// The pieces without whitespace, written "text:kind", space-separated.
QString swiftSummary(const SwiftPieces &pieces)
{
    // Leaving whitespace out keeps the expected strings short. tokens() checks it separately by
    // joining the texts of the unfiltered pieces.
    QStringList parts;
    for (const SwiftPiece &p : pieces)
        if (p.kind != u"w")
            parts.append(p.text + u':' + p.kind);
    return parts.join(u' ');
}

// The runs of `whole` that fall in [from, to), cut to it.
QList<StyledRun> runsWithin(const StyledText &whole, qsizetype from, qsizetype to)
{
    // Starts stay positions in the whole text, not in the range. A run over [4, 10) asked for from
    // 6 to 20 comes back with start 6 and length 4.
    QList<StyledRun> runs;
    for (StyledRun run : whole.runs) {
        const qsizetype start = std::max<qsizetype>(run.start, from);
        const qsizetype end = std::min<qsizetype>(run.start + run.length, to);
        // A run that only touches the range's edge has nothing inside it and is dropped.
        if (end <= start)
            continue;
        run.start = static_cast<int>(start);
        run.length = static_cast<int>(end - start);
        runs.append(run);
    }
    return runs;
}

} // namespace

class SwiftHighlighterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokens_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("declaration") << u"let count: Int = 42"_qs << u"let:kw count:p ::p Int:type =:p 42:num"_qs;
        // A name after a dot is a call when "(" follows and a property when not: "frame" against
        // "padding". "view" has no dot before it and stays plain.
        QTest::newRow("call and member")
            << u"view.frame(width: 10).padding"_qs
            << u"view:p .:p frame:call (:p width:p ::p 10:num ):p .:p padding:prop"_qs;
        // With no expression before the dot, as after "case" or "(", the name is a dot access and
        // not a property.
        QTest::newRow("leading dot is a dot access")
            << u"case .red: foo(.blue)"_qs << u"case:kw .:p red:dot ::p foo:call (:p .:p blue:dot ):p"_qs;
        // The "?" between "name" and the dot does not turn ".count" into a leading dot.
        QTest::newRow("self member and optional chain")
            << u"self.name?.count"_qs << u"self:kw .:p name:prop ?:p .:p count:prop"_qs;
        // The dot still belongs to the expression before the line break, so "bold" is a call.
        // "Text" is followed by "(" as well, but its capital makes it a type.
        QTest::newRow("chained modifier on a new line") << u"Text(\"a\")\n    .bold()"_qs
                                                        << u"Text:type (:p \"a\":str ):p .:p bold:call (:p ):p"_qs;
        // "load" is followed by "(" like a call; the "func" before it keeps it plain.
        QTest::newRow("function declaration name is plain")
            << u"func load(id: UUID) async throws"_qs
            << u"func:kw load:p (:p id:p ::p UUID:type ):p async:kw throws:kw"_qs;
        QTest::newRow("attribute and preprocessor")
            << u"@MainActor #if DEBUG #endif"_qs << u"@MainActor:kw #if:pre DEBUG:type #endif:pre"_qs;
        // A dot belongs to a number in "3.14" but not in "1..<5", where the range operator begins.
        // The minus of an exponent stays inside the number.
        QTest::newRow("numbers") << u"0x1F 1_000 3.14 1e-3 1..<5"_qs
                                 << u"0x1F:num 1_000:num 3.14:num 1e-3:num 1:num ..<:p 5:num"_qs;
        // Quotes inside a comment open no string, and the line break is not part of the comment.
        QTest::newRow("line comment ends at the line")
            << u"x // note \"q\"\ny"_qs << u"x:p // note \"q\":com y:p"_qs;
        QTest::newRow("nested block comment") << u"/* a /* b */ c */ d"_qs << u"/* a /* b */ c */:com d:p"_qs;
        QTest::newRow("string escapes") << u"\"a\\\"b\" c"_qs << u"\"a\\\"b\":str c:p"_qs;
        // One literal gives two string pieces: the first ends with the opening "\(", the second
        // begins with the closing ")". What lies between is coloured as code.
        QTest::newRow("interpolation is code")
            << u"\"n: \\(items.count) ok\""_qs << u"\"n: \\(:str items:p .:p count:prop ) ok\":str"_qs;
        // Parentheses inside the interpolation are counted, so the ")" that closes "f(" is still
        // code and the next one returns to the string.
        QTest::newRow("nested parentheses in interpolation")
            << u"\"\\(f(1)) x\""_qs << u"\"\\(:str f:call (:p 1:num ):p ) x\":str"_qs;
        // Between "#" marks neither a bare quote nor "\(" is special; the literal ends at a quote
        // followed by "#".
        QTest::newRow("raw string") << u"#\"a \"b\" \\(c)\"# d"_qs << u"#\"a \"b\" \\(c)\"#:str d:p"_qs;
        QTest::newRow("multi-line string") << u"\"\"\"\nline \"one\"\n\"\"\" x"_qs
                                           << u"\"\"\"\nline \"one\"\n\"\"\":str x:p"_qs;
        // The string stops before the line break, so one missing quote does not take the colours
        // from the following lines.
        QTest::newRow("unterminated string stops at the line")
            << u"\"abc\nlet"_qs << u"\"abc:str let:kw"_qs;
        QTest::newRow("backticked name") << u"let `default` = 1"_qs << u"let:kw `default`:p =:p 1:num"_qs;
        QTest::newRow("unicode names") << u"let Ωmega = café(1)"_qs << u"let:kw Ωmega:type =:p café:call (:p 1:num ):p"_qs;
        QTest::newRow("empty") << QString() << QString();
    }
    void tokens()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const SwiftPieces pieces = swiftRecorded(code);
        // The summary leaves whitespace out, so a lost or doubled blank would pass here and is
        // caught by the joined text below.
        QCOMPARE(swiftSummary(pieces), expected);
        // Every character arrives exactly once, in order.
        QString joined;
        for (const SwiftPiece &p : pieces)
            joined += p.text;
        QCOMPARE(joined, code);
    }

    void unterminatedConstructsKeepEveryCharacter_data()
    {
        QTest::addColumn<QString>("code");
        // Inputs that break off inside a construct: a comment, an interpolation, a multi-line
        // string, a raw string lacking its last "#", an escape, and prefixes with nothing after
        // them.
        const char16_t *codes[] = {u"/* open", u"\"\\(", u"\"\"\"\nx", u"#\"a\"", u"\"a\\", u"@", u"#", u".", u"x.", u"0x"};
        // The codes serve as row names too, percent-encoded because they hold quotes and line
        // breaks. newRow copies its name, so the temporary byte array may end with the statement.
        for (const char16_t *code : codes)
            QTest::newRow(QString::fromUtf16(code).toUtf8().toPercentEncoding().constData()) << QString::fromUtf16(code);
    }
    void unterminatedConstructsKeepEveryCharacter()
    {
        // Only the texts are compared; which kinds an unfinished construct gets is left open here.
        QFETCH(QString, code);
        QString joined;
        for (const SwiftPiece &p : swiftRecorded(code))
            joined += p.text;
        QCOMPARE(joined, code);
    }

    void styledTextColoursTokensAndLeavesWhitespaceBare()
    {
        const StyledText text = swiftHighlightedText(u"let x = \"s\"");
        QCOMPARE(text.text, u"let x = \"s\""_qs);
        const SwiftCodeTheme theme = SwiftCodeTheme::standard();
        // let, x, =, "s": four runs, the three spaces carry none.
        QCOMPARE(text.runs.size(), 4);
        QCOMPARE(text.runs[0].color, *theme.color(SwiftTokenKind::keyword));
        QCOMPARE(text.runs[1].color, theme.plainText);
        // "let", "x" and "=" with a space after each take positions 0 to 7, so the string begins
        // at 8.
        QCOMPARE(text.runs[3].start, 8);
        QCOMPARE(text.runs[3].color, *theme.color(SwiftTokenKind::string));
        // The checks above compare the text with the theme itself and would pass with other
        // colours; these fix the values.
        QCOMPARE(theme.color(SwiftTokenKind::keyword)->dark, QColor::fromRgbF(0.93f, 0.33f, 0.67f));
        QCOMPARE(theme.color(SwiftTokenKind::keyword)->light, QColor::fromRgbF(0.61f, 0.19f, 0.57f));
        QCOMPARE(theme.plainText.light, QColor(Qt::black));
        QCOMPARE(theme.plainText.dark, ThemeColors::textPrimary.dark);
    }

    void kindMissingFromThemeUsesPlainColour()
    {
        SwiftCodeTheme theme = SwiftCodeTheme::standard();
        // The theme's slots are indexed by the kind's number, and an emptied slot means that the
        // kind has no colour of its own. The theme is changed before the format is made from it.
        theme.tokens[static_cast<size_t>(SwiftTokenKind::number)].reset();
        StyledTextOutputFormat format(theme);
        highlightSwift(u"42", format);
        const StyledText text = format.build();
        QCOMPARE(text.runs.size(), 1);
        QCOMPARE(text.runs[0].color, theme.plainText);
        QVERIFY(format.build().text.isEmpty()); // each build starts afresh
    }

    // Code coloured a few lines at a time, as it grows in pieces of every
    // size, is coloured as it would be at once, whatever the pieces cut (a
    // name, a comment's "//", a string, an interpolation, a block comment that
    // closes lines later), and in whatever order its lines are asked for.
    void linesColourAsWhole()
    {
        // The sample holds what carries state over a line break: a nested block comment and a
        // multi-line string with an interpolation. It also has nested calls in a string, a raw
        // string with its own "\#(" and a line of just a tab and a carriage return.
        const QString code = QStringLiteral(
            "import SwiftUI\n\nstruct CounterView: View {\n    @State private var count = 0 // taps\n"
            "    /* a comment\n       over /* nested */ lines */\n    let s = \"n \\(count.description) \\(f(1))\"\n"
            "    let m = \"\"\"\n    many\n    \\(lines)\n    \"\"\"\n\t\r\n"
            "    func body() -> some View { Button(\"Tap\") { count += 0x1F } .padding(.horizontal) }\n"
            "}\n#if DEBUG\nlet x = #\"raw \\#(y)\"#\n#endif\n");
        // Every line of the code, asked from the last or from the first.
        const auto compareLines = [](SwiftLinesHighlight &lines, bool lastFirst) {
            const QString &shown = lines.code();
            const StyledText whole = swiftHighlightedText(shown);
            QList<std::pair<qsizetype, qsizetype>> ranges;
            // A line's range includes its line break, and a last line without one ends with the
            // code. So the ranges join without gaps and together cover the code.
            for (qsizetype start = 0; start < shown.size();) {
                const qsizetype lineEnd = shown.indexOf(u'\n', start);
                const qsizetype end = lineEnd < 0 ? shown.size() : lineEnd + 1;
                ranges.append({start, end});
                start = end;
            }
            // Asked from the end, the first request needs the state left by the lines before it,
            // though none of them has been asked for yet.
            if (lastFirst)
                std::reverse(ranges.begin(), ranges.end());
            for (const auto &[from, to] : ranges) {
                if (lines.runs(from, to) != runsWithin(whole, from, to))
                    return false;
            }
            return true;
        };
        for (int piece = 1; piece <= 7; ++piece) {
            SwiftLinesHighlight lines;
            for (qsizetype end = 0; end < code.size();) {
                // The second argument of setCode is the number of leading characters shared with
                // the code set before. As the code only grows here, that is its former length, 0
                // at first.
                const qsizetype unchanged = end;
                end = std::min(code.size(), end + piece);
                lines.setCode(code.first(end), unchanged);
                // The order of asking alternates from piece to piece. With pieces of 3, the ends
                // 3, 6 and 9 give 1, 2 and 3: forwards, backwards, forwards.
                QVERIFY2(compareLines(lines, (end / piece) % 2 == 0), qPrintable(code.first(end)));
            }
        }
        // A code that keeps only part of the last one (an edit) is coloured
        // again from there.
        SwiftLinesHighlight lines;
        lines.setCode(code);
        QCOMPARE(lines.runs(0, code.size()), swiftHighlightedText(code).runs);
        // The first 40 characters end right after "struct CounterView: View". The comment that
        // follows is not closed, so it takes in "let a = 1" too, and colours kept from the former
        // code would show up as a difference.
        lines.setCode(code.first(40) + QStringLiteral("/* open\nlet a = 1"), 40);
        QVERIFY(compareLines(lines, false));
        // A pass of a few characters at a time stops between tokens and goes
        // on from there.
        SwiftLinesHighlight stepped;
        stepped.setCode(code);
        int steps = 0;
        // passTo returns false until the asked end is reached; the 5 limits how far one call goes.
        while (!stepped.passTo(code.size(), 5))
            ++steps;
        // If one call ran through the whole code, steps would stay 0 and the checks after this one
        // would say nothing about resuming.
        QVERIFY(steps > 20);
        QCOMPARE(stepped.passedEnd(), code.size());
        QVERIFY(compareLines(stepped, true));
    }

    void languageLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("swift");
        QTest::newRow("swift") << u"swift"_qs << true;
        QTest::newRow("Swift") << u"Swift"_qs << true;
        QTest::newRow("SWIFT") << u"SWIFT"_qs << true;
        // A file name counts by its ending, while "swift5" below does not count for its beginning.
        QTest::newRow("file name") << u"ContentView.swift"_qs << true;
        QTest::newRow("swift5") << u"swift5"_qs << false;
        QTest::newRow("objc") << u"objc"_qs << false;
        QTest::newRow("json") << u"json"_qs << false;
        QTest::newRow("empty") << QString() << false;
        // The label is not trimmed before the comparison.
        QTest::newRow("trailing blank") << u"swift "_qs << false;
    }
    void languageLabels()
    {
        QFETCH(QString, label);
        QFETCH(bool, swift);
        QCOMPARE(isSwiftLanguageLabel(label), swift);
    }
};

TANDRO_TEST_GUI_MAIN(SwiftHighlighterTest)
#include "tst_swift_highlighter.moc"
