// The pages of a long answer's text: where each starts, which of them have
// a view, and the window of views that follows the scrolling when the whole
// answer is taller than a widget can be.
#include "ui/chat/ChatMessageText.h"

#include "apply/MarkdownCache.h"
#include "base/GrowingText.h"
#include "base/Text.h"
#include "ui/common/Toolkit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace tandro::ui {

void MessageTextView::setMarkdown(bool extends)
{
    if (!extends) {
        // A text given whole is cut into pages at once. The last page's view
        // is kept (it always has one) and shows the new text's last page.
        MarkdownTextView *kept = m_pageList.back().view;
        m_pageList.back().view = nullptr;
        m_spanning = m_anchored = false;
        m_dragPage = nullptr;
        for (size_t i = 0; i < m_pageList.size(); ++i)
            dropPage(i);
        m_anchorPage = nullptr;
        const std::vector<qsizetype> starts = pageStarts(m_text);
        m_pageList.assign(starts.size(), Page{});
        for (size_t i = 0; i < starts.size(); ++i)
            m_pageList[i].start = starts[i];
        m_pageList.back().view = kept;
        m_windowed = false;
        if (starts.size() == 1) {
            kept->setMarkdown(m_text);
            arrangePages();
            return;
        }
        kept->setMarkdown(pageSource(pageCount() - 1));
        qint64 total = 0;
        for (size_t i = 0; i + 1 < m_pageList.size(); ++i) {
            const qsizetype end = m_pageList[i + 1].start;
            m_pageList[i].height = estimatedHeight(m_pageList[i].start, end);
            total += m_pageList[i].height;
        }
        m_windowed = total > kWindowedHeight;
        // A tall answer opens at its end, as the chat does; the window moves
        // to where the view is once it is placed.
        m_windowLast = m_pageList.size() - 1;
        m_windowFirst = m_windowed ? m_windowLast - 1 : 0;
        for (size_t i = m_windowFirst; i < m_windowLast; ++i)
            makePage(i);
        arrangePages();
        schedulePlacement();
        return;
    }
    Page &last = m_pageList.back();
    MarkdownTextView *page = last.view;
    const qsizetype start = last.start;
    // A page takes at most a turn's worth of new text at once: an answer
    // that comes faster than it can be shown is shown over the turns that
    // follow, so no turn holds the window for long, and each page is still
    // closed near its length.
    qsizetype fed = std::min(m_text.size(), start + page->markdown().size() + kFedPerTurn);
    if (fed < m_text.size() && m_text.at(fed - 1).isHighSurrogate())
        --fed;
    if (fed < m_text.size())
        scheduleFeed();
    // The first page is given the text itself, which it then shares.
    page->setMarkdown(start == 0 && fed == m_text.size() ? m_text : sharedStretch(m_text, start, fed - start), true);
    // A line longer than a page is cut where it was last split, once a
    // quarter of a page past the page's length has come without a line
    // break.
    const bool insideLine = page->stableLength() < kPageLength && page->splitLength() > kPageLength + kPageLength / 4;
    if (page->stableLength() < kPageLength && !insideLine)
        return;
    // A full page keeps its lines and takes no more: the next page goes on
    // from there, so a growing answer never lays out or copies one ever
    // longer document.
    const qsizetype next = start + (insideLine ? page->splitLength() : page->stableLength());
    page->closeAtStableEnd(insideLine);
    const size_t closed = m_pageList.size() - 1;
    auto *nextPage = new MarkdownTextView(this);
    watchPage(nextPage);
    if (isVisible())
        nextPage->show(); // before it joins the layout, which then lays out once
    m_pageList.push_back(Page{next, nextPage, 0});
    if (m_windowed && m_windowLast == closed)
        m_windowLast = closed + 1;
    else if (m_windowed)
        dropPage(closed); // out of the window the view is in
    nextPage->setMarkdown(sharedStretch(m_text, next, fed - next), true);
    if (!m_windowed) {
        qint64 total = 0;
        for (const Page &each : m_pageList)
            total += each.view ? each.view->height() : each.height;
        if (total > kWindowedHeight) {
            m_windowed = true;
            m_windowFirst = 0;
            m_windowLast = m_pageList.size() - 1;
        }
    }
    arrangePages();
    schedulePlacement();
}

