// How the prose view holds a long paragraph cut at line wraps, cuts it again and reads it as one.
#include "ui/chat/EmojiObjects.h"
#include "ui/chat/MarkdownDocumentLayout.h"
#include "ui/chat/MarkdownLineSplit.h"
#include "ui/chat/MarkdownTextView.h"
#include "base/Text.h"

#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <limits>

// How a MarkdownTextView holds a long paragraph in pieces: where they are
// cut, cut again and read as one.
namespace tandro::ui {

using namespace markdown_text;

namespace {

// On a block that goes on a line: the cut before it lies where the line
// breaks at the width and font of this turn of fitting (m_fitTurn); 0 (or
// an older turn) when it was cut without laying the line out.
constexpr int kFittedAt = QTextFormat::UserProperty + 2;

} // namespace

QString MarkdownTextView::withoutCuts(QString text, int from) const
{
    if (!m_hasCuts)
        return text;
    // The cuts of a paragraph's pieces read as nothing: the text of each
    // following piece goes on the line.
    const int end = from + static_cast<int>(text.size());
    QString joined;
    joined.reserve(text.size());
    int copied = from;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= end;
         block = block.next()) {
        const int cut = block.position() - 1;
        if (cut < from || cut >= end || !continuesLine(block))
            continue;
        joined.append(QStringView(text).sliced(copied - from, cut - copied));
        copied = cut + 1;
    }
    joined.append(QStringView(text).sliced(copied - from));
    return joined;
}

QString MarkdownTextView::htmlWithoutCuts(const QTextCursor &selection) const
{
    // The selection in a document of its own, its cuts joined there.
    QTextDocument copy;
    QTextCursor cursor(&copy);
    cursor.insertFragment(selection.selection());
    const int from = selection.selectionStart();
    QList<int> cuts;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= selection.selectionEnd();
         block = block.next()) {
        if (block.position() - 1 >= from && continuesLine(block))
            cuts.append(block.position() - 1 - from);
    }
    for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
        cursor.setPosition(*cut);
        const QTextBlockFormat format = cursor.blockFormat();
        cursor.deleteChar();
        cursor.setBlockFormat(format);
    }
    return QTextDocumentFragment(&copy).toHtml();
}

QString MarkdownTextView::copiedText(int from, int to) const
{
    const int last = document()->characterCount() - 1;
    const int start = std::clamp(documentPosition(from), 0, last);
    const int end = std::clamp(to >= shownOffset(last) ? last : documentPosition(to), start, last);
    if (end <= start)
        return {};
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return withFoldedMarks(withoutCuts(cursor.selection().toPlainText(), start), start, end);
}

int MarkdownTextView::cutOffset(int position) const
{
    // Less the cuts before it.
    int cuts = 0;
    if (m_hasCuts) {
        for (QTextBlock block = document()->begin(); block.isValid() && block.position() <= position; block = block.next())
            cuts += continuesLine(block) ? 1 : 0;
    }
    return position - cuts;
}

int MarkdownTextView::shownOffset(int position) const
{
    if (!m_hasEmoji)
        return cutOffset(position);
    // An emoji object reads as its emoji's characters.
    qsizetype more = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && block.position() < position; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() >= position)
                break;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() != kEmojiObject)
                continue;
            const int objects = std::min(fragment.position() + fragment.length(), position) - fragment.position();
            more += objects * (format.stringProperty(kEmojiText).size() - 1);
        }
    }
    return cutOffset(position) + static_cast<int>(more);
}

