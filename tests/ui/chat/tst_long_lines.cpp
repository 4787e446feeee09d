// Tests of very long lines in answers: streamed or opened whole, laid out near the view, copied whole.
#include "support/TestMain.h"
#include "apply/MarkdownCache.h"
#include "base/GrowingText.h"
#include "platform/markdown/InlineMarkdown.h"
#include "ui/chat/MarkdownDocumentLayout.h"
#include "ui/chat/MarkdownTextView.h"
#include "ui/common/Screenshot.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QMimeData>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtMath>

using namespace tandro;
using namespace tandro::ui;
using namespace Qt::StringLiterals;

namespace long_lines_test {

namespace {

// The runs of style and link the document shows, read across its blocks
// as the text it shows (`text`, a line feed where a paragraph ends);
// neighbours of one presentation joined. A link cut in two shows as two.
QList<AttributedString::Run> shownRuns(const QTextDocument &document, const QString &text)
{
    QList<AttributedString::Run> runs;
    const auto add = [&runs](AttributedString::Run run) {
        if (!runs.isEmpty() && runs.last().styles == run.styles && runs.last().link == run.link)
            runs.last().length += run.length;
        else
            runs.append(std::move(run));
    };
    qsizetype position = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin() && position < text.size() && text[position] == u'\n') {
            const AttributedString::Run before = runs.isEmpty() ? AttributedString::Run() : runs.last();
            add({position, 1, before.styles, before.link});
            ++position;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            AttributedString::Run run{position, it.fragment().length(), {}, format.anchorHref()};
            if (format.fontItalic())
                run.styles |= InlineStyle::emphasized;
            if (format.fontWeight() == QFont::Bold)
                run.styles |= InlineStyle::stronglyEmphasized;
            position += run.length;
            add(std::move(run));
        }
    }
    return runs;
}

// What a line renders to, laid out as one block at the view's width.
qreal wholeHeight(const AttributedString &rendering, const MarkdownTextView &view)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(view.document()->defaultFont());
    document.setTextWidth(view.document()->textWidth());
    QTextCursor cursor(&document);
    // One edit: a cursor outside one finds its line in the block after
    // every insertion, which lays out the whole line each time.
    cursor.beginEditBlock();
    for (const AttributedString::Run &run : rendering.runs) {
        QTextCharFormat format;
        format.setFontItalic(run.styles.testFlag(InlineStyle::emphasized));
        if (run.styles.testFlag(InlineStyle::stronglyEmphasized))
            format.setFontWeight(QFont::Bold);
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
            format.setFontUnderline(true);
        }
        cursor.insertText(rendering.text.sliced(run.start, run.length), format);
    }
    cursor.endEditBlock();
    return document.size().height();
}

int longestBlock(const QTextDocument &document)
{
    int longest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length());
    return longest;
}

// Shows `line` in a fresh view 420 wide, streamed in steps of `step`
// characters and then whole.
void streamInto(MarkdownTextView &view, const QString &line, qsizetype step)
{
    view.resize(420, 100);
    view.show();
    for (qsizetype n = 0; n < line.size(); n += step)
        view.setMarkdown(line.first(n));
    view.setMarkdown(line);
}

// A view in a scroll area 150 high, above a stretch, as the chat holds it.
struct ScrolledView {
    QScrollArea area;
    MarkdownTextView *view = new MarkdownTextView;

    ScrolledView()
    {
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        layout->addStretch();
        area.setWidgetResizable(true);
        area.setWidget(column);
        area.resize(440, 150);
    }
    void scrollTo(int value)
    {
        // Twice: the pieces laid out change the view's height, and the end.
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            area.verticalScrollBar()->setValue(std::min(value, area.verticalScrollBar()->maximum()));
            QCoreApplication::processEvents();
        }
    }
    int laidOut() const
    {
        const auto *layout = static_cast<const MarkdownDocumentLayout *>(view->document()->documentLayout());
        int count = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            count += layout->isLaidOut(block) ? 1 : 0;
        return count;
    }
    // Whether each piece laid out before another laid out piece of its line
    // ends with a full line: the next one's first word would not fit on it.
    bool seamless() const
    {
        const qreal width = view->document()->textWidth();
        const auto *layout = static_cast<const MarkdownDocumentLayout *>(view->document()->documentLayout());
        for (QTextBlock block = view->document()->begin(); block.next().isValid(); block = block.next()) {
            const QTextBlock next = block.next();
            if (!layout->isLaidOut(block) || !layout->isLaidOut(next) || block.layout()->lineCount() == 0)
                continue;
            const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
            const QString word = next.text().section(u' ', 0, 0);
            if (last.naturalTextWidth() + QFontMetricsF(view->font()).horizontalAdvance(word) < width - 1)
                return false;
        }
        return true;
    }
};

} // namespace

class LongLinesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { MarkdownCache::shared().clearCache(); }

    void aLongLineStreamedShowsAsWhole_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("links") << u"[link](https://e.x/a) "_s.repeated(1000);
        QTest::newRow("unclosed brackets") << u"[a]("_s.repeated(2500);
        QTest::newRow("styled runs") << u"*a* **bold** "_s.repeated(900);
        QTest::newRow("unbreakable word") << u"https://example.com/"_s + QString(12000, u'a');
        QTest::newRow("links with long texts") << u"[a link of several words that wraps](https://e.x/) and "_s.repeated(250);
        QTest::newRow("after lines") << u"First line\n\nSecond *paragraph*.\n"_s + u"word "_s.repeated(2000) + u"\nlast"_s;
    }
    void aLongLineStreamedShowsAsWhole()
    {
        QFETCH(QString, line);
        const AttributedString expected = renderInlineMarkdown(line);
        MarkdownTextView streamed;
        streamInto(streamed, line, 3001);
        // Held in pieces, as one paragraph: its text, presentation and links
        // are those of the line rendered whole, and no page may close inside it.
        QVERIFY(streamed.document()->blockCount() > expected.text.count(u'\n') + 2);
        QVERIFY(longestBlock(*streamed.document()) < 8000);
        QCOMPARE(streamed.shownText(), expected.text);
        QCOMPARE(shownRuns(*streamed.document(), expected.text), expected.runs);
        QVERIFY(streamed.stableLength() <= line.lastIndexOf(u'\n') + 1);
        // The pieces wrap as the whole line does, at this width, at another and
        // in another font.
        QCOMPARE(streamed.document()->size().height(), wholeHeight(expected, streamed));
        streamed.resize(300, 100);
        QCOMPARE(streamed.document()->size().height(), wholeHeight(expected, streamed));
        QFont larger = streamed.font();
        larger.setPointSizeF(larger.pointSizeF() * 1.3);
        streamed.setFont(larger);
        QCOMPARE(streamed.document()->size().height(), wholeHeight(expected, streamed));
        QCOMPARE(streamed.shownText(), expected.text);
        // Opened whole, the same.
        MarkdownTextView whole;
        whole.resize(420, 100);
        whole.show();
        whole.setMarkdown(line);
        QCOMPARE(whole.shownText(), expected.text);
        QCOMPARE(shownRuns(*whole.document(), expected.text), expected.runs);
        QCOMPARE(whole.document()->size().height(), wholeHeight(expected, whole));
        QVERIFY(longestBlock(*whole.document()) < 8000);
    }

    // A long line streamed as the answer streams (each step a copy of the
    // growing text, whose characters go on past the copy's end) in pieces
    // of several sizes shows exactly what the line given whole shows, and
    // the view reads the answer's own characters, never a copy of them.
    void aLineStreamedFromTheGrowingAnswerShowsAsWhole_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qsizetype>("step");
        const QString mixed = u"word *styled* [link](https://e.x/a) **bold** \u00e9\U0001D49C "_s.repeated(220);
        QTest::newRow("small steps") << mixed << qsizetype(97);
        QTest::newRow("a split's lookahead") << mixed << qsizetype(1024);
        QTest::newRow("a frame's worth") << mixed << qsizetype(8192);
        QTest::newRow("one unbreakable word") << QString(14000, u'w') << qsizetype(700);
    }
    void aLineStreamedFromTheGrowingAnswerShowsAsWhole()
    {
        QFETCH(QString, line);
        QFETCH(qsizetype, step);
        const AttributedString expected = renderInlineMarkdown(line);
        GrowingText answer;
        MarkdownTextView streamed;
        streamed.resize(420, 100);
        streamed.show();
        for (qsizetype n = 0; n < line.size(); n += step) {
            answer.append(QStringView(line).sliced(n, std::min(step, line.size() - n)));
            // What follows the copy shown is there but not its own.
            const QString shown = answer.text();
            answer.append(u"*[`");
            streamed.setMarkdown(shown);
            answer.assign(shown);
            QCOMPARE(streamed.markdown().constData(), shown.constData());
        }
        QCOMPARE(streamed.markdown(), line);
        QCOMPARE(streamed.shownText(), expected.text);
        QCOMPARE(shownRuns(*streamed.document(), expected.text), expected.runs);
        QVERIFY(longestBlock(*streamed.document()) < 8000);
    }

    // A streamed answer's characters are held once: the view reads the
    // text it is given (which shares them with the answer) at every step,
    // whether a paragraph, a piece of a long line or nothing joined the
    // part it has shown for good, and never keeps a copy of its own, nor
    // once it is closed as a page.
    void aStreamedTextIsReadWhereItLies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs") << u"A *short* paragraph.\n\n"_s.repeated(400);
        QTest::newRow("one long line") << u"[link](https://e.x/a) "_s.repeated(1500);
        QTest::newRow("lines, then a long line") << u"line\n"_s.repeated(300) + u"word "_s.repeated(6000);
    }
    void aStreamedTextIsReadWhereItLies()
    {
        QFETCH(QString, text);
        MarkdownTextView view;
        view.resize(420, 100);
        view.show();
        GrowingText answer;
        for (qsizetype n = 0; n < text.size(); n += 2000) {
            answer.append(QStringView(text).sliced(n, std::min<qsizetype>(2000, text.size() - n)));
            view.setMarkdown(answer.text(), true);
            QVERIFY2(view.markdown().constData() == answer.text().constData(),
                     qPrintable(u"a copy after %1 characters"_s.arg(answer.size())));
        }
        QCOMPARE(view.shownText(), renderInlineMarkdown(text).text);
        // Closed as a page at the end of what it shows for good, it goes on
        // reading them.
        view.closeAtStableEnd();
        QVERIFY(view.markdown().isEmpty() || view.markdown().constData() == answer.text().constData());
        QCOMPARE(view.markdown(), text.first(view.markdown().size()));
    }

    // A chat opened again makes its views before they have a width: the
    // line goes in whole, then takes the width it is shown at and the
    // others the chat passes through while it settles.
    void aLongLineOpenedBeforeItsWidthWrapsAsWhole_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("links") << u"[link](https://e.x/a) "_s.repeated(1000);
        QTest::newRow("unbreakable word") << u"https://example.com/"_s + QString(9000, u'a');
        QTest::newRow("styled runs") << u"*a* **bold** "_s.repeated(700);
        // No piece may be cut inside it, at any width.
        QTest::newRow("one long link") << u"[a "_s + u"word "_s.repeated(1800) + u"](https://e.x/a) end"_s;
    }
    void aLongLineOpenedBeforeItsWidthWrapsAsWhole()
    {
        QFETCH(QString, line);
        const AttributedString expected = renderInlineMarkdown(line);
        MarkdownTextView view;
        view.setMarkdown(line);
        view.resize(396, 100);
        view.show();
        for (const int width : {406, 250, 520}) {
            view.resize(width, view.height());
            QCOMPARE(view.document()->textWidth(), qreal(view.viewport()->width()));
            QCOMPARE(view.document()->size().height(), wholeHeight(expected, view));
            QCOMPARE(view.height(), qCeil(view.document()->size().height()));
            // Each block's lines lie one under the other, as the document
            // laid them out.
            for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
                const QTextLayout *layout = block.layout();
                for (int lineIndex = 1; lineIndex < layout->lineCount(); ++lineIndex)
                    QVERIFY(layout->lineAt(lineIndex).y() > layout->lineAt(lineIndex - 1).y());
            }
        }
        QCOMPARE(view.shownText(), expected.text);
        QCOMPARE(shownRuns(*view.document(), expected.text), expected.runs);
        if (QTest::currentDataTag() == "links"_L1)
            QVERIFY(!test::saveScreenshots(&view, u"long-line-reopened"_s).isEmpty());
        // The last link, at the line's end, is found where it is drawn.
        QTextCursor lastLink(view.document());
        lastLink.movePosition(QTextCursor::End);
        while (lastLink.position() > 0 && !lastLink.charFormat().isAnchor())
            lastLink.movePosition(QTextCursor::PreviousCharacter);
        if (lastLink.position() > 0) {
            QVERIFY(lastLink.position() > view.document()->characterCount() - 20);
            lastLink.movePosition(QTextCursor::PreviousCharacter);
            const QPoint point = view.cursorRect(lastLink).center() + QPoint(2, 0);
            const auto run = std::find_if(expected.runs.crbegin(), expected.runs.crend(),
                                          [](const AttributedString::Run &r) { return !r.link.isEmpty(); });
            QCOMPARE(view.anchorAt(point), run->link);
            QCOMPARE(view.linkTextAt(point), expected.text.sliced(run->start, run->length));
        }
        view.selectAll();
        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.text);
    }

    // A chat opened again at its end: only the pieces near what is shown
    // are laid out, however long the line; scrolled, those that come near.
    void aLongLineOpenedWholeLaysOutOnlyNearTheView()
    {
        const QString line = u"[link](https://e.x/a) "_s.repeated(8000) + u"[last](https://e.x/z)"_s;
        const AttributedString expected = renderInlineMarkdown(line);
        ScrolledView shown;
        shown.view->setMarkdown(line);
        shown.area.show();
        QTRY_VERIFY(!shown.view->isOpening());
        shown.scrollTo(std::numeric_limits<int>::max());
        QTextDocument *document = shown.view->document();
        const int pieces = document->blockCount();
        QVERIFY(pieces >= 8);
        QVERIFY2(shown.laidOut() <= 4, qPrintable(QString::number(shown.laidOut())));
        // The last link is drawn in the view, and found where it is drawn.
        QTextCursor last(document);
        last.movePosition(QTextCursor::End);
        last.movePosition(QTextCursor::PreviousCharacter);
        const QPoint point = shown.view->cursorRect(last).center();
        const QPoint inArea = shown.view->viewport()->mapTo(shown.area.viewport(), point);
        QVERIFY2(shown.area.viewport()->rect().contains(inArea), qPrintable(u"%1,%2"_s.arg(inArea.x()).arg(inArea.y())));
        QCOMPARE(shown.view->anchorAt(point), u"https://e.x/z"_s);
        QCOMPARE(shown.view->linkTextAt(point), u"last"_s);
        QVERIFY(shown.seamless());
        // To the top and halfway back: what comes near is laid out, without
        // a seam, and the rest is not.
        shown.scrollTo(0);
        QVERIFY(shown.view->document()->documentLayout()->blockBoundingRect(document->begin()).top() == 0);
        shown.scrollTo(shown.area.verticalScrollBar()->maximum() / 2);
        QVERIFY(shown.seamless());
        QCOMPARE(shown.view->shownText(), expected.text);
        QVERIFY(!test::saveScreenshots(&shown.area, u"long-line-opened-halfway"_s).isEmpty());
        QVERIFY(shown.seamless());
        shown.view->selectAll();
        shown.view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.text);
    }

    // Scrolled up from the end a little at a time into wider text than the
    // estimates expect: the line at the top of the view stays where it was
    // at each step, however the pieces laid out above it, and the one it is
    // in (cut again where its lines now break), differ from their estimates.
    void whatIsReadKeepsItsPlaceAsPiecesAboveAreLaidOut_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("440") << 440;
        QTest::newRow("331") << 331;
    }
    void whatIsReadKeepsItsPlaceAsPiecesAboveAreLaidOut()
    {
        QFETCH(int, width);
        ScrolledView shown;
        shown.area.resize(width, 150);
        shown.view->setMarkdown(u"**WWWWWW** WWW "_s.repeated(2500) + u"[link](https://e.x/a) "_s.repeated(1000));
        shown.area.show();
        shown.scrollTo(std::numeric_limits<int>::max());
        // The view's own end (the stretch below it may still hold its old height).
        shown.scrollTo(shown.view->height() - shown.area.viewport()->height());
        QTextDocument *document = shown.view->document();
        // Where a character of the text shown lies, in the area's viewport.
        const auto lineTop = [&](int offset) {
            QTextCursor at(document);
            at.setPosition(shown.view->documentPosition(offset));
            return shown.view->viewport()->mapTo(shown.area.viewport(), shown.view->cursorRect(at).topLeft()).y();
        };
        for (int step = 0; step < 40; ++step) {
            const int value = shown.area.verticalScrollBar()->value();
            QVERIFY(value > 120);
            // The start of the line at the top of the view.
            QTextCursor read = shown.view->cursorForPosition(shown.view->viewport()->mapFrom(shown.area.viewport(), QPoint(0, 1)));
            read.movePosition(QTextCursor::StartOfLine);
            const int offset = shown.view->shownOffset(read.position());
            const int y = lineTop(offset);
            shown.scrollTo(value - 120);
            QCOMPARE(shown.area.verticalScrollBar()->value(), value - 120);
            const int now = lineTop(offset);
            QVERIFY2(std::abs(now - (y + 120)) <= 1, qPrintable(u"step %1: at %2, not %3"_s.arg(step).arg(now).arg(y + 120)));
        }
        QVERIFY(shown.seamless());
    }

    // Read from its start to its end, a long line of emoji and words keeps
    // the lines of the pieces near the view only; a piece let go keeps its
    // height, so what is read does not move when it is scrolled back to.
    void aLongLineKeepsItsLinesNearTheViewOnly()
    {
        const QString line = u"👨‍👩‍👧‍👦🇫🇷 word 👍🏽 "_s.repeated(12000);
        ScrolledView shown;
        shown.view->setMarkdown(line);
        shown.area.show();
        QTRY_VERIFY(!shown.view->isOpening());
        QTextDocument *document = shown.view->document();
        const auto lineTop = [&](int offset) {
            QTextCursor at(document);
            at.setPosition(shown.view->documentPosition(offset));
            return shown.view->viewport()->mapTo(shown.area.viewport(), shown.view->cursorRect(at).topLeft()).y();
        };
        shown.scrollTo(0);
        int mostLaidOut = 0;
        int middle = -1;
        int readOffset = 0;
        int readTop = 0;
        for (int value = 0; value < shown.area.verticalScrollBar()->maximum(); value += 600) {
            shown.scrollTo(value);
            mostLaidOut = std::max(mostLaidOut, shown.laidOut());
            if (middle < 0 && value >= shown.area.verticalScrollBar()->maximum() / 2) {
                middle = value;
                QTextCursor read = shown.view->cursorForPosition(shown.view->viewport()->mapFrom(shown.area.viewport(), QPoint(0, 1)));
                readOffset = shown.view->shownOffset(read.position());
                readTop = lineTop(readOffset);
            }
        }
        shown.scrollTo(std::numeric_limits<int>::max());
        QVERIFY(middle > 0);
        const int pieces = document->blockCount();
        QVERIFY2(pieces >= 24, qPrintable(QString::number(pieces)));
        QVERIFY2(mostLaidOut < pieces / 3, qPrintable(u"%1 of %2"_s.arg(mostLaidOut).arg(pieces)));
        const auto *layout = static_cast<const MarkdownDocumentLayout *>(document->documentLayout());
        QVERIFY(!layout->isLaidOut(document->begin()));
        QVERIFY(!layout->isLaidOut(document->findBlock(shown.view->documentPosition(readOffset))));
        shown.scrollTo(middle);
        QCOMPARE(lineTop(readOffset), readTop);
        QVERIFY(shown.seamless());
        shown.view->selectAll();
        shown.view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), renderInlineMarkdown(line).text);
    }

    // A line opened whole that is much longer than a turn renders is shown
    // from its start, a piece a turn, each ending where nothing is open: a
    // link across the first turn's end is rendered whole in that piece.
    void aVeryLongLineOpensAPieceATurn()
    {
        const QString words = u"word "_s.repeated(7000);
        const QString line = words + u"[a "_s + u"link "_s.repeated(1000) + u"](https://e.x/a) "_s + words +
                             u"[last](https://e.x/z)"_s;
        const AttributedString expected = renderInlineMarkdown(line);
        ScrolledView shown;
        shown.area.show();
        shown.view->setMarkdown(line);
        QVERIFY(shown.view->isOpening());
        const QString first = shown.view->shownText();
        QVERIFY2(first.size() > 30000 && first.size() < expected.text.size() - 20000, qPrintable(QString::number(first.size())));
        QVERIFY(expected.text.startsWith(first));
        QList<AttributedString::Run> before;
        for (AttributedString::Run run : expected.runs) {
            if (run.start >= first.size())
                break;
            run.length = std::min(run.length, first.size() - run.start);
            before.append(run);
        }
        QCOMPARE(shownRuns(*shown.view->document(), first), before);
        QTRY_VERIFY(!shown.view->isOpening());
        QCOMPARE(shown.view->markdown(), line);
        QCOMPARE(shown.view->shownText(), expected.text);
        QCOMPARE(shownRuns(*shown.view->document(), expected.text), expected.runs);
        shown.scrollTo(std::numeric_limits<int>::max());
        QVERIFY(shown.seamless());
    }

    // A line of short emphasised words, opened whole in turns: its first
    // pieces are cut without being laid out, and cut again where their
    // lines break once they come near the view; every run keeps its style.
    void aLineOfStyledRunsOpensInTurnsAsWritten()
    {
        const QString line = u"*a* "_s.repeated(25000);
        const AttributedString expected = renderInlineMarkdown(line);
        ScrolledView shown;
        shown.area.show();
        shown.view->setMarkdown(line);
        QVERIFY(shown.view->isOpening());
        // A turn puts a bounded number of runs into the document: dense
        // markup opens in shorter pieces than plain words.
        const QString first = shown.view->shownText();
        QVERIFY2(!first.isEmpty() && first.size() < markdown_text::kOpenedPerTurn / 4, qPrintable(QString::number(first.size())));
        QVERIFY(expected.text.startsWith(first));
        QTRY_VERIFY(!shown.view->isOpening());
        QCOMPARE(shown.view->shownText(), expected.text);
        QCOMPARE(shownRuns(*shown.view->document(), expected.text), expected.runs);
        for (const int value : {std::numeric_limits<int>::max(), 0}) {
            shown.scrollTo(value);
            QVERIFY(shown.laidOut() > 0);
            QVERIFY(shown.seamless());
        }
        shown.view->selectAll();
        shown.view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.text);
    }

    // A line opened in turns whose pieces render short (links with long
    // destinations): its first turn, not yet shown, lays nothing out,
    // however short the document still is; once whole and short, all of it
    // is laid out.
    void aLineOpenedInTurnsIsLaidOutOnlyOnceWhole()
    {
        const QString line = (u"[go](https://e.x/"_s + QString(120, u'p') + u") "_s).repeated(800) + u"end"_s;
        const AttributedString expected = renderInlineMarkdown(line);
        QVERIFY(expected.text.size() < MarkdownDocumentLayout::kLazyLength);
        ScrolledView shown;
        shown.view->setMarkdown(line);
        QVERIFY(shown.view->isOpening());
        QCOMPARE(shown.laidOut(), 0);
        shown.area.show();
        QTRY_VERIFY(!shown.view->isOpening());
        shown.scrollTo(0);
        QCOMPARE(shown.laidOut(), shown.view->document()->blockCount());
        QVERIFY(shown.seamless());
        QCOMPARE(shown.view->shownText(), expected.text);
        QCOMPARE(shownRuns(*shown.view->document(), expected.text), expected.runs);
    }

    void aSelectionAcrossPiecesCopiesOneLine()
    {
        const QString line = u"[link](https://e.x/a) *b* "_s.repeated(800);
        MarkdownTextView view;
        streamInto(view, line, 1500);
        const QTextBlock second = view.document()->begin().next();
        QVERIFY(second.isValid());
        QTextCursor cursor(view.document());
        cursor.setPosition(second.position() - 6);
        cursor.setPosition(second.position() + 6, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        QGuiApplication::clipboard()->clear();
        view.copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied.size(), 11);
        QVERIFY(!copied.contains(u'\n'));
        QVERIFY(view.shownText().contains(copied));
        // Drawn without a seam between the pieces.
        QVERIFY(!test::saveScreenshots(&view, u"long-line-pieces"_s).isEmpty());
        view.selectAll();
        view.copy();
        const QString expected = renderInlineMarkdown(line).text;
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // Its HTML and what assistive technology reads hold it as one
        // paragraph too.
        QTextDocument pasted;
        pasted.setHtml(QGuiApplication::clipboard()->mimeData()->html());
        QCOMPARE(pasted.blockCount(), 1);
        QCOMPARE(pasted.toPlainText(), expected);
        QVERIFY(pasted.toHtml().contains(u"href=\"https://e.x/a\""_s));
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(&view);
        QCOMPARE(read->text(QAccessible::Value), expected);
        QAccessibleTextInterface *text = read->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), expected.size());
        const int across = view.shownOffset(second.position()) - 6;
        QCOMPARE(text->text(across, across + 12), expected.sliced(across, 12));
        text->setSelection(0, across, across + 12);
        QCOMPARE(view.shownOffset(view.textCursor().selectionStart()), across);
        QCOMPARE(view.shownOffset(view.textCursor().selectionEnd()), across + 12);
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(across, across + 12));
        text->setCursorPosition(expected.size());
        QCOMPARE(view.textCursor().position(), view.document()->characterCount() - 1);
    }
};

} // namespace long_lines_test

TANDRO_TEST_GUI_MAIN(long_lines_test::LongLinesTest)
#include "tst_long_lines.moc"