void MessageTextView::scheduleFeed()
{
    if (m_feedPending)
        return;
    m_feedPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_feedPending = false;
            const Page &last = m_pageList.back();
            if (!m_bubbleText && last.view && last.start + last.view->markdown().size() < m_text.size())
                setMarkdown(true);
        },
        Qt::QueuedConnection);
}

std::vector<qsizetype> MessageTextView::pageStarts(const QString &text)
{
    // A page ends at a paragraph break within a page's length past its
    // length, or else at a line break there. A line longer than that is cut
    // too: after its first space there, or, with none, at the page's length
    // moved back to where no character, surrogate pair or emoji is split.
    std::vector<qsizetype> starts{0};
    const QStringView all(text);
    qsizetype start = 0;
    while (text.size() - start > kPageLength + kPageLength / 2) {
        const qsizetype from = start + kPageLength;
        const QStringView reach = all.sliced(from, std::min(text.size(), from + kPageLength) - from);
        qsizetype cut = reach.indexOf(u"\n\n");
        if (cut < 0)
            cut = reach.indexOf(u'\n');
        if (cut >= 0) {
            cut += from + 1;
            while (cut < text.size() && text[cut] == u'\n')
                ++cut;
        } else if (const qsizetype space = reach.indexOf(u' '); space >= 0) {
            cut = from + space + 1;
        } else {
            cut = from;
            for (int back = 0; back < 64 && text::splitsCluster(all, cut); ++back)
                --cut;
            if (text::splitsCluster(all, cut))
                cut = text[from].isLowSurrogate() ? from - 1 : from;
        }
        if (cut >= text.size())
            break;
        starts.push_back(cut);
        start = cut;
    }
    return starts;
}

QString MessageTextView::pageSource(int page) const
{
    const auto index = static_cast<size_t>(page);
    const qsizetype start = m_pageList[index].start;
    if (index + 1 == m_pageList.size())
        return start == 0 ? m_text : m_text.sliced(start);
    return m_text.sliced(start, pageEnd(index) - start);
}

qsizetype MessageTextView::pageEnd(size_t page) const
{
    if (page + 1 == m_pageList.size())
        return m_text.size();
    // A page before the last ends at the break the next one begins after.
    const qsizetype start = m_pageList[page].start;
    qsizetype end = m_pageList[page + 1].start;
    while (end > start && m_text[end - 1] == u'\n')
        --end;
    return end;
}

int MessageTextView::estimatedHeight(qsizetype from, qsizetype to) const
{
    // Lines of text at the page's width, each wrapped at the average
    // character's width.
    const MarkdownTextView *page = m_pageList.back().view;
    const QFontMetrics metrics = page ? page->fontMetrics() : fontMetrics();
    const int width = page && page->width() > 100 ? page->width() : kMessagePartMaxWidth;
    const qsizetype perLine = std::max<qsizetype>(8, width / std::max(1, metrics.averageCharWidth()));
    qint64 lines = 0;
    const QStringView text(m_text);
    for (qsizetype at = from; at < to;) {
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0 || end > to)
            end = to;
        lines += 1 + (end - at) / perLine;
        at = end + 1;
    }
    return static_cast<int>(std::min<qint64>(lines * metrics.lineSpacing(), QWIDGETSIZE_MAX));
}

MarkdownTextView *MessageTextView::makePage(size_t page)
{
    Page &made = m_pageList[page];
    if (made.view)
        return made.view;
    auto *view = new MarkdownTextView(this);
    watchPage(view);
    if (width() > 0)
        view->resize(width(), view->height());
    if (isVisible())
        view->show();
    made.view = view;
    view->setMarkdown(pageSource(static_cast<int>(page)));
    if (m_spanning)
        showSelectionIn(page);
    return view;
}

void MessageTextView::dropPage(size_t page)
{
    Page &dropped = m_pageList[page];
    if (!dropped.view)
        return;
    if (dropped.view == m_anchorPage)
        m_anchorPage = nullptr;
    dropped.height = dropped.view->height();
    // Not deleted at once: the page may be the one whose key event asked
    // for the move.
    dropped.view->hide();
    dropped.view->setParent(nullptr);
    dropped.view->deleteLater();
    dropped.view = nullptr;
}

