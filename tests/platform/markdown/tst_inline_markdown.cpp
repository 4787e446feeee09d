// Inline markdown rendered into text with runs of style and link.
#include "platform/markdown/InlineMarkdown.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace tandro;

namespace {

// Runs as "styles:text@link" joined by "|": e emphasis, s strong, c code, x strikethrough.
QString describe(const AttributedString &s)
{
    QStringList out;
    // `covered` is where the next run has to start. Runs must tile the text, so one from 0 to 2
    // followed by one from 3 gives "gap at 2", and an overlap is reported the same way. No row
    // expects such a message, so a malformed rendering fails its comparison.
    qsizetype covered = 0;
    for (const AttributedString::Run &run : s.runs) {
        if (run.start != covered)
            return QStringLiteral("gap at %1").arg(covered);
        covered += run.length;
        // The letters are added in a fixed order, so a combination has one spelling however its
        // styles were nested: strong inside emphasis and emphasis inside strong both read "es".
        QString flags;
        if (run.styles & InlineStyle::emphasized)
            flags += u'e';
        if (run.styles & InlineStyle::stronglyEmphasized)
            flags += u's';
        if (run.styles & InlineStyle::code)
            flags += u'c';
        if (run.styles & InlineStyle::strikethrough)
            flags += u'x';
        QString piece = s.text.mid(run.start, run.length);
        if (!flags.isEmpty())
            piece = flags + u':' + piece;
        if (!run.link.isEmpty())
            piece += u'@' + run.link;
        out << piece;
    }
    // The loop checks only where runs start, so a last run that stops short of the text, or goes
    // past it, is caught here. An empty text without runs passes and gives an empty string.
    if (covered != s.text.size())
        return QStringLiteral("runs end at %1").arg(covered);
    return out.join(u'|');
}

// The renderings of a text's pieces, one after the other, from its start;
// `pieces` counts them.
AttributedString renderedInPieces(const QString &text, qsizetype size, int *pieces)
{
    AttributedString joined;
    *pieces = 0;
    // The count goes up after the body has moved `from` on, so it holds the pieces that were
    // finished.
    for (qsizetype from = 0; from < text.size(); ++*pieces) {
        // The limit is a wish: a piece may end later when something is still open there, and near
        // the end `from + size` lies beyond the text. The next piece must therefore start at
        // `piece.end`, not at the limit.
        const InlineMarkdownPiece piece = renderInlineMarkdownPiece(text, from, from + size);
        // A piece that does not advance would repeat this loop forever. The result has text but no
        // runs, which describe() turns into "runs end at 0", so the comparison fails instead of
        // hanging.
        if (piece.end <= from)
            return {QStringLiteral("no progress at %1").arg(from), {}};
        for (AttributedString::Run run : piece.rendering.runs) {
            // A cut can fall inside what the whole rendering shows as one run. Without this join,
            // plain text cut in two would read "word |word " instead of "word word ". Growing the
            // length is enough because the runs follow each other without gaps.
            if (!joined.runs.isEmpty() && joined.runs.last().styles == run.styles && joined.runs.last().link == run.link) {
                joined.runs.last().length += run.length;
                continue;
            }
            // Run starts count from the beginning of their own piece. They are moved by the text
            // joined so far, so this must happen before the piece's text is appended.
            run.start += joined.text.size();
            joined.runs.append(run);
        }
        joined.text += piece.rendering.text;
        from = piece.end;
    }
    return joined;
}

// One table feeds both render() and rendersAsItself(), so a new row has to hold for both: its
// rendering must match, and the quick check must not call it plain when it is not.
void addRows()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("expected");
    // Both strings are read as UTF-8, which lets a row spell a character by its bytes, as the
    // character reference row does with the three bytes of U+FFFD.
    const auto row = [](const char *name, const char *markdown, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(markdown) << QString::fromUtf8(expected);
    };
    row("plain", "just text", "just text");
    row("empty", "", "");
    row("block syntax stays, line breaks stay", "# Title\n- item\n\n> quote  \n    code",
        "# Title\n- item\n\n> quote  \n    code");
    row("emphasis and strong", "a *b* __c__ d", "a |e:b| |s:c| d");
    row("strong inside emphasis", "*a **b** c*", "e:a |es:b|e: c");
    row("triple", "***a***", "es:a");
    // Two stars open and one closes, so only the inner star of the opener is used up and the outer
    // one stays as text before the run.
    row("unbalanced keeps the rest", "**a*", "*|e:a");
    // An underscore between letters cannot open or close emphasis, while a star between digits
    // can, hence the emphasized 3.
    row("intraword underscore is text", "snake_case_name and 2*3*4", "snake_case_name and 2|e:3|4");
    row("spaced delimiters are text", "a * b * c", "a * b * c");
    row("strikethrough", "~~gone~~ ~x~ ~~~no~~~", "x:gone| |x:x| ~~~no~~~");
    row("code span", "run `a *b*` now", "run |c:a *b*| now");
    row("code span trims one space", "`` `x` ``", "c:`x`");
    row("unclosed backticks", "a `b", "a `b");
    // The parentheses inside the destination are balanced, so the link ends at the later one; the
    // title is read and dropped. The link spans two runs because the styles differ, and each
    // carries the destination.
    row("link", "see [the *docs*](https://e.x/a_(b) \"T\")!",
        "see |the @https://e.x/a_(b)|e:docs@https://e.x/a_(b)|!");
    row("image shows its text", "![alt](i.png)", "alt@i.png");
    row("not a link", "[a] (b) [c]", "[a] (b) [c]");
    // The inner brackets close first and become the link. The outer ones are then plain text, with
    // "(y)" shown as written.
    row("no link inside a link", "[a [b](x) c](y)", "[a |b@x| c](y)");
    row("autolinks", "<https://a.b/c> <me@mail.org> <not a link>",
        "https://a.b/c@https://a.b/c| |me@mail.org@mailto:me@mail.org| <not a link>");
    // A backslash escapes punctuation only, so the one before the letter q stays visible.
    row("escapes", "\\*not\\* \\[x] \\q", "*not* [x] \\q");
    row("hard break", "a\\\nb", "a\nb");
    // 65 is decimal for A and x42 hexadecimal for B. An unknown name stays as typed, and the
    // reference to character 0 becomes the replacement character.
    row("character references", "&amp; &#65;&#x42; &bogus; &#0;", "& AB &bogus; \xEF\xBF\xBD");
    // Read from either bracket, the title ends at the ")" after "u". What follows is " v" and not
    // the closing parenthesis, so neither becomes a link.
    row("a title ends where an earlier one did", "[a](x (t [b](y (u) v) w)", "[a](x (t [b](y (u) v) w)");
    // The title begun at "(t" takes the only ")" there is, which leaves none to close the first
    // link. The second bracket is still tried by itself and succeeds.
    row("a link after a title that never closes", "[a](x (t [b](y)", "[a](x (t |b@y");
    // Here the first ")" ends the title "(t [b](y (u)" and the second closes the link, so the
    // inner brackets vanish with the title.
    row("a link closes after an earlier title", "[a](x (t [b](y (u))", "a@x");
    // Unlike a link, an image may hold a link in its text. Its own destination wins for the whole
    // text, so one run remains.
    row("an image around a link", "![a [b](x) c](y)", "a b c@y");
    row("brackets before a link open no link", "[a [b](x) [c](y) d](z)", "[a |b@x| |c@y| d](z)");
    row("an autolink after an unfinished one", "<a <https://b.c>", "<a |https://b.c@https://b.c");
    row("a reference too long to be one", "&abcdefghijklmnopqrstuvwxyzabcdefg; &amp", "&abcdefghijklmnopqrstuvwxyzabcdefg; &amp");
    // A run of backticks is closed only by a run of the same length: the pair inside the first
    // span is content, as is the single one inside the second.
    row("code spans pair runs of one length", "` `` ` and ``a`b``", "c:``| and |c:a`b");
    // Runs join by what they show: the same destination, however reached,
    // reads as one link, and an empty one as no link.
    row("an empty destination is no link", "a [b]() c", "a b c");
    row("neighbouring links to one place", "[a](x)[b](x) [c](y)", "ab@x| |c@y");
    row("an autolink and a link to one place", "<https://a.b>[x](https://a.b)", "https://a.bx@https://a.b");
    row("delimiters left open inside a link", "[a **b](x) c**", "a **b@x| c**");
    // The star inside the link's text cannot close the one opened before the link, so both are
    // shown as text.
    row("an image's link replaces the one inside", "*a [b*](x) ![c [d](e)](f)", "*a |b*@x| |c d@f");
}

} // namespace

