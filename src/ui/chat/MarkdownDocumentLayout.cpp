// How the prose document lays out only the blocks near the view, estimating the rest by average advance.
#include "ui/chat/MarkdownDocumentLayout.h"
#include "ui/chat/EmojiObjects.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

// Lines of a document without a width are not wrapped.
constexpr qreal kUnwrapped = 1e7;

} // namespace

MarkdownDocumentLayout::MarkdownDocumentLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document)
{
    m_entries.resize(static_cast<size_t>(document->blockCount()));
}

bool MarkdownDocumentLayout::isLazy() const { return m_lazy || document()->characterCount() > kLazyLength; }

qreal MarkdownDocumentLayout::width() const
{
    const qreal width = document()->textWidth();
    return width > 0 ? width : kUnwrapped;
}

qreal MarkdownDocumentLayout::lineHeight() const
{
    return std::ceil(QFontMetricsF(document()->defaultFont()).lineSpacing());
}

qreal MarkdownDocumentLayout::estimatedHeight(int length) const
{
    // The characters a line holds at this width: as the blocks laid out at
    // it hold them, or from the font's average advance before any was.
    const double perLine = m_measuredLines > 0
        ? m_measuredChars / m_measuredLines
        : std::max(1.0, width() / std::max(1.0, QFontMetricsF(document()->defaultFont()).averageCharWidth()));
    const double lines = std::max(1.0, std::ceil(double(std::max(length - 1, 0)) / std::max(perLine, 1.0)));
    return lines * lineHeight();
}

void MarkdownDocumentLayout::documentChanged(int from, int removed, int added)
{
    const int count = document()->blockCount();
    const qreal textWidth = document()->textWidth();
    if (textWidth != m_width) {
        // What was measured holds at the old width only.
        m_width = textWidth;
        m_measuredChars = m_measuredLines = 0;
    }
    const QTextBlock first = document()->findBlock(from);
    QTextBlock last = document()->findBlock(std::max(from, from + added - 1));
    if (!last.isValid())
        last = document()->lastBlock();
    const int firstIndex = first.isValid() ? first.blockNumber() : 0;
    const int lastIndex = last.isValid() ? last.blockNumber() : count - 1;
    const int changed = lastIndex - firstIndex + 1;
    // The blocks the change replaced: as many as it made, less those it added.
    const int replaced = std::clamp(changed - (count - static_cast<int>(m_entries.size())), 0,
                                    static_cast<int>(m_entries.size()) - firstIndex);
    m_entries.erase(m_entries.begin() + firstIndex, m_entries.begin() + firstIndex + replaced);
    m_entries.insert(m_entries.begin() + firstIndex, static_cast<size_t>(changed), Entry());
    m_entries.resize(static_cast<size_t>(count));
    m_tops.resize(static_cast<size_t>(count) + 1);
    m_topsValid = std::min(m_topsValid, static_cast<size_t>(firstIndex));
    const bool lazy = isLazy();
    QTextBlock block = first.isValid() ? first : document()->begin();
    for (int index = firstIndex; index <= lastIndex && block.isValid(); ++index, block = block.next()) {
        if (block.layout()->lineCount() > 0)
            block.layout()->clearLayout();
        m_entries[static_cast<size_t>(index)].height = estimatedHeight(block.length());
        if (!lazy)
            layOut(block, index, -1);
    }
    Q_UNUSED(removed);
    refreshTops();
    emitSizeIfChanged();
    emit update(QRectF(0, m_tops[static_cast<size_t>(firstIndex)], qreal(kUnwrapped), qreal(kUnwrapped)));
}