int MarkdownTextView::documentPosition(int offset) const
{
    offset = std::max(offset, 0);
    const int last = document()->characterCount() - 1;
    if (m_hasEmoji) {
        // The first position that reads at or past the offset.
        int low = 0;
        int high = last;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (shownOffset(middle) < offset)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
    return cutPosition(offset);
}

int MarkdownTextView::cutPosition(int offset) const
{
    offset = std::max(offset, 0);
    int cuts = 0;
    if (m_hasCuts) {
        for (QTextBlock block = document()->begin().next(); block.isValid(); block = block.next()) {
            if (!continuesLine(block))
                continue;
            // The cut lies before the block: an offset from there on is past it.
            if (block.position() - 1 - cuts > offset)
                break;
            ++cuts;
        }
    }
    return std::min(offset + cuts, document()->characterCount() - 1);
}

bool MarkdownTextView::cutBlock(const QTextBlock &block, int before, bool fit)
{
    const auto insideLink = [this](int position) {
        QTextCursor around(document());
        around.setPosition(position);
        const QTextCharFormat previous = around.charFormat();
        around.setPosition(position + 1);
        const QTextCharFormat next = around.charFormat();
        return previous.isAnchor() && next.isAnchor() && previous.anchorHref() == next.anchorHref();
    };
    // Where the block's lines start at the document's width, laid out here
    // as the document lays it out: the document itself lays out only once
    // the edit ends, and may not have got to this block yet.
    QList<int> lineStarts;
    if (const qreal width = document()->textWidth(); fit && width > 0) {
        QTextLayout *layout = block.layout();
        QTextOption option = document()->defaultTextOption();
        option.setTextDirection(block.textDirection());
        layout->setTextOption(option);
        // Lines are shaped as they are made: none past the first that
        // starts at `before` is needed.
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            lineStarts.append(block.position() + line.textStart());
            if (lineStarts.last() >= before)
                break;
        }
        layout->endLayout();
        m_fitWidth = width;
    }
    // One edit: a cursor placed outside of one works out its x on the
    // block's lines, and lays out a block that has none (a piece far from
    // the view, shaped whole only for that).
    QTextCursor edit(document());
    edit.beginEditBlock();
    const auto endEdit = qScopeGuard([&edit] { edit.endEditBlock(); });
    int at = -1;
    if (lineStarts.isEmpty()) {
        // Not fitted (no width yet, or a long text far from the view): cut
        // where the text has come to; the pieces near the view are cut
        // again where their lines break before they are laid out.
        for (at = before - 1; at > block.position(); --at) {
            if (!document()->characterAt(at).isLowSurrogate() && !insideLink(at))
                break;
        }
        if (at <= block.position())
            return false;
    } else {
        // The last line that starts before `before`, and not inside a link:
        // one link in two pieces would read as two.
        for (qsizetype line = lineStarts.size() - 1; line > 0; --line) {
            if (lineStarts[line] < before && !insideLink(lineStarts[line])) {
                at = lineStarts[line];
                break;
            }
        }
        if (at < 0) {
            // Its lines were made here, in part: the document lays it out
            // again itself.
            document()->markContentsDirty(block.position(), block.length());
            return false;
        }
    }
    QTextBlockFormat format = block.blockFormat();
    format.setProperty(kContinuesLine, true);
    format.setProperty(kFittedAt, lineStarts.isEmpty() ? 0 : m_fitTurn);
    format.setLayoutDirection(block.textDirection());
    QTextCursor cursor(document());
    cursor.setPosition(at);
    cursor.insertBlock(format, cursor.charFormat());
    movedAt(at, 1);
    m_hasCuts = true;
    return true;
}

void MarkdownTextView::movedAt(int position, int delta)
{
    if (position < m_stableDocEnd)
        m_stableDocEnd += delta;
    if (position < m_breakDocEnd)
        m_breakDocEnd += delta;
}

bool MarkdownTextView::fitCutsWithin(qreal top, qreal bottom)
{
    if (!m_hasCuts)
        return false;
    // Each piece that meets the range and goes on in the next is joined to
    // it and cut again where its lines break: the next piece then starts a
    // line as it would in the whole paragraph, and the one after it is cut
    // again in turn. One edit: the document lays the pieces out once.
    // Without the lazy layout (a short text) all of them.
    const MarkdownDocumentLayout *layout = pieceLayout();
    bool cut = false;
    QTextCursor edit(document());
    edit.beginEditBlock();
    int index = layout ? layout->blockIndexAt(top) : 0;
    QTextBlock block = document()->findBlockByNumber(index);
    while (block.isValid() && (!layout || layout->blockTop(index) < bottom)) {
        const QTextBlock next = block.next();
        if (!next.isValid() || !continuesLine(next) || next.blockFormat().intProperty(kFittedAt) == m_fitTurn) {
            block = next;
            ++index;
            continue;
        }
        const int at = next.position() - 1;
        const QTextBlockFormat format = block.blockFormat();
        QTextCursor cursor(document());
        cursor.setPosition(at);
        cursor.deleteChar();
        cursor.setBlockFormat(format);
        movedAt(at, -1);
        const QTextBlock joined = cursor.block();
        cut = true;
        // The piece after the new cut (or after the joined one, when its
        // first line reaches past the old cut) starts elsewhere: its own
        // end is fitted again in turn.
        const bool cutAgain = cutBlock(joined, at + 1, true);
        const QTextBlock after = cutAgain ? joined.next().next() : joined.next();
        if (after.isValid() && continuesLine(after) && after.blockFormat().intProperty(kFittedAt) != 0) {
            QTextBlockFormat unfitted = after.blockFormat();
            unfitted.setProperty(kFittedAt, 0);
            QTextCursor(after).setBlockFormat(unfitted);
        }
        if (cutAgain) {
            block = joined.next();
            ++index;
        } else {
            block = joined;
        }
    }
    edit.endEditBlock();
    return cut;
}