// The table rows pin down single constructs. The later tests compare rendering in pieces with
// rendering at once, and feed long input that would expose quadratic reading or lost characters.
class TestInlineMarkdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void render_data() { addRows(); }

    void render()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(describe(renderInlineMarkdown(markdown)), expected);
    }

    // A text said to render as itself does, in one plain run; every row
    // with markup (or a NUL) is said not to.
    void rendersAsItself_data() { addRows(); }
    void rendersAsItself()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const AttributedString rendered = renderInlineMarkdown(markdown);
        // An empty text may have no run at all, so "at most one" is the condition, and all_of()
        // accepts the empty list.
        const bool plain = rendered.text == markdown && rendered.runs.size() <= 1 &&
            std::all_of(rendered.runs.begin(), rendered.runs.end(), [](const AttributedString::Run &run) { return !run.styles && run.link.isEmpty(); });
        // The check may be cautious but not wrong. A yes must mean a plain rendering, while a no
        // only needs one markup character in the text: "a * b * c" renders as itself and may still
        // get a no.
        if (tandro::rendersAsItself(markdown))
            QVERIFY(plain);
        else
            QVERIFY(markdown.contains(u'&') || markdown.contains(u'<') || markdown.contains(u'[') || markdown.contains(u'\\') ||
                    markdown.contains(u'*') || markdown.contains(u'_') || markdown.contains(u'~') || markdown.contains(u'`'));
        Q_UNUSED(expected);
    }

    void invalidText()
    {
        QVERIFY(!tandro::rendersAsItself(QString(QChar(0xD800))));
        QVERIFY(tandro::rendersAsItself(QStringLiteral("Line 1\n\u6F22\U0001F600")));
        // A high surrogate with nothing after it and a low one between letters are both half
        // characters. The renderer throws for them, where the check above only answers no.
        for (const QString &bad : {QString(QChar(0xD800)), QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b")})
            QVERIFY_THROWS_EXCEPTION(MarkdownError, renderInlineMarkdown(bad));
        // A pair is fine.
        QCOMPARE(renderInlineMarkdown(QStringLiteral("**\U0001F600**")).text, QStringLiteral("\U0001F600"));
    }

    // A text rendered a piece at a time, each to a point where nothing is
    // open, shows what it shows rendered whole: constructs that would reach
    // across a point (a link's text or destination, emphasis, a code span,
    // an escape, a reference) move the piece's end past them.
    void piecesRenderAsTheWhole_data()
    {
        QTest::addColumn<QString>("text");
        // `least` is the smallest number of pieces accepted. It is 1 where an open construct may
        // push the end of a piece as far as the end of the text.
        QTest::addColumn<int>("least");
        const QString words = QStringLiteral("word ").repeated(300);
        // 400 links of 19 characters make 7600, nearly eleven steps of 700, so asking for 4 leaves
        // room for pieces that run past their limit.
        QTest::newRow("links") << QStringLiteral("[a](https://e.x/a) ").repeated(400) << 4;
        QTest::newRow("unclosed links") << QStringLiteral("[a](").repeated(1500) << 4;
        QTest::newRow("styled runs") << QStringLiteral("*a* **b** ").repeated(600) << 4;
        QTest::newRow("a link across points") << QStringLiteral("[a ") + words + QStringLiteral("](https://e.x/) ") + words << 1;
        QTest::newRow("emphasis across points") << QStringLiteral("*a ") + words + QStringLiteral("b* ") + words << 1;
        QTest::newRow("an opener never closed") << QStringLiteral("*a ") + words + words << 1;
        QTest::newRow("code across points") << QStringLiteral("`a ") + words + QStringLiteral("` ") + words << 1;
        QTest::newRow("a code run closed far on") << QStringLiteral("``a ") + words + words + QStringLiteral("`` b") << 1;
        QTest::newRow("a title across points") << QStringLiteral("[a](u \"t ") + words + QStringLiteral("\") ") + words << 1;
        // Made of pieces that open and close, at random.
        const QStringList units{
            QStringLiteral("[a](u) "), QStringLiteral("*"), QStringLiteral("_"), QStringLiteral("`"), QStringLiteral("**b** "),
            QStringLiteral("["), QStringLiteral("]"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral(" "),
            QStringLiteral("word"), QStringLiteral("<https://x.y>"), QStringLiteral("&amp;"), QStringLiteral("\\*"),
            QStringLiteral("~~"), QStringLiteral("!["), QStringLiteral("\""), QStringLiteral("&#"), QStringLiteral("<"),
        };
        // The fixed seed gives the same 40 texts on each run, so a failing row can be repeated by
        // its name.
        QRandomGenerator random(7);
        for (int row = 0; row < 40; ++row) {
            QString text;
            while (text.size() < 6000)
                text += units[random.bounded(int(units.size()))];
            QTest::addRow("random %d", row) << text << 1;
        }
    }
    void piecesRenderAsTheWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, least);
        int pieces = 0;
        QCOMPARE(describe(renderedInPieces(text, 700, &pieces)), describe(renderInlineMarkdown(text)));
        // Without this, a renderer that ignored the limit and returned everything as one piece
        // would pass the comparison.
        QVERIFY2(pieces >= least, qPrintable(QString::number(pieces)));
    }

    // Long runs of delimiters stay fast and keep every character.
    void manyDelimiters()
    {
        const QString stars = QString(5000, u'*') + QStringLiteral(" x ") + QString(5000, u'_');
        QCOMPARE(renderInlineMarkdown(stars).text.size(), stars.size());
        QString alternating;
        // Each star stands after a space and before a letter, so it can open but not close: 5000
        // openers wait, and all end up as text.
        for (int i = 0; i < 5000; ++i)
            alternating += QStringLiteral("*a ");
        QCOMPARE(renderInlineMarkdown(alternating).text, alternating);
    }

    // Destinations nest parentheses 32 deep at most: deeper is text, so
    // brackets that never close are not each read to the end.
    void nestedDestination()
    {
        // nested(2) is "[a](x(()))": the last parenthesis closes the link, the others belong to
        // the destination.
        const auto nested = [](int depth) {
            return QStringLiteral("[a](x") + QString(depth, u'(') + QString(depth, u')') + u')';
        };
        QCOMPARE(describe(renderInlineMarkdown(nested(32))), QStringLiteral("a@x") + QString(32, u'(') + QString(32, u')'));
        QCOMPARE(describe(renderInlineMarkdown(nested(33))), nested(33));
    }

    // Text of one line that a matcher reading ahead per bracket, per "<" or
    // "&" would read once per character: it renders whole,
    // every character kept (a quadratic matcher takes minutes here).
    void pathologicalLines_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        QTest::addColumn<qsizetype>("shownPerUnit");
        QTest::addColumn<qsizetype>("runsPerUnit");
        QTest::newRow("links") << QStringLiteral("[a](https://e.x/a) ") << 100000 << qsizetype(2) << qsizetype(2);
        QTest::newRow("unclosed links") << QStringLiteral("[a](") << 100000 << qsizetype(4) << qsizetype(0);
        QTest::newRow("unclosed titles") << QStringLiteral("[a](x (") << 100000 << qsizetype(7) << qsizetype(0);
        // The inner brackets become a link and the "![" before them stays text, so each unit shows
        // three characters in two runs.
        QTest::newRow("images before links") << QStringLiteral("![[a](u)") << 50000 << qsizetype(3) << qsizetype(2);
        QTest::newRow("unfinished autolinks") << QStringLiteral("<a ") << 100000 << qsizetype(3) << qsizetype(0);
        QTest::newRow("ampersands") << QStringLiteral("&") << 200000 << qsizetype(1) << qsizetype(0);
        QTest::newRow("styled runs") << QStringLiteral("*a* ") << 25000 << qsizetype(2) << qsizetype(2);
    }

    void pathologicalLines()
    {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QFETCH(qsizetype, shownPerUnit);
        QFETCH(qsizetype, runsPerUnit);
        const AttributedString rendered = renderInlineMarkdown(unit.repeated(count));
        QCOMPARE(rendered.text.size(), shownPerUnit * count);
        if (runsPerUnit > 0)
            QVERIFY(rendered.runs.size() >= runsPerUnit * count - 2);
    }
};

TANDRO_TEST_MAIN(TestInlineMarkdown)
#include "tst_inline_markdown.moc"