void MessageTextView::arrangePages()
{
    m_pages.clear();
    qint64 above = 0;
    qint64 below = 0;
    const size_t final = m_pageList.size() - 1;
    for (size_t i = 0; i < m_pageList.size(); ++i) {
        const Page &page = m_pageList[i];
        if (page.view)
            m_pages.push_back(page.view);
        else if (i < m_windowFirst)
            above += page.height;
        else if (i < final)
            below += page.height;
    }
    m_markdown = m_pages.front();
    // Past the bound, a box is shorter than the pages it stands for: a view
    // that comes into it is placed by its share of the box.
    m_above->setFixedHeight(static_cast<int>(std::min<qint64>(above, kFarHeight)));
    m_below->setFixedHeight(static_cast<int>(std::min<qint64>(below, kFarHeight)));
    m_above->setVisible(m_windowed && above > 0);
    m_below->setVisible(m_windowed && below > 0);
    std::vector<QWidget *> order{m_above};
    for (MarkdownTextView *view : m_pages) {
        if (view == m_pageList[final].view && m_windowed && m_windowLast != final)
            order.push_back(m_below);
        order.push_back(view);
    }
    if (!m_windowed || m_windowLast == final)
        order.push_back(m_below);
    // The stack is laid out again only when its order changes.
    auto *stack = static_cast<QVBoxLayout *>(layout());
    bool same = stack->count() == static_cast<int>(order.size());
    for (int i = 0; same && i < stack->count(); ++i)
        same = stack->itemAt(i)->widget() == order[static_cast<size_t>(i)];
    if (same)
        return;
    while (QLayoutItem *item = stack->takeAt(0))
        delete item;
    for (QWidget *widget : order)
        stack->addWidget(widget);
}

QScrollArea *MessageTextView::scrollArea() const
{
    for (QWidget *above = parentWidget(); above; above = above->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(above))
            return area;
    return nullptr;
}

void MessageTextView::schedulePlacement()
{
    if (!m_windowed || m_placementPending)
        return;
    QScrollArea *area = scrollArea();
    if (!area)
        return;
    if (!m_watchingScroll) {
        m_watchingScroll = true;
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            // The user's scroll leaves the page the view was kept on.
            if (!m_keepingAnchor)
                m_anchorPage = nullptr;
            schedulePlacement();
        });
    }
    m_placementPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_placementPending = false;
            placeWindow();
        },
        Qt::QueuedConnection);
}

void MessageTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    schedulePlacement();
}

void MessageTextView::placeWindow(Target target)
{
    QScrollArea *area = scrollArea();
    if (!m_windowed || !area || !isVisible())
        return;
    QWidget *viewport = area->viewport();
    const int screen = std::max(viewport->height(), 1);
    const size_t final = m_pageList.size() - 1;
    const auto heightOf = [this](size_t i) {
        const Page &page = m_pageList[i];
        return page.view ? page.view->height() : page.height;
    };
    // The page at the top of the view, and how far into it the view is.
    size_t page = 0;
    qint64 offset = 0;
    // A box stands for its pages by share: the page at that share of them.
    const auto pageInBox = [&](QWidget *box, size_t from, size_t to, int y) {
        qint64 total = 0;
        for (size_t i = from; i < to; ++i)
            total += heightOf(i);
        qint64 at = box->height() > 0 ? static_cast<qint64>(std::clamp(y - box->y(), 0, box->height())) * total / box->height() : 0;
        page = from;
        while (page + 1 < to && at >= heightOf(page)) {
            at -= heightOf(page);
            ++page;
        }
        offset = at;
    };
    if (target == Target::view) {
        const int top = -mapTo(viewport, QPoint(0, 0)).y();
        const int y = std::max(top, 0);
        if (m_above->isVisible() && y < m_above->y() + m_above->height()) {
            pageInBox(m_above, 0, m_windowFirst, y);
        } else if (m_below->isVisible() && y >= m_below->y() && y < m_below->y() + m_below->height()) {
            pageInBox(m_below, m_windowLast + 1, final, y);
        } else {
            page = final;
            for (size_t i = m_windowFirst; i <= m_windowLast; ++i) {
                if (MarkdownTextView *view = m_pageList[i].view; view && y < view->y() + view->height()) {
                    page = i;
                    break;
                }
            }
            offset = y - m_pageList[page].view->y();
        }
        offset += std::min(top, 0);
    } else if (target == Target::end) {
        page = final;
        offset = std::max(0, heightOf(final) - screen);
    }
    // The page before the view's, and those the view and two screens below
    // it reach.
    const size_t first = page > 0 ? page - 1 : 0;
    size_t last = page;
    for (qint64 covered = heightOf(page) - std::max<qint64>(offset, 0); covered < 2 * screen && last < final;)
        covered += heightOf(++last);
    if (last + 1 == final)
        last = final;
    if (first == m_windowFirst && last == m_windowLast && target == Target::view)
        return;
    m_windowFirst = first;
    m_windowLast = last;
    QWidget *focus = QApplication::focusWidget();
    for (size_t i = 0; i < final; ++i) {
        if (i < first || i > last) {
            // A page holding the focus keeps it until it leaves: the focus
            // goes to the answer's last page instead of nowhere.
            if (focus && focus == m_pageList[i].view)
                m_pageList[final].view->setFocus();
            dropPage(i);
        }
    }
    for (size_t i = first; i <= last; ++i)
        makePage(i);
    m_anchorPage = m_pageList[page].view;
    m_anchorTop = static_cast<int>(offset);
    arrangePages();
    // The pages take their places on the next layout pass; the view is put
    // back on its page then (eventFilter), and at once when laid out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    keepAnchor(m_anchorPage);
}

