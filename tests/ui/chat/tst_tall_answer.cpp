// Tests of an answer taller than any screen: shown everywhere, copied whole, its end kept while streaming.
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ScrolledMessageList.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMap>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

using namespace tandro;
using namespace tandro::ui;

namespace tall_answer_test {

namespace {

void settle()
{
    for (int i = 0; i < 12; ++i)
        QCoreApplication::processEvents();
}

// Streams `text` into the list 64 K characters a step, the view kept at
// the chat's end as the user follows it.
void streamFollowingItsEnd(test::ScrolledMessageList &shown, const QString &text)
{
    ChatMessage answer = test::listMessage(false, {MessageContent::text(QString())});
    shown.list->setMessages({answer}, true);
    settle();
    const qsizetype piece = 64 * 1024;
    for (qsizetype n = piece; n < text.size() + piece; n += piece) {
        answer.content = {MessageContent::text(text.first(std::min(n, text.size())))};
        shown.list->setMessages({answer}, true);
        shown.bar()->setValue(shown.bar()->maximum());
        settle();
    }
}

// Lines "Line 0" … each its own paragraph or not.
QString numberedLines(int count, const QString &breakAfter)
{
    QString text;
    text.reserve(count * 14);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += breakAfter;
        text += u"Line "_qs + QString::number(i);
    }
    return text;
}

// Which page of the answer a view shows.
int pageOf(const MessageTextView &answer, const MarkdownTextView *view)
{
    for (int i = 0; i < answer.pageCount(); ++i)
        if (answer.pageSource(i) == view->markdown())
            return i;
    return -1;
}

// The pages that meet the viewport.
QList<MarkdownTextView *> pagesInView(const MessageTextView &answer, const QWidget *viewport)
{
    QList<MarkdownTextView *> shown;
    for (MarkdownTextView *page : answer.markdownPages()) {
        const int top = page->mapTo(viewport, QPoint(0, 0)).y();
        if (top < viewport->height() && top + page->height() > 0)
            shown.append(page);
    }
    return shown;
}

// The number of the line at the top of the viewport.
int lineAtTop(const MessageTextView &answer, const QWidget *viewport)
{
    const QList<MarkdownTextView *> shown = pagesInView(answer, viewport);
    if (shown.isEmpty())
        return -1;
    MarkdownTextView *page = shown.front();
    const QPoint at = page->viewport()->mapFrom(viewport, QPoint(4, std::max(0, -page->mapTo(viewport, QPoint(0, 0)).y())));
    // The line laid out there.
    const QTextCursor cursor = page->cursorForPosition(at);
    const QTextBlock block = cursor.block();
    const QTextLine line = block.layout()->lineForTextPosition(cursor.position() - block.position());
    const QString text = line.isValid() ? block.text().mid(line.textStart(), line.textLength()).trimmed() : QString();
    return text.startsWith(u"Line "_qs) ? text.mid(5).toInt() : -1;
}

// Settles until no page of the answer is still opening its text.
bool pagesOpened(const MessageTextView &answer)
{
    return QTest::qWaitFor([&] {
        settle();
        const auto &pages = answer.markdownPages();
        return std::none_of(pages.begin(), pages.end(), [](const MarkdownTextView *each) { return each->isOpening(); });
    }, 20'000);
}

// A view holding the text whole, opened.
std::unique_ptr<MarkdownTextView> wholeView(const QString &text)
{
    auto view = std::make_unique<MarkdownTextView>();
    view->resize(420, 600);
    view->setMarkdown(text);
    for (int turn = 0; turn < 100'000 && view->isOpening(); ++turn)
        QCoreApplication::processEvents();
    return view;
}

// What the view copies of its text shown from `from` to `to`, through its
// own copy.
QString copiedFrom(MarkdownTextView &view, int from, int to)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(view.documentPosition(from));
    cursor.setPosition(to < 0 ? view.document()->characterCount() - 1 : view.documentPosition(to), QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QGuiApplication::clipboard()->clear();
    view.copy();
    return QGuiApplication::clipboard()->text();
}

// A point in a page's viewport a distance above its bottom (negative:
// below its top), scrolled into view first.
QPoint pointNearEdge(test::ScrolledMessageList &shown, MarkdownTextView *page, int fromBottom)
{
    const int y = fromBottom >= 0 ? page->height() - fromBottom : -fromBottom;
    const int inList = page->mapTo(shown.list, QPoint(0, y)).y();
    shown.bar()->setValue(inList - shown.area.viewport()->height() / 2);
    settle();
    return page->viewport()->mapFrom(page, QPoint(60, y));
}

// The share of a line's text box drawn in the background right of the
// text: small where the selection's highlight is drawn under the line.
double backgroundShare(const QImage &image, QWidget *area, MarkdownTextView *page, const QTextBlock &block)
{
    const QRectF box = page->document()->documentLayout()->blockBoundingRect(block);
    const QPoint top = page->viewport()->mapTo(area, box.topLeft().toPoint());
    const int width = static_cast<int>(block.layout()->lineAt(0).naturalTextWidth());
    const QRect line(top.x() + 1, top.y() + 2, width - 2, static_cast<int>(box.height()) - 4);
    const QRgb background = image.pixel(top.x() + width + 40, line.center().y());
    int same = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x)
            same += image.pixel(x, y) == background ? 1 : 0;
    return static_cast<double>(same) / (line.width() * line.height());
}

int offsetAt(MarkdownTextView *page, const QPoint &point)
{
    return page->shownOffset(page->cursorForPosition(point).position());
}

// Copies through the key or the context menu's Copy of a page.
QString copyBy(MarkdownTextView *page, const QString &how)
{
    QGuiApplication::clipboard()->clear();
    if (how == u"menu") {
        std::unique_ptr<QMenu> menu(page->createStandardContextMenu());
        QAction *copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
        if (!copy || !copy->isEnabled())
            return QStringLiteral("<no Copy in the menu>");
        copy->trigger();
    } else {
        QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
    }
    return QGuiApplication::clipboard()->text();
}

// Short lines with markup (every tenth with a link), so that what is
// copied is the rendering, not the source.
QString markedLines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += u"**"_qs + QString::number(i) + u"** `"_qs + QString::number(i % 7) + u"`"_qs;
        if (i % 10 == 0)
            text += u" [go](https://example.com/"_qs + QString::number(i) + u")"_qs;
        text += u"\n"_qs;
    }
    return text;
}

} // namespace