void MarkdownDocumentLayout::refreshTops() const
{
    const size_t count = m_entries.size();
    m_tops.resize(count + 1);
    if (m_topsValid > count)
        m_topsValid = count;
    qreal y = m_topsValid > 0 ? m_tops[m_topsValid] : 0;
    if (m_topsValid == 0)
        m_tops[0] = 0;
    QTextBlock block = m_topsValid < count ? document()->findBlockByNumber(static_cast<int>(m_topsValid)) : QTextBlock();
    for (size_t index = m_topsValid; index < count; ++index) {
        m_tops[index] = y;
        if (m_entries[index].laidOut && block.isValid())
            block.layout()->setPosition(QPointF(0, y));
        y += m_entries[index].height;
        block = block.next();
    }
    m_tops[count] = y;
    m_topsValid = count;
    m_height = y;
}

void MarkdownDocumentLayout::emitSizeIfChanged() const
{
    if (m_height == m_reportedHeight || m_inDraw)
        return;
    m_reportedHeight = m_height;
    emit const_cast<MarkdownDocumentLayout *>(this)->documentSizeChanged(documentSize());
}

void MarkdownDocumentLayout::layOut(const QTextBlock &block, int index, qreal steady) const
{
    Entry &entry = m_entries[static_cast<size_t>(index)];
    QTextLayout *layout = block.layout();
    QTextOption option = document()->defaultTextOption();
    const Qt::LayoutDirection direction = block.textDirection();
    option.setTextDirection(direction);
    const QTextBlockFormat format = block.blockFormat();
    option.setAlignment(QStyle::visualAlignment(
        direction, format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : option.alignment()));
    layout->setTextOption(option);
    // The document is drawn again on every repaint of the chat: its blocks
    // keep their shaped glyphs instead of shaping each line for each draw.
    layout->setCacheEnabled(true);
    const qreal lineWidth = width();
    qreal y = 0;
    int lines = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += std::ceil(line.ascent() + line.descent() + line.leading());
        ++lines;
    }
    layout->endLayout();
    ++m_layoutsMade;
    if (lines > 1 && document()->textWidth() > 0) {
        m_measuredChars += block.length();
        m_measuredLines += lines;
    }
    const qreal delta = y - entry.height;
    entry.height = y;
    entry.laidOut = true;
    entry.measured = true;
    m_topsValid = std::min(m_topsValid, static_cast<size_t>(index));
    if (delta != 0 && steady >= 0) {
        refreshTops();
        // A block that begins above the view (none of it was drawn) keeps
        // its end where it was: what is read below it stays.
        takeUp(index, delta, m_tops[static_cast<size_t>(index)] < steady);
    }
}

void MarkdownDocumentLayout::takeUp(int index, qreal delta, bool above) const
{
    // The farthest blocks first: their estimates are the least sure.
    const int count = static_cast<int>(m_entries.size());
    const int step = above ? 1 : -1;
    for (int i = above ? 0 : count - 1; delta != 0 && i != index && i >= 0 && i < count; i += step) {
        Entry &other = m_entries[static_cast<size_t>(i)];
        if (other.laidOut || other.measured)
            continue;
        const qreal taken = std::min(delta, other.height);
        other.height -= taken;
        delta -= taken;
        m_topsValid = std::min(m_topsValid, static_cast<size_t>(std::min(i, index)));
    }
}

std::optional<MarkdownDocumentLayout::Line> MarkdownDocumentLayout::lineAt(qreal y) const
{
    refreshTops();
    if (m_entries.empty())
        return std::nullopt;
    const int index = blockAt(y);
    if (!m_entries[static_cast<size_t>(index)].laidOut)
        return std::nullopt;
    const QTextBlock block = document()->findBlockByNumber(index);
    const QTextLayout *layout = block.layout();
    const qreal top = m_tops[static_cast<size_t>(index)];
    for (int i = layout->lineCount() - 1; i >= 0; --i) {
        const QTextLine line = layout->lineAt(i);
        if (top + line.y() <= y)
            return Line{block.position() + line.textStart(), top + line.y()};
    }
    return std::nullopt;
}

