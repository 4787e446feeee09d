// Selecting across a long answer's pages: drags, Shift+click and Ctrl+A that span pages, and copying them whole.
#include "ui/chat/ChatMessageText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <functional>
#include <utility>

namespace tandro::ui {

void MessageTextView::watchPage(MarkdownTextView *view)
{
    // Named for what it holds; its text is its content.
    view->setAccessibleName(QStringLiteral("Answer"));
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->setSelectionSource([this] { return selectionAcrossData(); });
}

size_t MessageTextView::pageIndex(const MarkdownTextView *view) const
{
    for (size_t i = 0; i < m_pageList.size(); ++i)
        if (m_pageList[i].view == view)
            return i;
    return m_pageList.size();
}

bool MessageTextView::pageKeyEvent(MarkdownTextView *page, QKeyEvent *key)
{
    if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_End || key->key() == Qt::Key_Home)) {
        endSelectionAcross(nullptr);
        if (key->key() == Qt::Key_End)
            showEnd();
        else
            showStart();
        return true;
    }
    if (key->matches(QKeySequence::SelectAll) && pageCount() > 1) {
        m_selectionAnchor = SelectionEnd{0, 0};
        m_anchored = true;
        selectAcross(SelectionEnd{m_pageList.size() - 1, kPageEnd});
        offerSelection();
        return true;
    }
    if (m_spanning && key->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setMimeData(selectionAcrossData());
        return true;
    }
    // Moving the page's cursor by key leaves the selection to that page.
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (m_spanning)
            endSelectionAcross(page);
        break;
    default:
        break;
    }
    return false;
}

bool MessageTextView::pageMouseEvent(MarkdownTextView *page, QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (event->button() != Qt::LeftButton)
            return false;
        const SelectionEnd here{pageIndex(page), page->shownOffset(page->cursorForPosition(point).position())};
        m_dragPage = page;
        if (event->modifiers().testFlag(Qt::ShiftModifier) && m_anchored &&
            (m_spanning || m_selectionAnchor.page != here.page)) {
            // Shift+click extends the selection from its anchor, across
            // pages; a drag from there goes on extending it.
            m_dragAcross = true;
            page->setFocus(Qt::MouseFocusReason);
            selectAcross(here);
            return true;
        }
        m_dragAcross = false;
        m_selectionAnchor = m_selectionFocus = here;
        m_anchored = true;
        endSelectionAcross(page);
        return false;
    }
    case QEvent::MouseMove:
        if (!event->buttons().testFlag(Qt::LeftButton) || !m_dragPage)
            return false;
        // Within the page it began in, a drag is the page's own.
        if (!m_dragAcross && page == m_dragPage && page->viewport()->rect().contains(point))
            return false;
        m_dragAcross = true;
        selectAcross(selectionEndAt(event->globalPosition().toPoint()));
        return true;
    case QEvent::MouseButtonRelease:
        if (event->button() != Qt::LeftButton || !m_dragPage)
            return false;
        m_dragPage = nullptr;
        if (!m_dragAcross)
            return false;
        m_dragAcross = false;
        offerSelection();
        return true;
    default:
        return false;
    }
}

MessageTextView::SelectionEnd MessageTextView::selectionEndAt(const QPoint &global) const
{
    // Above a page (in a box standing for pages without a view, or above
    // the answer): that page's start; below the last: its end.
    const int y = mapFromGlobal(global).y();
    for (MarkdownTextView *view : m_pages) {
        if (y < view->y())
            return {pageIndex(view), 0};
        if (y < view->y() + view->height()) {
            const QPoint at = view->viewport()->mapFromGlobal(global);
            return {pageIndex(view), view->shownOffset(view->cursorForPosition(at).position())};
        }
    }
    return {pageIndex(m_pages.back()), kPageEnd};
}

void MessageTextView::selectAcross(SelectionEnd focus)
{
    m_selectionFocus = focus;
    m_spanning = true;
    for (size_t i = 0; i < m_pageList.size(); ++i)
        if (m_pageList[i].view)
            showSelectionIn(i);
}

void MessageTextView::endSelectionAcross(MarkdownTextView *except)
{
    m_spanning = false;
    for (MarkdownTextView *view : m_pages) {
        if (view == except || !view->textCursor().hasSelection())
            continue;
        QTextCursor cursor = view->textCursor();
        cursor.clearSelection();
        view->setTextCursor(cursor);
    }
}

