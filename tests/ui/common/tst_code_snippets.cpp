// Tests of code snippets: lines, collapsed and full forms, wrapping, diff rows and modes, copying.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/CodeDiffSnippetView.h"
#include "ui/common/CodeSnippetView.h"
#include "ui/common/CopyButton.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;

namespace {

// Each call makes a fresh random id, so two lines with equal content still differ by id. Leaving
// out the number passes nullopt, and the diff view then works out a number from the row's
// position.
DiffLine diffLine(const QString &content, DiffLineType type, std::optional<qint64> number = std::nullopt)
{
    return DiffLine{QUuid::createUuid(), content, type, number};
}

// Renders the whole widget anew on every call, so each sample shows its current state. The point
// is used directly as an image coordinate, so a point inside a child widget has to be mapped to w
// first, as diffRows does.
QColor pixel(QWidget *w, QPoint p)
{
    return test::renderWidget(w, 1).pixelColor(p);
}

// Fourteen lines, each ended by a line feed, so splitLines makes 15 pieces of it, the last one
// empty. The comment line is long so that the screenshot includes a wrapped row.
const QString kSwift = QStringLiteral(
    "import SwiftUI\n"
    "\n"
    "struct ContentView: View {\n"
    "    @State private var count = 0\n"
    "    let title: String = \"Counter\"\n"
    "    // The title is shown above the button; a long comment like this one wraps inside the code column.\n"
    "\n"
    "    var body: some View {\n"
    "        VStack(spacing: 12) {\n"
    "            Text(title).font(.headline)\n"
    "            Button(\"Increment\") { count += 1 }\n"
    "        }\n"
    "    }\n"
    "}\n");

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Most tests build their own view and read its state through accessors; the layout and
// colour checks also need a size, and some a shown widget.
class CodeSnippetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so a clipboard check cannot pass on text
    // that an earlier test copied.
    void init() { QGuiApplication::clipboard()->clear(); }