QScrollArea *MarkdownTextView::scrollArea() const
{
    for (QWidget *above = parentWidget(); above; above = above->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(above))
            return area;
    }
    return nullptr;
}

void MarkdownTextView::layOutNearView()
{
    // Scrolled or moved near the view, a view waiting to open goes on.
    if (m_waitingTurn && isNearView())
        wakeToOpen();
    // The height it finds resizes the view, and the scroll area may move
    // it (its end moved up): asked again meanwhile, it looks again after.
    if (m_layingOutNear) {
        m_nearAgain = true;
        return;
    }
    const QScopedValueRollback<bool> once(m_layingOutNear, true);
    for (int round = 0; round < 4; ++round) {
        m_nearAgain = false;
        layOutNearViewOnce();
        if (!m_nearAgain)
            break;
    }
}

void MarkdownTextView::layOutNearViewOnce()
{
    auto *layout = pieceLayout();
    if (!layout) {
        // A short text: the plain document layout lays it all out, its
        // blocks keeping their shaped glyphs (the chat draws them again on
        // every repaint).
        fitCutsWithin(0, std::numeric_limits<qreal>::max());
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            block.layout()->setCacheEnabled(true);
        return;
    }
    // A view in a scroll area lays out a screen above and below the part
    // shown; elsewhere, and a short text, all of it. A long text waits
    // until it is shown with its width (a chat's rows are made before
    // they are placed).
    qreal top = 0;
    qreal bottom = std::numeric_limits<qreal>::max();
    qreal steady = 0;
    if (layout->isLazy() && (!isVisible() || document()->textWidth() <= 0))
        return;
    QScrollArea *area = layout->isLazy() ? scrollArea() : nullptr;
    if (area) {
        if (!m_watchingScroll) {
            m_watchingScroll = true;
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOutNearView(); });
        }
        const int screen = std::max(area->viewport()->height(), 1);
        steady = viewport()->mapFrom(area->viewport(), QPoint(0, 0)).y();
        // While a long line is still opened in turns, a turn lays out only
        // the part shown: the text near it may yet move (a chat kept at its
        // end follows the text that comes), and the screens around it are
        // laid out once the line is whole.
        top = m_opening ? steady : steady - screen;
        bottom = steady + (m_opening ? 1 : 2) * screen;
    }
    // The line read at the top of the view keeps its place: noted before
    // the pieces around it are cut again (which moves document positions),
    // and found again by its place in the text shown.
    std::optional<MarkdownDocumentLayout::Line> held = area ? layout->lineAt(steady) : std::nullopt;
    const int heldOffset = held ? cutOffset(held->position) : 0;
    for (int pass = 0; pass < 8; ++pass) {
        const bool cut = fitCutsWithin(top, bottom);
        if (held && cut)
            held->position = cutPosition(heldOffset);
        layout->layOutWithin(top, bottom, steady, held);
        if (!cut)
            break;
    }
    // Blocks scrolled more than two screens past what is laid out let go of
    // their lines: a long answer holds the glyphs of the part near the view.
    if (area) {
        const qreal screen = std::max(area->viewport()->height(), 1);
        layout->releaseOutside(top - 2 * screen, bottom + 2 * screen);
    }
    refreshHeight();
}

void MarkdownTextView::paintEvent(QPaintEvent *event)
{
    // What comes into view unlaid (a scroll the view did not hear of) is
    // fitted and laid out before it is drawn.
    if (isLazy() && m_hasCuts) {
        const QRect rect = event->rect();
        if (fitCutsWithin(rect.top(), rect.bottom() + 1)) {
            pieceLayout()->layOutWithin(rect.top(), rect.bottom() + 1, rect.top());
            QMetaObject::invokeMethod(this, [this] { refreshHeight(); }, Qt::QueuedConnection);
        }
    }
    QTextBrowser::paintEvent(event);
}

bool MarkdownTextView::event(QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Move) && isLazy() &&
        !m_placementPending) {
        // The view's place settles with the chat's layout: looked at once
        // it has.
        m_placementPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_placementPending = false;
                layOutNearView();
            },
            Qt::QueuedConnection);
    }
    return QTextBrowser::event(event);
}

MarkdownDocumentLayout *MarkdownTextView::pieceLayout() const
{
    return qobject_cast<MarkdownDocumentLayout *>(document()->documentLayout());
}

bool MarkdownTextView::isLazy() const
{
    const MarkdownDocumentLayout *layout = pieceLayout();
    return layout && layout->isLazy();
}

void MarkdownTextView::layOutLazilyPast(qsizetype length)
{
    // A text that may grow long is laid out by the lazy layout from then on
    // (a short one keeps the plain layout, as every other document has).
    if (length <= MarkdownDocumentLayout::kLazyLength || pieceLayout())
        return;
    usePieceLayout();
}