void MessageTextView::showSelectionIn(size_t page)
{
    MarkdownTextView *view = m_pageList[page].view;
    const auto [low, high] = std::minmax(m_selectionAnchor, m_selectionFocus);
    QTextCursor cursor = view->textCursor();
    if (page < low.page || page > high.page) {
        cursor.clearSelection();
    } else {
        const int last = view->document()->characterCount() - 1;
        const auto position = [&](int offset) {
            return offset == kPageEnd ? last : std::clamp(view->documentPosition(offset), 0, last);
        };
        const int from = page == low.page ? position(low.offset) : 0;
        const int to = page == high.page ? position(high.offset) : last;
        // The cursor stands where the selection's focus is.
        const bool forward = !(m_selectionFocus < m_selectionAnchor);
        cursor.setPosition(forward ? from : to);
        cursor.setPosition(forward ? to : from, QTextCursor::KeepAnchor);
    }
    view->setTextCursor(cursor);
}

void MessageTextView::offerSelection() const
{
    // The platform's selection (X11's primary), as a page offers its own.
    if (QClipboard *clipboard = QGuiApplication::clipboard(); clipboard->supportsSelection())
        clipboard->setMimeData(selectionAcrossData(), QClipboard::Selection);
}

namespace {

// A selection's text, made when it is first read: a selection of a whole
// long answer is offered to the platform's selection at once, and most
// such offers are never pasted.
class SelectionData final : public QMimeData {
public:
    explicit SelectionData(std::function<QString()> make) : m_make(std::move(make)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &type) const override { return type == u"text/plain"; }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override
    {
        if (!type.startsWith(u"text/plain"))
            return {};
        if (m_make)
            m_text = std::exchange(m_make, nullptr)();
        return m_text;
    }

private:
    mutable std::function<QString()> m_make;
    mutable QString m_text;
};

} // namespace

QMimeData *MessageTextView::selectionAcrossData() const
{
    if (!m_spanning)
        return nullptr;
    const auto [low, high] = std::minmax(m_selectionAnchor, m_selectionFocus);
    // The pages with a view give what they copy now; the others are read
    // from the text (held, not copied) when the data is.
    struct Piece {
        QString copied;
        qsizetype start = -1;
        qsizetype end = -1;
        int from = 0;
        int to = kPageEnd;
        // The line breaks between this page and the next.
        QString after;
    };
    std::vector<Piece> pieces;
    for (size_t i = low.page; i <= high.page && i < m_pageList.size(); ++i) {
        Piece piece;
        piece.from = i == low.page ? low.offset : 0;
        piece.to = i == high.page ? high.offset : kPageEnd;
        if (const MarkdownTextView *view = m_pageList[i].view) {
            piece.copied = view->copiedText(piece.from, piece.to);
        } else {
            piece.start = m_pageList[i].start;
            piece.end = pageEnd(i);
        }
        if (i < high.page && i + 1 < m_pageList.size())
            piece.after = m_text.sliced(pageEnd(i), m_pageList[i + 1].start - pageEnd(i));
        pieces.push_back(std::move(piece));
    }
    return new SelectionData([text = m_text, pieces = std::move(pieces)] {
        QString joined;
        for (const Piece &piece : pieces) {
            if (piece.start < 0) {
                joined += piece.copied;
            } else {
                const QString page = copiedPageText(text.sliced(piece.start, piece.end - piece.start));
                const qsizetype from = std::min<qsizetype>(piece.from, page.size());
                joined += piece.to == kPageEnd ? QStringView(page).sliced(from)
                                               : QStringView(page).sliced(from, std::clamp<qsizetype>(piece.to, from, page.size()) - from);
            }
            joined += piece.after;
        }
        return joined;
    });
}

QString MessageTextView::copiedPageText(const QString &source)
{
    // The rendering's text, as the document holds it and gives it back:
    // each line break (a carriage return with the line feed after it
    // counting once) read as a line feed, a no-break space as a space.
    QString text;
    try {
        text = rendersAsItself(source) ? source : renderInlineMarkdown(source).text;
    } catch (const MarkdownError &) {
        text = source; // shown as plain text
    }
    if (text.contains(u'\r'))
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &unit : text) {
        switch (unit.unicode()) {
        case u'\r':
        case QChar::LineSeparator:
        case QChar::ParagraphSeparator:
        case 0xfdd0:
        case 0xfdd1:
            unit = u'\n';
            break;
        case QChar::Nbsp:
            unit = u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace tandro::ui