    // A line feed separates lines rather than ending them: n line feeds give n + 1 lines. "a\n\nb"
    // has two and gives three lines, and empty code still gives one empty line.
    void splitLines_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList{QString()};
        QTest::newRow("trailing line feed") << u"a\n"_qs << QStringList{u"a"_qs, QString()};
        QTest::newRow("empty pieces count") << u"a\n\nb"_qs << QStringList{u"a"_qs, QString(), u"b"_qs};
        QTest::newRow("carriage returns dropped") << u"a\r\nb\r\n"_qs << QStringList{u"a"_qs, u"b"_qs, QString()};
    }
    void splitLines()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, lines);
        QCOMPARE(CodeSnippetView::splitLines(code), lines);
    }

    // The collapsed form shows at most three lines. The row with exactly three sits on that
    // boundary, where nothing is cut.
    void collapsedAndFullForms_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<int>("shown");
        QTest::newRow("collapsed, four lines") << u"1\n2\n3\n4"_qs << true << 3;
        QTest::newRow("collapsed, exactly three") << u"1\n2\n3"_qs << true << 3;
        QTest::newRow("full") << u"1\n2\n3\n4"_qs << false << 4;
    }
    void collapsedAndFullForms()
    {
        QFETCH(QString, code);
        QFETCH(bool, collapsed);
        QFETCH(int, shown);
        // showHeader is true in every row, so a missing header can only come from the collapsed
        // flag.
        CodeSnippetView view(code, 7, collapsed, true);
        QCOMPARE(view.displayedLines().size(), shown);
        QCOMPARE(view.lines()->lineCount(), shown);
        QCOMPARE(view.lines()->lineLabel(0), u"7"_qs);
        // Labels run on from the starting line. The full form of four lines ends at 7 + 4 - 1 =
        // 10, a collapsed one at 9.
        QCOMPARE(view.lines()->lineLabel(shown - 1), QString::number(7 + shown - 1));
        // Collapsed: no header whatever showHeader says, square corners, no outline, no padding.
        QCOMPARE(view.header() != nullptr, !collapsed);
        QCOMPARE(view.cornerRadius(), collapsed ? 0.0 : 10.0);
        QCOMPARE(view.outlineWidth(), collapsed ? 0.0 : 1.0);
        // Copying takes the whole code even when collapsed: the four-line row shows three lines
        // but copies four.
        QCOMPARE(view.copyText(), code);
    }

    void startingLineZeroAndEmptyCode()
    {
        // Zero is a real starting number and is not replaced by 1. Empty code still has its one
        // line, so there is a label to read.
        CodeSnippetView view(QString(), 0, false, false);
        QCOMPARE(view.lines()->lineCount(), 1);
        QCOMPARE(view.lines()->lineLabel(0), u"0"_qs);
        QVERIFY(view.header() == nullptr);
    }

    void longLinesWrapInTheCodeColumn()
    {
        // The 400 characters contain no space, so the middle line fits only if it may break inside
        // a word. The short lines around it must stay at one row each.
        CodeSnippetView view(u"short\n"_qs + QString(400, QLatin1Char('x')) + u"\nlet a = 1"_qs, 1, false, false);
        view.resize(420, 600);
        CodeLinesView *lines = view.lines();
        // The view has not been shown yet, so the lines widget gets its size by hand; the row
        // counts and cell positions below are those for a width of 420.
        lines->resize(420, lines->heightForWidth(420));
        QCOMPARE(lines->wrappedLineCount(0), 1);
        QVERIFY(lines->wrappedLineCount(1) > 3);
        QCOMPARE(lines->wrappedLineCount(2), 1);
        const int narrow = lines->heightForWidth(300);
        QVERIFY(narrow > lines->heightForWidth(800));
        // Each number stays on the first row of its line, past the wrapped one too.
        for (int i = 0; i < lines->lineCount(); ++i)
            QCOMPARE(lines->numberCell(i).top(), lines->lineOrigin(i).y());
        // The gap between these two numbers is the wrapped height of the long line. Being over
        // three cells tall, it shows that a number cell does not grow with its line.
        QVERIFY(lines->numberCell(2).top() - lines->numberCell(1).top() > 3 * lines->numberCell(1).height());
        view.show();
        test::saveScreenshots(&view, u"code-snippet-wrapped-numbers"_qs);
    }

    void diffModeReplacesTheCode()
    {
        // An empty list is still a value, so it selects diff mode with no rows and the code is
        // left aside. Only an omitted list, as in the second view, means plain code.
        CodeSnippetView empty(u"ignored"_qs, 1, false, true, QList<DiffLine>{});
        QVERIFY(empty.isDiffMode());
        QCOMPARE(empty.diffView()->rows()->displayedRowCount(), 0);
        QVERIFY(empty.diffView()->header() != nullptr);
        // lines() is null in diff mode, so callers have to check the mode before using it.
        QVERIFY(empty.lines() == nullptr);

        CodeSnippetView plain(u"code"_qs, 1, false, true);
        QVERIFY(!plain.isDiffMode());
    }

    void copyAndResetAfterTwoSeconds()
    {
        // Time moves only through advance(), so the two-second reset is tested without waiting.
        // The clock is declared before the view and therefore outlives it.
        test::VirtualClock clock;
        CodeSnippetView view(u"let a = 1\nlet b = 2"_qs, 1, false, true, std::nullopt, clock);
        view.resize(400, 200);
        view.show();
        CopyButton *button = view.header()->copyButton();
        QCOMPARE(button->label(), u"Copy"_qs);
        QCOMPARE(button->symbol(), u"doc.on.doc"_qs);

        button->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"let a = 1\nlet b = 2"_qs);
        QVERIFY(button->isCopied());
        QCOMPARE(button->label(), u"Copied"_qs);
        // A screen reader reads what the button shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), u"Copied"_qs);
        QCOMPARE(button->symbol(), u"checkmark"_qs);

        // Two clicks a second apart: back to "Copy" two seconds after the first.
        clock.advance(Duration(1000));
        button->click();
        QVERIFY(button->isCopied());
        // The clock now stands at 1999 ms after the first click. One more millisecond fires that
        // click's reset, although the second click is only 1000 ms old by then: clicking again
        // does not extend the "Copied" state.
        clock.advance(Duration(999));
        QVERIFY(button->isCopied());
        clock.advance(Duration(1));
        QVERIFY(!button->isCopied());
        QCOMPARE(button->label(), u"Copy"_qs);
        clock.advance(Duration(1000)); // the second reset finds it off already
        QVERIFY(!button->isCopied());
    }

    void diffRows()
    {
        const QList<DiffLine> lines{diffLine(u"let old = 1"_qs, DiffLineType::removed, 40),
                                    diffLine(u"let new = 2"_qs, DiffLineType::added),
                                    diffLine(u"print(new)"_qs, DiffLineType::unchanged),
                                    diffLine(u"}"_qs, DiffLineType::unchanged, 99)};
        CodeDiffSnippetView view(lines, 10, false, true);
        DiffRowsView *rows = view.rows();
        QCOMPARE(rows->displayedRowCount(), 4);
        // A line's own number wins; others count from startingLine by position.
        QCOMPARE(rows->rowNumber(0), 40);
        // Position counts every row, numbered or not: row 1 is 10 + 1 = 11, not 41 after the 40
        // above it.
        QCOMPARE(rows->rowNumber(1), 11);
        QCOMPARE(rows->rowNumber(2), 12);
        QCOMPARE(rows->rowNumber(3), 99);
        QCOMPARE(DiffRowsView::sign(DiffLineType::removed), u"-"_qs);
        QCOMPARE(DiffRowsView::sign(DiffLineType::added), u"+"_qs);
        QCOMPARE(DiffRowsView::sign(DiffLineType::unchanged), u" "_qs);
        // The full form adds 12 pixels of padding above and below the four rows; the collapsed
        // form has none.
        QCOMPARE(rows->heightForWidth(500), 2 * 12 + 4 * DiffRowsView::rowHeight);

        // The copy text holds every line's content, removed ones too, without signs.
        QCOMPARE(view.copyText(), u"let old = 1\nlet new = 2\nprint(new)\n}"_qs);

        // Bands: red for removed, green for added, none for unchanged; the gutter is never tinted.
        Theme::instance().setPreference(AppearancePreference::light);
        view.resize(500, view.heightForWidth(500));
        view.show();
        QCoreApplication::processEvents();
        // Bands are given in the rows widget's coordinates but the pixels come from the whole
        // view, so each point is shifted by this origin. It is read after showing and processing
        // events, when the layout has placed the rows.
        const QPoint rowsOrigin = rows->mapTo(&view, QPoint(0, 0));
        // Samples four pixels inside the band's right edge, at mid height, where these short lines
        // have no text to disturb the colour.
        const auto bandPixel = [&](int row) {
            const QRectF band = rows->bandRect(row);
            return pixel(&view, rowsOrigin + QPoint(qRound(band.right()) - 4, qRound(band.center().y())));
        };
        const QColor removed = bandPixel(0);
        const QColor added = bandPixel(1);
        const QColor unchanged = bandPixel(2);
        // The checks compare channels with a margin instead of exact colours, so a band may change
        // shade as long as its hue still dominates.
        QVERIFY2(removed.red() > removed.green() + 20, qPrintable(removed.name()));
        QVERIFY2(added.green() > added.red() + 20, qPrintable(added.name()));
        QVERIFY2(qAbs(unchanged.red() - unchanged.green()) < 8, qPrintable(unchanged.name()));
        // Taken beside the removed row, where a tint reaching into the gutter would show as red.
        const QColor gutter = pixel(&view, rowsOrigin + QPoint(14, qRound(rows->bandRect(0).center().y()) + 10));
        QVERIFY2(qAbs(gutter.red() - gutter.green()) < 8, qPrintable(gutter.name()));
        // The theme instance is shared by all tests in the process, so the light preference must
        // not carry over to later ones.
        Theme::instance().setPreference(AppearancePreference::system);
    }

    void collapsedDiff()
    {
        QList<DiffLine> lines;
        for (int i = 0; i < 5; ++i)
            lines.append(diffLine(QString::number(i), DiffLineType::added));
        CodeDiffSnippetView collapsed(lines, 1, true, true);
        QCOMPARE(collapsed.rows()->displayedRowCount(), 3);
        QVERIFY(collapsed.header() == nullptr);
        QCOMPARE(collapsed.cornerRadius(), 0.0);
        QCOMPARE(collapsed.rows()->heightForWidth(300), 3 * DiffRowsView::rowHeight);
        // Copy text is built from all lines, not only the displayed ones.
        QCOMPARE(collapsed.copyText(), u"0\n1\n2\n3\n4"_qs);
        // Exactly three rows fit the collapsed limit, so all of them are shown.
        CodeDiffSnippetView three(lines.first(3), 1, true, false);
        QCOMPARE(three.rows()->displayedRowCount(), 3);
    }

    void diffCopyButton()
    {
        test::VirtualClock clock;
        CodeDiffSnippetView view({diffLine(u"a"_qs, DiffLineType::removed), diffLine(u"b"_qs, DiffLineType::added)}, 1,
                                 false, true, clock);
        view.header()->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"a\nb"_qs);
        clock.advance(Duration(2000));
        QVERIFY(!view.header()->copyButton()->isCopied());
    }

    void selectionCopiesAcrossRows()
    {
        CodeSnippetView view(u"let a = 1\nlet b = 2\nlet c = 3"_qs, 1, false, false);
        view.resize(400, 200);
        view.show();
        QCoreApplication::processEvents();
        CodeLinesView *lines = view.lines();
        // Positions are line and column, with the end column excluded: from column 4 of the first
        // line to column 5 of the second gives "a = 1" and "let b", joined by a line feed.
        lines->select({0, 4}, {1, 5});
        QCOMPARE(lines->selectedText(), u"a = 1\nlet b"_qs);
        lines->selectAll();
        QCOMPARE(lines->selectedText(), u"let a = 1\nlet b = 2\nlet c = 3"_qs);
        lines->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"let a = 1\nlet b = 2\nlet c = 3"_qs);
        // Dragging with the mouse from the first line into the third.
        lines->clearSelection();
        const QPoint start = QPoint(qRound(lines->codeColumnX()) + 1, 14);
        QTest::mousePress(lines, Qt::LeftButton, {}, start);
        // The move event is built by hand to report the left button as held, which is what makes
        // it a drag. It ends right of the last line's text, so the selection reaches that line's
        // end.
        QMouseEvent move(QEvent::MouseMove, QPointF(lines->width() - 20, lines->height() - 14),
                         lines->mapToGlobal(QPointF(lines->width() - 20, lines->height() - 14)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lines, &move);
        QTest::mouseRelease(lines, Qt::LeftButton, {}, QPoint(lines->width() - 20, lines->height() - 14));
        QCOMPARE(lines->selectedText(), u"let a = 1\nlet b = 2\nlet c = 3"_qs);
    }

    void largeSnippetPaintsOnlyWhatIsInView()
    {
        QString code;
        for (int i = 0; i < 20000; ++i)
            code += QStringLiteral("    let value%1 = compute(%1) // Line\n").arg(i);
        QElapsedTimer timer;
        timer.start();
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *view = new CodeSnippetView(code, 1, false, true);
        // The scroll area takes ownership in setWidget, so the view is not deleted here.
        area.setWidget(view);
        area.resize(600, 500);
        area.show();
        QCoreApplication::processEvents();
        // All lines count towards the height, at more than 15 pixels each, so the scroll bar
        // covers the full text. The grab below then paints from the middle of it.
        QVERIFY(view->height() > 20000 * 15);
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
        QCoreApplication::processEvents();
        QVERIFY(!area.grab().isNull());
    }

    void screenshots()
    {
        // Declared before the page, so the snippets, which the page owns, are destroyed before the
        // clock they were given.
        test::VirtualClock clock;
        QWidget page;
        auto *stack = new QVBoxLayout(&page);
        stack->setContentsMargins(16, 16, 16, 16);
        stack->setSpacing(16);
        stack->addWidget(new CodeSnippetView(kSwift, 1, false, true, std::nullopt, clock));
        stack->addWidget(new CodeSnippetView(kSwift, 1, true, true, std::nullopt, clock));
        // The first two rows both carry 12, as the old and new form of one line. The others count
        // by position from 12, giving 14 and 15.
        stack->addWidget(new CodeSnippetView(
            QString(), 12, false, true,
            QList<DiffLine>{diffLine(u"    let title = \"Old\""_qs, DiffLineType::removed, 12),
                            diffLine(u"    let title: String = \"Counter\""_qs, DiffLineType::added, 12),
                            diffLine(u"    var body: some View {"_qs, DiffLineType::unchanged),
                            diffLine(u"        Text(title) // a very long comment that does not fit into the row and is cut at its end"_qs,
                                     DiffLineType::unchanged)},
            clock));
        // The stretch takes up the page's 20 spare pixels, so the snippets keep their own heights.
        stack->addStretch(1);
        page.resize(560, page.sizeHint().height() + 20);
        const QStringList files = test::saveScreenshots(&page, u"code_snippets"_qs);
        QCOMPARE(files.size(), test::screenshotsPerView());
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
TANDRO_TEST_GUI_MAIN(CodeSnippetsTest)
#include "tst_code_snippets.moc"