class TallAnswerTest : public QObject {
    Q_OBJECT
private slots:
    // An answer taller than any widget may be (a million short lines) shows
    // in a window of its pages: the list stays within the bound, and the
    // start, the middle and the end each show when scrolled to, the end
    // with Ctrl+End from a page too.
    void tooTallAnswerShowsEverywhere()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        const int lines = 1'100'000;
        const QString text = numberedLines(lines, u"\n"_qs);
        shown.list->setMessages({test::listMessage(false, {MessageContent::text(text)})}, false);
        settle();
        auto *answer = shown.list->findChild<MessageTextView *>();
        QVERIFY(answer);
        QVERIFY(answer->isWindowed());
        QVERIFY(answer->pageCount() > 50);
        QVERIFY(static_cast<int>(answer->markdownPages().size()) < 8);
        QVERIFY(shown.list->height() < QWIDGETSIZE_MAX);
        QWidget *viewport = shown.area.viewport();
        QScrollBar *bar = shown.bar();

        const auto expectShown = [&](double share) {
            const QList<MarkdownTextView *> inView = pagesInView(*answer, viewport);
            QVERIFY(!inView.isEmpty());
            const int page = pageOf(*answer, inView.front());
            QVERIFY(page >= 0);
            const double at = static_cast<double>(page) / answer->pageCount();
            QVERIFY2(std::abs(at - share) < 0.15, qPrintable(QStringLiteral("page %1 of %2").arg(page).arg(answer->pageCount())));
            const int line = lineAtTop(*answer, viewport);
            QVERIFY2(line >= 0, "no line at the top of the view");
        };
        bar->setValue(0);
        settle();
        expectShown(0);
        QCOMPARE(lineAtTop(*answer, viewport), 0);
        bar->setValue(bar->maximum() / 2);
        settle();
        expectShown(0.5);
        bar->setValue(bar->maximum());
        settle();
        expectShown(1);
        QVERIFY(answer->markdownPages().back()->shownText().endsWith(u"Line "_qs + QString::number(lines - 1)));