void MessageTextView::keepAnchor(MarkdownTextView *page)
{
    m_anchorPage = page;
    QScrollArea *area = scrollArea();
    if (!page || !area || !area->widget() || !area->widget()->isAncestorOf(page))
        return;
    const int shown = page->mapTo(area->viewport(), QPoint(0, 0)).y();
    if (shown == -m_anchorTop)
        return;
    QScrollBar *bar = area->verticalScrollBar();
    m_keepingAnchor = true;
    bar->setValue(bar->value() + shown + m_anchorTop);
    m_keepingAnchor = false;
}

void MessageTextView::showEnd() { showEdge(Target::end); }

void MessageTextView::showStart() { showEdge(Target::start); }

void MessageTextView::showEdge(Target edge)
{
    placeWindow(edge);
    const bool end = edge == Target::end;
    MarkdownTextView *page = end ? m_pages.back() : m_pages.front();
    QTextCursor cursor = page->textCursor();
    cursor.movePosition(end ? QTextCursor::End : QTextCursor::Start);
    page->setTextCursor(cursor);
    page->setFocus();
    m_anchorPage = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scrollToEdge(end, 64);
}

void MessageTextView::scrollToEdge(bool end, int turns)
{
    QScrollArea *area = scrollArea();
    if (!area || m_pages.empty())
        return;
    // The list takes the height the answer has now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area, &request);
    MarkdownTextView *page = end ? m_pages.back() : m_pages.front();
    const int y = page->mapTo(area->viewport(), QPoint(0, end ? page->height() : 0)).y();
    QScrollBar *bar = area->verticalScrollBar();
    m_anchorPage = nullptr;
    bar->setValue(bar->value() + y - (end ? area->viewport()->height() : 0));
    // The pages take their places over the next layout passes, and a page
    // given whole opens a piece a turn: the view follows its end until then.
    const bool opening = std::any_of(m_pages.begin(), m_pages.end(), [](const MarkdownTextView *each) { return each->isOpening(); });
    if (turns > 0 && (opening || turns > 56))
        QMetaObject::invokeMethod(this, [this, end, turns] { scrollToEdge(end, turns - 1); }, Qt::QueuedConnection);
}

bool MessageTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move && watched == m_anchorPage && m_anchorPage)
        keepAnchor(m_anchorPage);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (auto *page = qobject_cast<MarkdownTextView *>(watched->parent());
            page && watched == page->viewport() && pageIndex(page) < m_pageList.size())
            return pageMouseEvent(page, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::KeyPress:
        if (auto *page = qobject_cast<MarkdownTextView *>(watched); page && pageIndex(page) < m_pageList.size())
            return pageKeyEvent(page, static_cast<QKeyEvent *>(event));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tandro::ui
