// How painted rows are selected with the mouse, copied and their layouts cached.
#include "ui/common/SelectableRows.h"

#include "ui/common/CopyButton.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>

namespace tandro::ui {

namespace {
// Reaching this many cached rows makes the next miss in rowLayout empty the whole map, so memory
// stays bounded without tracking which rows are in use.
constexpr int kMaxCachedLayouts = 600;
}

SelectableRows::SelectableRows(QWidget *parent) : QWidget(parent)
{
    // Key events go to the focused widget, so without focus on click the copy and select-all
    // shortcuts would not reach keyPressEvent.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

// The cache keeps ownership of the layout it returns. The pointer dies when the entry is dropped,
// by an invalidation or by a later miss that finds the cache full, so don't hold it across a call
// for another row.
QTextLayout *SelectableRows::rowLayout(int row) const
{
    auto it = m_layouts.find(row);
    if (it != m_layouts.end())
        return it->get();
    if (m_layouts.size() >= kMaxCachedLayouts)
        m_layouts.clear();
    std::shared_ptr<QTextLayout> layout = makeRowLayout(row);
    // Taken before the move below, which leaves `layout` null.
    QTextLayout *raw = layout.get();
    m_layouts.insert(row, std::move(layout));
    return raw;
}

void SelectableRows::invalidateRowLayouts() { m_layouts.clear(); }

void SelectableRows::invalidateRowLayoutsFrom(int row)
{
    // The given row goes too: from row 5 on, rows 0 to 4 keep their layouts.
    m_layouts.removeIf([row](const auto &entry) { return entry.key() >= row; });
}

std::optional<SelectableRows::Position> SelectableRows::positionAt(QPointF point) const
{
    const int row = rowAt(point.y());
    if (row < 0)
        return std::nullopt;
    QTextLayout *layout = rowLayout(row);
    // Lines are laid out relative to rowOrigin(), so the point has to be moved into the same
    // coordinates before it is compared with them.
    const QPointF local = point - rowOrigin(row);
    if (layout->lineCount() == 0)
        return Position{row, 0};
    QTextLine line = layout->lineAt(0);
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine candidate = layout->lineAt(i);
        line = candidate;
        if (local.y() < candidate.y() + candidate.height())
            break;
    }
    return Position{row, line.xToCursor(local.x())};
}

// Positions compare by row, then by offset, so a drag upwards from (2, 5) to (1, 9) comes back as
// (1, 9), (2, 5). With an end missing it returns two equal positions, which is why callers ask
// hasSelection() first.
std::pair<SelectableRows::Position, SelectableRows::Position> SelectableRows::orderedSelection() const
{
    // Spelled out: clang does not take the nested Position (with default
    // member values) as default-constructible inside its own class.
    using Range = std::pair<Position, Position>;
    if (!m_anchor || !m_cursor)
        return Range{Position{}, Position{}};
    return *m_anchor <= *m_cursor ? Range{*m_anchor, *m_cursor} : Range{*m_cursor, *m_anchor};
}

QString SelectableRows::allText() const
{
    QString text;
    for (int row = 0; row < rowCount(); ++row) {
        // The line feed goes before a row rather than after it, so the text does not end with an
        // extra one.
        if (row > 0 && !rowContinuesLine(row))
            text += QLatin1Char('\n');
        text += rowText(row);
    }
    return text;
}

QString SelectableRows::selectedText() const
{
    if (!hasSelection())
        return {};
    const auto [from, to] = orderedSelection();
    QString selected;
    for (int row = from.row; row <= to.row; ++row) {
        const QString text = rowText(row);
        // From (1, 3) to (3, 2) this takes row 1 from offset 3, all of row 2 and the first two
        // units of row 3.
        const int start = row == from.row ? from.offset : 0;
        const int end = row == to.row ? to.offset : static_cast<int>(text.size());
        if (row > from.row && !rowContinuesLine(row))
            selected += QLatin1Char('\n');
        selected += copiedText(row, start, end);
    }
    return selected;
}

void SelectableRows::select(Position from, Position to)
{
    m_anchor = from;
    m_cursor = to;
    update();
}

void SelectableRows::selectAll()
{
    const int rows = rowCount();
    // With no rows the last index would be -1, which rowText() must not be asked for.
    if (rows == 0)
        return;
    select({0, 0}, {rows - 1, static_cast<int>(rowText(rows - 1).size())});
}

void SelectableRows::clearSelection()
{
    m_anchor.reset();
    m_cursor.reset();
    update();
}

void SelectableRows::copySelection() const
{
    if (hasSelection())
        copyToClipboard(selectedText());
}

QList<QTextLayout::FormatRange> SelectableRows::selectionFormats(int row) const
{
    if (!hasSelection())
        return {};
    const auto [from, to] = orderedSelection();
    if (row < from.row || row > to.row)
        return {};
    const int start = row == from.row ? from.offset : 0;
    const int end = row == to.row ? to.offset : static_cast<int>(rowText(row).size());
    // A selection that ends at offset 0 of a row has nothing to paint there. An empty span on an
    // earlier row, such as a blank line, goes on and gives a range of length 0.
    if (end <= start && row == to.row)
        return {};
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = qMax(0, end - start);
    // The active colours are named outright, so the selection looks the same when the window is
    // inactive.
    range.format.setBackground(palette().color(QPalette::Active, QPalette::Highlight));
    range.format.setForeground(palette().color(QPalette::Active, QPalette::HighlightedText));
    return {range};
}

void SelectableRows::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Both ends start equal, which hasSelection() counts as no selection, so a plain click drops
    // the old one. With no rows both stay empty and the moves that follow are ignored.
    m_anchor = positionAt(event->position());
    m_cursor = m_anchor;
    update();
}

void SelectableRows::mouseMoveEvent(QMouseEvent *event)
{
    // A move event carries no button of its own, so the held ones are tested through buttons().
    if (!(event->buttons() & Qt::LeftButton) || !m_anchor)
        return;
    m_cursor = positionAt(event->position());
    update();
}

void SelectableRows::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_anchor)
        m_cursor = positionAt(event->position());
    update();
}

void SelectableRows::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // The base class ignores keys it does not use, which lets them travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void SelectableRows::contextMenuEvent(QContextMenuEvent *event)
{
    // exec() blocks until the menu closes, so the menu can live on the stack.
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Copy"), this, &SelectableRows::copySelection);
    copy->setEnabled(hasSelection());
    menu.addAction(QStringLiteral("Select All"), this, &SelectableRows::selectAll);
    menu.exec(event->globalPos());
}

} // namespace tandro::ui