void MarkdownDocumentLayout::holdLine(const Line &held) const
{
    refreshTops();
    const QTextBlock block = document()->findBlock(held.position);
    const int index = block.blockNumber();
    if (!block.isValid() || index < 0 || static_cast<size_t>(index) >= m_entries.size() ||
        !m_entries[static_cast<size_t>(index)].laidOut)
        return;
    const QTextLine line = block.layout()->lineForTextPosition(held.position - block.position());
    if (!line.isValid())
        return;
    // Taken from the estimates above, the farthest first, or given to the
    // farthest; where none is left (near the top of a text wider than its
    // estimates) what is read moves.
    takeUp(index, m_tops[static_cast<size_t>(index)] + line.y() - held.y, true);
    refreshTops();
}

void MarkdownDocumentLayout::layOutWithin(qreal top, qreal bottom, qreal steady, std::optional<Line> held)
{
    m_nearTop = top;
    m_nearBottom = bottom;
    refreshTops();
    // Each block laid out moves those after it, and the line held those
    // before it: found again from the top.
    for (int pass = 0; pass < 64; ++pass) {
        int index = blockAt(top);
        QTextBlock block = document()->findBlockByNumber(index);
        bool any = false;
        for (; block.isValid() && m_tops[static_cast<size_t>(index)] < bottom; block = block.next(), ++index) {
            if (m_entries[static_cast<size_t>(index)].laidOut)
                continue;
            layOut(block, index, steady);
            refreshTops();
            any = true;
        }
        if (held) {
            // The block read in, cut again, may now be estimated to begin
            // below the range: it is laid out all the same.
            const QTextBlock read = document()->findBlock(held->position);
            const size_t at = static_cast<size_t>(read.blockNumber());
            if (read.isValid() && at < m_entries.size() && !m_entries[at].laidOut) {
                layOut(read, read.blockNumber(), steady);
                any = true;
            }
            holdLine(*held);
        }
        if (!any)
            break;
    }
    refreshTops();
    emitSizeIfChanged();
}

void MarkdownDocumentLayout::releaseOutside(qreal top, qreal bottom)
{
    if (!isLazy())
        return;
    refreshTops();
    QTextBlock block;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        Entry &entry = m_entries[index];
        if (!entry.laidOut || (m_tops[index + 1] > top && m_tops[index] < bottom))
            continue;
        block = block.isValid() && block.blockNumber() + 1 == static_cast<int>(index)
            ? block.next()
            : document()->findBlockByNumber(static_cast<int>(index));
        if (!block.isValid())
            break;
        // A layout begun anew lets go of its lines and glyphs; ended
        // without caching, it keeps none.
        QTextLayout *layout = block.layout();
        layout->setCacheEnabled(false);
        layout->beginLayout();
        layout->endLayout();
        entry.laidOut = false;
    }
}

bool MarkdownDocumentLayout::isLaidOut(const QTextBlock &block) const
{
    const int index = block.blockNumber();
    return index >= 0 && static_cast<size_t>(index) < m_entries.size() && m_entries[static_cast<size_t>(index)].laidOut;
}

int MarkdownDocumentLayout::blockAt(qreal y) const
{
    // The last block whose top is at or above y.
    const auto found = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + static_cast<qsizetype>(m_entries.size()), y);
    return std::max(0, static_cast<int>(found - m_tops.cbegin()) - 1);
}

int MarkdownDocumentLayout::blockIndexAt(qreal y) const
{
    refreshTops();
    return blockAt(y);
}

qreal MarkdownDocumentLayout::blockTop(int index) const
{
    refreshTops();
    return m_tops[std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, m_entries.size())];
}

QSizeF MarkdownDocumentLayout::documentSize() const
{
    refreshTops();
    return {document()->textWidth() > 0 ? document()->textWidth() : 0, m_height};
}

QRectF MarkdownDocumentLayout::frameBoundingRect(QTextFrame *) const
{
    return {QPointF(0, 0), documentSize()};
}