void MarkdownTextView::usePieceLayout()
{
    document()->setDocumentLayout(new MarkdownDocumentLayout(document()));
    markdown_text::drawEmojiObjects(document());
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) { refreshHeight(); });
}

qsizetype MarkdownTextView::marksBeforeTail() const
{
    if (m_stableDocEnd <= 0)
        return 0;
    if (labelEndingAt(m_stableDocEnd))
        return text::kShownMarksPerCluster + 1;
    const int from = std::max(0, m_stableDocEnd - 2 * (text::kShownMarksPerCluster + 1));
    QString before;
    for (int position = from; position < m_stableDocEnd; ++position)
        before += document()->characterAt(position);
    return text::trailingMarks(before, text::kShownMarksPerCluster + 1);
}

std::optional<MarkdownTextView::EndingLabel> MarkdownTextView::labelEndingAt(int end) const
{
    if (end <= 0)
        return std::nullopt;
    const QTextBlock block = document()->findBlock(end - 1);
    std::optional<EndingLabel> label;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QVariant number = fragment.charFormat().property(kFoldedMarks);
        if (!number.isValid()) {
            label.reset();
        } else if (!label || label->number != number.toInt()) {
            label = EndingLabel{fragment.position(), number.toInt(), fragment.charFormat()};
        }
        if (fragment.position() + fragment.length() >= end) {
            if (fragment.position() + fragment.length() != end || !label ||
                static_cast<size_t>(label->number) >= m_hiddenMarks.size() ||
                m_hiddenMarks[static_cast<size_t>(label->number)].indent)
                return std::nullopt;
            return label;
        }
    }
    return std::nullopt;
}

QString MarkdownTextView::withFoldedMarks(QString text, int from, int to, bool marks) const
{
    if ((m_hiddenMarks.empty() || !marks) && !m_hasEmoji)
        return text;
    QString restored;
    qsizetype copied = 0;
    int lastNumber = -1;
    const int base = cutOffset(from);
    QTextBlock first = document()->findBlock(from);
    // The cuts up to the block walked, counted as it goes.
    int cuts = first.position() - cutOffset(first.position());
    for (QTextBlock block = first; block.isValid() && block.position() < to; block = block.next()) {
        if (block != first && continuesLine(block))
            ++cuts;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (end <= start)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const bool object = format.objectType() == kEmojiObject;
            const QVariant number = format.property(kFoldedMarks);
            if (!object && (!marks || !number.isValid() || static_cast<size_t>(number.toInt()) >= m_hiddenMarks.size())) {
                lastNumber = -1;
                continue;
            }
            const qsizetype at = start - cuts - base;
            const qsizetype length = end - start;
            if (at < copied || at + length > text.size())
                continue;
            if (object) {
                restored += QStringView(text).sliced(copied, at - copied);
                const QString emoji = format.stringProperty(kEmojiText);
                for (qsizetype n = 0; n < length; ++n)
                    restored += emoji;
                copied = at + length;
                lastNumber = -1;
                continue;
            }
            restored += QStringView(text).sliced(copied, at - copied);
            // A label cut in two between pieces stands for its marks once.
            if (number.toInt() != lastNumber)
            {
                const HiddenMarks &hidden = m_hiddenMarks[static_cast<size_t>(number.toInt())];
                appendHidden(restored, hidden.marks);
                appendHidden(restored, hidden.tailMarks);
            }
            lastNumber = number.toInt();
            copied = at + length;
        }
    }
    if (copied == 0 && restored.isEmpty())
        return text;
    restored += QStringView(text).sliced(copied);
    return restored;
}

MarkdownTextView::HiddenText MarkdownTextView::hiddenInSource(const MarkFold &fold, qsizetype sourceFrom,
                                                              qsizetype sourceTo, qsizetype &at) const
{
    // Any place in the source that holds the same characters will do: what
    // is copied is the same text.
    const QString text = fold.hiddenText();
    const QStringView source = QStringView(m_source).sliced(sourceFrom, sourceTo - sourceFrom);
    at = std::clamp(at, sourceFrom, sourceTo);
    qsizetype found = source.indexOf(text, at - sourceFrom);
    if (found < 0)
        found = source.indexOf(text);
    if (found < 0)
        return HiddenText{0, 0, text};
    at = sourceFrom + found + text.size();
    return HiddenText{sourceFrom + found, text.size(), QString()};
}

void MarkdownTextView::appendHidden(QString &out, const QList<HiddenText> &hidden) const
{
    for (const HiddenText &piece : hidden) {
        if (!piece.text.isNull())
            out += piece.text;
        else if (piece.from + piece.length <= m_source.size())
            out += QStringView(m_source).sliced(piece.from, piece.length);
    }
}

} // namespace tandro::ui