        // Ctrl+End from the first page reaches the last line.
        bar->setValue(0);
        settle();
        MarkdownTextView *first = pagesInView(*answer, viewport).front();
        first->setFocus();
        QTest::keyClick(first, Qt::Key_End, Qt::ControlModifier);
        settle();
        MarkdownTextView *last = answer->markdownPages().back();
        QCOMPARE(pageOf(*answer, last), answer->pageCount() - 1);
        const int bottom = last->mapTo(viewport, QPoint(0, last->height())).y();
        QVERIFY2(bottom > 0 && bottom <= viewport->height(), qPrintable(QString::number(bottom)));
        QVERIFY(shown.list->height() < QWIDGETSIZE_MAX);
        // And Ctrl+Home back to the first.
        QTest::keyClick(last, Qt::Key_Home, Qt::ControlModifier);
        settle();
        QCOMPARE(lineAtTop(*answer, viewport), 0);

        // Ctrl+A and Ctrl+C copy all of it, every line in order.
        MarkdownTextView *top = pagesInView(*answer, viewport).front();
        QTest::keyClick(top, Qt::Key_A, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(top, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        qInfo("copying %d lines took %lld ms", lines, static_cast<long long>(timer.elapsed()));
        QCOMPARE(copied.size(), text.size());
        QVERIFY(copied == text);
    }

    // Walking down a tall answer a part of a page at a time: the view goes
    // down its pages in order, and copying each page shown gives the whole
    // answer.
    void walkingDownCopiesTheWholeAnswer()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        const int lines = 100'000;
        const QString text = numberedLines(lines, u"\n"_qs);
        shown.list->setMessages({test::listMessage(false, {MessageContent::text(text)})}, false);
        settle();
        auto *answer = shown.list->findChild<MessageTextView *>();
        QVERIFY(answer);
        QVERIFY(answer->isWindowed());
        QWidget *viewport = shown.area.viewport();
        QScrollBar *bar = shown.bar();
        bar->setValue(0);
        settle();

        QMap<int, QString> copied;
        int previousPage = 0;
        const int step = 60'000;
        for (int round = 0; round < 10'000; ++round) {
            for (MarkdownTextView *page : pagesInView(*answer, viewport)) {
                const int index = pageOf(*answer, page);
                QVERIFY(index >= 0);
                if (copied.contains(index))
                    continue;
                page->selectAll();
                page->copy();
                copied.insert(index, QGuiApplication::clipboard()->text());
            }
            // The view goes down the pages in order.
            const int page = pageOf(*answer, pagesInView(*answer, viewport).front());
            QVERIFY2(page >= previousPage, qPrintable(QStringLiteral("page %1 after %2").arg(page).arg(previousPage)));
            previousPage = page;
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + step);
            settle();
        }
        QCOMPARE(copied.size(), answer->pageCount());
        QStringList all;
        for (const QString &page : std::as_const(copied))
            all.append(page.split(u'\n', Qt::SkipEmptyParts));
        QCOMPARE(all.size(), lines);
        for (int i = 0; i < lines; i += 997)
            QCOMPARE(all[i], u"Line "_qs + QString::number(i));
        QCOMPARE(all.back(), u"Line "_qs + QString::number(lines - 1));
    }

    // A line longer than a page is cut into pages too, given whole and
    // streamed (in pieces that split emoji): no page is much longer than a
    // page's length, the pages' texts join to the answer exactly, and
    // copying every page gives the answer with no character added or lost
    // at a cut.
    void longLineIsCutIntoPages_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("streamed");
        const QString words = u"lorem 漢字テキスト 👨\u200D👩\u200D👧 ipsum 🇯🇵 e\u0301 "_qs;
        const QString noSpace = u"漢字👨\u200D👩\u200D👧🇯🇵e\u0301字"_qs;
        QTest::newRow("words, given whole") << words << false;
        QTest::newRow("words, streamed") << words << true;
        QTest::newRow("no space, given whole") << noSpace << false;
        QTest::newRow("no space, streamed") << noSpace << true;
    }
    void longLineIsCutIntoPages()
    {
        QFETCH(QString, unit);
        QFETCH(bool, streamed);
        QString text;
        while (text.size() < 1'000'000)
            text += unit;
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        ChatMessage answer = test::listMessage(false, {MessageContent::text(streamed ? QString() : text)});
        shown.list->setMessages({answer}, streamed);
        settle();
        const qsizetype piece = 64 * 1024 + 1;
        for (qsizetype n = piece; streamed && n < text.size() + piece; n += piece) {
            answer.content = {MessageContent::text(text.first(std::min(n, text.size())))};
            shown.list->setMessages({answer}, true);
            settle();
        }
        auto *view = shown.list->findChild<MessageTextView *>();
        QVERIFY(view);
        QVERIFY(view->pageCount() > 4);
        QString joined;
        for (int i = 0; i < view->pageCount(); ++i) {
            const QString page = view->pageSource(i);
            // A streamed page closes at the first split of its line past
            // the bound: a piece later when the line would not split.
            const qsizetype bound = 2 * MessageTextView::kPageLength + (streamed ? piece : 0);
            QVERIFY2(page.size() <= bound, qPrintable(QString::number(page.size())));
            joined += page;
        }
        QCOMPARE(joined.size(), text.size());
        QVERIFY(joined == text);
        // Each page copied once it is shown whole.
        QVERIFY(QTest::qWaitFor([&] {
            settle();
            const auto &pages = view->markdownPages();
            return std::none_of(pages.begin(), pages.end(), [](const MarkdownTextView *each) { return each->isOpening(); });
        }, 20'000));
        QCOMPARE(static_cast<int>(view->markdownPages().size()), view->pageCount());
        QString copied;
        for (MarkdownTextView *page : view->markdownPages()) {
            page->selectAll();
            page->copy();
            copied += QGuiApplication::clipboard()->text();
        }
        QCOMPARE(copied.size(), text.size());
        QVERIFY(copied == text);
    }

    // A selection dragged from one page into the next, or extended there
    // with Shift+click, shows in both and copies, by key and by the menu,
    // what one view holding both pages copies of the same stretch: no
    // character added or lost where a line was cut, the line breaks where
    // the pages were cut at one.
    void selectionAcrossPagesCopiesAsOneView_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QString>("copy");
        QString line;
        const QString unit = u"漢字テキスト👨\u200D👩\u200D👧🇯🇵e\u0301"_qs;
        while (line.size() < 400'000)
            line += unit;
        const QString lines = numberedLines(40'000, u"\n"_qs);
        const QString paragraphs = numberedLines(22'000, u" and some words after it\n\n"_qs);
        QTest::newRow("cut inside a line of CJK and emoji, dragged") << line << false << u"key"_qs;
        QTest::newRow("cut inside a line of CJK and emoji, Shift+click") << line << true << u"menu"_qs;
        QTest::newRow("cut at a line break, dragged") << lines << false << u"menu"_qs;
        QTest::newRow("cut at a line break, Shift+click") << lines << true << u"key"_qs;
        QTest::newRow("cut at a paragraph break, dragged") << paragraphs << false << u"key"_qs;
        QTest::newRow("marked lines, dragged") << markedLines(25'000) << false << u"key"_qs;
    }
    void selectionAcrossPagesCopiesAsOneView()
    {
        QFETCH(QString, text);
        QFETCH(bool, shift);
        QFETCH(QString, copy);
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        shown.list->setMessages({test::listMessage(false, {MessageContent::text(text)})}, false);
        settle();
        auto *answer = shown.list->findChild<MessageTextView *>();
        QVERIFY(answer);
        QVERIFY(answer->pageCount() >= 3);
        QVERIFY(!answer->isWindowed());
        QVERIFY(pagesOpened(*answer));
        MarkdownTextView *first = answer->markdownPages()[0];
        MarkdownTextView *second = answer->markdownPages()[1];
        MarkdownTextView *third = answer->markdownPages()[2];

        // From near the end of the first page to near the start of the second.
        const QPoint from = pointNearEdge(shown, first, 120);
        const QPoint to = second->viewport()->mapFromGlobal(first->viewport()->mapToGlobal(from + QPoint(20, 200)));
        QVERIFY(second->viewport()->rect().contains(to));
        const int start = offsetAt(first, from);
        const int end = offsetAt(second, to);

        // What one view of both pages copies of the same stretch.
        const QString firstSource = answer->pageSource(0);
        const qsizetype secondStart = text.indexOf(answer->pageSource(1), firstSource.size());
        const QString between = text.sliced(firstSource.size(), secondStart - firstSource.size());
        const std::unique_ptr<MarkdownTextView> both = wholeView(text.first(secondStart + answer->pageSource(1).size()));
        const int firstLength = static_cast<int>(copiedFrom(*first, 0, -1).size());
        const QString expected = copiedFrom(*both, start, firstLength + static_cast<int>(between.size()) + end);
        QVERIFY(expected.size() > 40);

        QTest::mouseClick(third->viewport(), Qt::LeftButton, {}, QPoint(10, 10)); // a selection elsewhere goes
        QTest::mousePress(first->viewport(), Qt::LeftButton, {}, from);
        if (shift) {
            QTest::mouseRelease(first->viewport(), Qt::LeftButton, {}, from);
            QTest::mouseClick(second->viewport(), Qt::LeftButton, Qt::ShiftModifier, to);
        } else {
            // The page pressed in has the mouse until it is released: it
            // is told of the pointer over the next page.
            const QPoint over = first->viewport()->mapFromGlobal(second->viewport()->mapToGlobal(to));
            QTest::mouseMove(first->viewport(), from + QPoint(5, 5));
            QTest::mouseMove(first->viewport(), over);
            QTest::mouseRelease(first->viewport(), Qt::LeftButton, {}, over);
        }
        settle();
        QVERIFY(answer->hasSelectionAcrossPages());
        QVERIFY(first->textCursor().hasSelection());
        QVERIFY(second->textCursor().hasSelection());
        QVERIFY(!third->textCursor().hasSelection());
        const QString copied = copyBy(shift ? first : second, copy);
        QCOMPARE(copied.size(), expected.size());
        QVERIFY(copied == expected);

        // A click without Shift ends it: the other page shows none.
        QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, to);
        settle();
        QVERIFY(!answer->hasSelectionAcrossPages());
        QVERIFY(!first->textCursor().hasSelection());
    }

    // A selection across two pages is drawn in both, with no gap between
    // them: the highlight is under each selected line near the cut, the
    // first page's last line too, with each test font; screenshots to look at.
    void selectionAcrossPagesScreenshots()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        shown.list->setMessages({test::listMessage(false, {MessageContent::text(numberedLines(40'000, u"\n"_qs))})}, false);
        settle();
        auto *answer = shown.list->findChild<MessageTextView *>();
        QVERIFY(answer);
        QVERIFY(pagesOpened(*answer));
        MarkdownTextView *first = answer->markdownPages()[0];
        MarkdownTextView *second = answer->markdownPages()[1];
        const QPoint from = pointNearEdge(shown, first, 100);
        const QPoint over = first->viewport()->mapFromGlobal(second->viewport()->mapToGlobal(QPoint(90, 60)));
        QTest::mousePress(first->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(first->viewport(), over);
        QTest::mouseRelease(first->viewport(), Qt::LeftButton, {}, over);
        settle();
        QVERIFY(answer->hasSelectionAcrossPages());
        const QTextBlock lastOfFirst = first->document()->lastBlock();
        const std::vector<std::pair<QString, QTextBlock>> selected = {
            {u"the first page's line before its last"_qs, lastOfFirst.previous()},
            {u"the first page's last line"_qs, lastOfFirst},
            {u"the second page's first line"_qs, second->document()->firstBlock()},
        };
        const QTextBlock unselected = second->document()->findBlockByNumber(8);
        QStringList undrawn;
        // As the drag left it, and in each font and appearance (the answer
        // is laid out and coloured anew).
        const auto check = [&] {
            const QImage image = test::renderWidget(&shown.area, 1.0);
            const QString where = u" ("_qs + QGuiApplication::font().family() +
                                  (ui::Theme::instance().appearance() == ui::Appearance::dark ? u", dark)"_qs : u", light)"_qs);
            for (const auto &[what, block] : selected)
                if (backgroundShare(image, &shown.area, block.document() == first->document() ? first : second, block) >
                    0.2)
                    undrawn << what + where;
            if (backgroundShare(image, &shown.area, second, unselected) < 0.5)
                undrawn << u"a line after the selection, drawn as selected"_qs + where;
        };
        const auto cutInView = [&] {
            const int cut = first->mapTo(shown.list, QPoint(0, first->height())).y();
            shown.bar()->setValue(cut - shown.area.viewport()->height() / 2);
            settle();
            check();
        };
        check();
        QCOMPARE(test::saveScreenshots(&shown.area, u"tall-answer-selection-across-pages"_qs, cutInView).size(),
                 test::screenshotsPerView());
        QVERIFY2(undrawn.isEmpty(), qPrintable(u"the highlight is wrong under "_qs + undrawn.join(u", "_qs)));
    }

    // Ctrl+A in any page of a tall answer selects it whole, the pages far
    // from the view too (they have no view): Ctrl+C copies each page as its
    // view would, joined as the pages join, quickly.
    void selectAllCopiesAWindowedAnswer()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        const QString text = markedLines(100'000);
        shown.list->setMessages({test::listMessage(false, {MessageContent::text(text)})}, false);
        settle();
        auto *answer = shown.list->findChild<MessageTextView *>();
        QVERIFY(answer);
        QVERIFY(answer->isWindowed());
        QVERIFY(static_cast<int>(answer->markdownPages().size()) < answer->pageCount());
        QVERIFY(pagesOpened(*answer));
        // What each page's own view copies, joined by the breaks between them.
        QString expected;
        qsizetype at = 0;
        for (int i = 0; i < answer->pageCount(); ++i) {
            const QString source = answer->pageSource(i);
            const qsizetype start = text.indexOf(source, at);
            QVERIFY(start >= at);
            expected += text.sliced(at, start - at);
            const std::unique_ptr<MarkdownTextView> view = wholeView(source);
            expected += copiedFrom(*view, 0, -1);
            at = start + source.size();
        }

        MarkdownTextView *page = answer->markdownPages().back();
        page->setFocus();
        QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(answer->hasSelectionAcrossPages());
        for (MarkdownTextView *each : answer->markdownPages())
            QVERIFY(each->textCursor().hasSelection());
        QGuiApplication::clipboard()->clear();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        qInfo("copying %lld characters took %lld ms", static_cast<long long>(copied.size()), static_cast<long long>(timer.elapsed()));
        QCOMPARE(copied.size(), expected.size());
        QVERIFY(copied == expected);
    }

    // Walking down a streamed tall answer whose lines wrap (their heights
    // estimated first): each page shown takes the height its layout finds,
    // and the next one begins where it ends, no gap between them.
    void pagesTakeTheirLaidOutHeight()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        QString text;
        for (int i = 0; i < 60'000; ++i)
            text += u"Line "_qs + QString::number(i) + u" "_qs + QString(u"word wide "_qs).repeated((i * 7) % 23) + u"\n"_qs;
        streamFollowingItsEnd(shown, text);
        auto *view = shown.list->findChild<MessageTextView *>();
        QVERIFY(view);
        QVERIFY(view->isWindowed());
        QWidget *viewport = shown.area.viewport();
        QScrollBar *bar = shown.bar();
        bar->setValue(0);
        settle();
        int pageEndsSeen = 0;
        for (int round = 0; round < 200 && bar->value() < bar->maximum(); ++round) {
            QLayout *stack = view->layout();
            for (int k = 0; k + 1 < stack->count(); ++k) {
                auto *page = qobject_cast<MarkdownTextView *>(stack->itemAt(k)->widget());
                QWidget *next = stack->itemAt(k + 1)->widget();
                if (!page || next->isHidden())
                    continue;
                const int bottom = page->mapTo(viewport, QPoint(0, page->height())).y();
                if (bottom <= 0 || bottom > viewport->height())
                    continue;
                ++pageEndsSeen;
                QCOMPARE(page->height(), static_cast<int>(std::ceil(page->document()->size().height())));
                QCOMPARE(page->minimumHeight(), page->height());
                QCOMPARE(page->maximumHeight(), page->height());
                QCOMPARE(next->y(), page->y() + page->height());
            }
            // On to the next page's end below the view, brought to its middle.
            int step = 2500;
            for (MarkdownTextView *page : view->markdownPages()) {
                const int bottom = page->mapTo(viewport, QPoint(0, page->height())).y();
                if (bottom > viewport->height()) {
                    step = std::clamp(bottom - viewport->height() / 2, 1, 2500);
                    break;
                }
            }
            bar->setValue(bar->value() + step);
            settle();
        }
        QVERIFY(pageEndsSeen > 0);
    }

    // An answer streamed until it is too tall keeps showing its end while
    // it streams, and its pages far above the view hold no view.
    void streamedTallAnswerKeepsItsEnd()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        const QString text = numberedLines(120'000, u"\n"_qs);
        streamFollowingItsEnd(shown, text);
        auto *view = shown.list->findChild<MessageTextView *>();
        QVERIFY(view);
        QVERIFY(view->isWindowed());
        QVERIFY(static_cast<int>(view->markdownPages().size()) < view->pageCount());
        QVERIFY(view->markdownPages().back()->shownText().endsWith(u"Line 119999"_qs));
        const QList<MarkdownTextView *> inView = pagesInView(*view, shown.area.viewport());
        QVERIFY(!inView.isEmpty());
        QCOMPARE(inView.back(), view->markdownPages().back());
    }
};

} // namespace tall_answer_test

TANDRO_TEST_GUI_MAIN(tall_answer_test::TallAnswerTest)
#include "tst_tall_answer.moc"