QRectF MarkdownDocumentLayout::blockBoundingRect(const QTextBlock &block) const
{
    const int index = block.blockNumber();
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return {};
    // Asked where its lines lie (a cursor moved into it, its place read)
    // near the view: it is laid out now. Far from it (the blocks above a
    // point whose format is asked for are all asked), it keeps its estimate.
    refreshTops();
    const bool near = !isLazy() || (m_tops[static_cast<size_t>(index)] < m_nearBottom &&
                                    m_tops[static_cast<size_t>(index) + 1] > m_nearTop);
    if (!m_entries[static_cast<size_t>(index)].laidOut && near) {
        layOut(block, index, -1);
        refreshTops();
        emitSizeIfChanged();
    }
    refreshTops();
    const size_t at = static_cast<size_t>(index);
    return {0, m_tops[at], document()->textWidth() > 0 ? document()->textWidth() : block.layout()->maximumWidth(),
            m_entries[at].height};
}

int MarkdownDocumentLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    refreshTops();
    if (m_entries.empty())
        return -1;
    if (accuracy == Qt::ExactHit && (point.y() < 0 || point.y() >= m_height))
        return -1;
    const int index = blockAt(point.y());
    const QTextBlock block = document()->findBlockByNumber(index);
    if (!block.isValid())
        return -1;
    if (!m_entries[static_cast<size_t>(index)].laidOut) {
        layOut(block, index, -1);
        refreshTops();
    }
    const QTextLayout *layout = block.layout();
    const qreal y = point.y() - m_tops[static_cast<size_t>(index)];
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const bool last = i == layout->lineCount() - 1;
        if (y >= line.y() + line.height() && !last)
            continue;
        if (accuracy == Qt::ExactHit) {
            const QRectF text = line.naturalTextRect();
            if (y < line.y() || y >= line.y() + line.height() || point.x() < text.left() || point.x() > text.right())
                return -1;
            return block.position() + line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        }
        return block.position() + line.xToCursor(point.x());
    }
    return accuracy == Qt::ExactHit ? -1 : block.position();
}

void MarkdownDocumentLayout::draw(QPainter *painter, const PaintContext &context)
{
    refreshTops();
    if (m_entries.empty())
        return;
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(0, 0, kUnwrapped, m_height);
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    // A block first drawn here is laid out here; the height it finds is
    // told once the drawing is done.
    m_inDraw = true;
    int index = blockAt(clip.top());
    for (QTextBlock block = document()->findBlockByNumber(index); block.isValid(); block = block.next(), ++index) {
        const size_t at = static_cast<size_t>(index);
        if (m_tops[at] > clip.bottom())
            break;
        if (!m_entries[at].laidOut) {
            layOut(block, index, clip.top());
            refreshTops();
        }
        QTextLayout *layout = block.layout();
        const int start = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &selection : context.selections) {
            const int from = selection.cursor.selectionStart() - start;
            const int to = selection.cursor.selectionEnd() - start;
            if (from < length && to > 0 && to > from)
                selections.append({from, to - from, selection.format});
        }
        layout->draw(painter, QPointF(0, 0), selections, clip);
        if (context.cursorPosition >= start && context.cursorPosition < start + length)
            layout->drawCursor(painter, QPointF(0, 0), context.cursorPosition - start);
    }
    m_inDraw = false;
    painter->restore();
    if (m_height != m_reportedHeight)
        QMetaObject::invokeMethod(this, [this] { emitSizeIfChanged(); }, Qt::QueuedConnection);
}

void MarkdownDocumentLayout::resizeInlineObject(QTextInlineObject item, int position, const QTextFormat &format)
{
    QAbstractTextDocumentLayout::resizeInlineObject(item, position, format);
    if (format.objectType() != markdown_text::kEmojiObject)
        return;
    const QFontMetricsF metrics(format.toCharFormat().font().resolve(document()->defaultFont()));
    item.setAscent(metrics.ascent());
    item.setDescent(metrics.descent());
}

} // namespace tandro::ui
