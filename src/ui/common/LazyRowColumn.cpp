// How the lazy column builds rows near the view, estimates the others and keeps Tab order.
#include "ui/common/LazyRowColumn.h"

#include <QEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace tandro::ui {

// Lays out a long list while holding widgets only for the rows near the viewport. Scrolling,
// moving, resizing and list changes lead to placeRows, which turns the visible span into a range
// of indexes, retires rows outside it, builds the missing ones and sets their geometry. Positions
// are computed, not stored: every row counts as m_rowHeight, taken from row 0, and m_heights holds
// just the rows that differ. Nothing is placed until the column has a scroll area above it, a
// positive width and at least one row. Code that drops rows reads the focused index first, because
// retiring a row moves the focus.
LazyRowColumn::LazyRowColumn(int spacing, QMargins margins, Builder builder, QWidget *parent)
    : QWidget(parent), m_spacing(spacing), m_margins(margins), m_builder(std::move(builder))
{
}

void LazyRowColumn::reset(int count, std::optional<int> focusIndex)
{
    // Read before clearRows, which hands the focus to the column; afterwards focusedRow would
    // answer -1.
    const int focused = focusedRow();
    clearRows();
    m_heights.clear();
    m_count = std::max(count, 0);
    m_rowHeight = -1;
    updateGeometry();
    placeRows();
    if (focused >= 0)
        focusRow(focusIndex.value_or(focused));
}

void LazyRowColumn::setCount(int count)
{
    const int focused = focusedRow();
    m_count = std::max(count, 0);
    for (auto it = m_rows.lower_bound(m_count); it != m_rows.end(); it = m_rows.erase(it))
        retire(it->second);
    // Heights past the new end would still count in extraHeight and make the column too tall.
    m_heights.erase(m_heights.lower_bound(m_count), m_heights.end());
    // An emptied list forgets the height, so the next rows are measured from their own first row.
    if (m_count == 0)
        m_rowHeight = -1;
    updateGeometry();
    placeRows();
    if (focused >= m_count)
        focusRow(focused);
}

void LazyRowColumn::rebuildRow(int index)
{
    auto found = m_rows.find(index);
    if (found == m_rows.end())
        return;
    const bool focused = focusedRow() == index;
    retire(found->second);
    m_rows.erase(found);
    build(index);
    // With variable heights the old base stays, so the rows never built keep their estimate; build
    // records row 0 in m_heights if it now differs.
    if (index == 0 && !m_variable)
        m_rowHeight = -1; // the first row stands for every row's height
    placeRows();
    if (focused)
        focusRow(index);
}

int LazyRowColumn::focusedRow() const
{
    // The window's own focus widget is asked, so the answer also holds while the window is not the
    // active one.
    QWidget *focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus))
        return -1;
    for (const auto &[index, row] : m_rows)
        if (focus == row || row->isAncestorOf(focus))
            return index;
    return -1;
}

void LazyRowColumn::focusRow(int index)
{
    if (m_count == 0)
        return;
    index = std::clamp(index, 0, m_count - 1);
    // Scrolling comes first because it also builds the row; without it builtRow finds nothing for
    // a row far from the view.
    ensureRowVisible(index);
    QWidget *row = builtRow(index);
    if (!row)
        return;
    QWidget *target = (row->focusPolicy() & Qt::TabFocus) ? row : nullptr;
    if (!target) {
        for (QWidget *control : row->findChildren<QWidget *>()) {
            // isVisibleTo looks at visibility relative to the row, so a control hidden inside the
            // row is passed over.
            if ((control->focusPolicy() & Qt::TabFocus) && control->isVisibleTo(row)) {
                target = control;
                break;
            }
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

QList<QWidget *> LazyRowColumn::builtRows()
{
    // Placed now rather than at the next turn of the event loop.
    if (QWidget *top = window(); top && top->layout())
        top->layout()->activate();
    placeRows();
    QList<QWidget *> rows;
    for (const auto &[index, row] : m_rows)
        rows.append(row);
    return rows;
}

QWidget *LazyRowColumn::builtRow(int index) const
{
    const auto found = m_rows.find(index);
    return found == m_rows.end() ? nullptr : found->second;
}

QList<int> LazyRowColumn::builtIndexes() const
{
    QList<int> indexes;
    for (const auto &[index, row] : m_rows)
        indexes.append(index);
    return indexes;
}

void LazyRowColumn::ensureRowVisible(int index)
{
    QScrollArea *scroll = scrollArea();
    if (!scroll || !scroll->widget() || index < 0 || index >= m_count || rowHeight() <= 0)
        return;
    const int height = heightOf(index);
    const QPoint centre = mapTo(scroll->widget(), QPoint(width() / 2, rowTop(index) + height / 2));
    // The margin around the centre covers the whole row and the spacing on both sides: a row at
    // 204, 40 tall, with spacing 8 has its centre at 224 and margin 28, so 196 to 252 comes into
    // view.
    scroll->ensureVisible(centre.x(), centre.y(), 0, height / 2 + m_spacing);
    // If the row was already in view the scroll bar does not change and sends no signal, so the
    // rows are placed here in any case.
    placeRows();
}

QSize LazyRowColumn::sizeHint() const
{
    // Three rows of 40 with spacing 8, one of them measured at 100, give 120 + 16 + 60 = 196.
    // Until a first row is measured this part is 0.
    const int rows =
        m_count > 0 && m_rowHeight > 0 ? m_count * m_rowHeight + (m_count - 1) * m_spacing + extraHeight() : 0;
    return {m_margins.left() + m_margins.right(), m_margins.top() + rows + m_margins.bottom()};
}

QSize LazyRowColumn::minimumSizeHint() const
{
    return sizeHint();
}

bool LazyRowColumn::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        // Show is handled as well as ParentChange because a column nested in another widget gets
        // no ParentChange when that widget is put into a scroll area. m_watching keeps repeated
        // shows from connecting twice.
        if (QScrollArea *scroll = scrollArea(); scroll && !m_watching) {
            m_watching = true;
            scroll->viewport()->installEventFilter(this);
            connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
        }
        if (event->type() == QEvent::Show)
            placeRows();
        break;
    case QEvent::LayoutRequest:
        // A row's own layout changed (a preview opened or arrived).
        if (m_variable && measureBuiltRows()) {
            updateGeometry();
            placeRows();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void LazyRowColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeRows();
}

void LazyRowColumn::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeRows();
}

bool LazyRowColumn::eventFilter(QObject *watched, QEvent *event)
{
    // A taller viewport shows more rows even when the column's own size stays the same.
    if (event->type() == QEvent::Resize)
        placeRows();
    return QWidget::eventFilter(watched, event);
}

QScrollArea *LazyRowColumn::scrollArea() const
{
    for (QWidget *above = parentWidget(); above; above = above->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(above))
            return scroll;
    }
    return nullptr;
}

int LazyRowColumn::measure(QWidget *row) const
{
    const int width = rowWidth();
    // At least 1, since a height of 0 or less means "not measured" elsewhere and would stop all
    // placing.
    return std::max(row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height(), 1);
}

int LazyRowColumn::rowHeight()
{
    if (m_count == 0 || rowWidth() <= 0)
        return m_rowHeight;
    if (m_rowHeight > 0 && m_measuredWidth == rowWidth())
        return m_rowHeight;
    // The first row's height at this width stands for every row's.
    auto first = m_rows.find(0);
    // Row 0 is built for measuring even when the view is far down the list; placeRows then retires
    // it in the same pass.
    QWidget *sample = first != m_rows.end() ? first->second : m_builder(0);
    if (first == m_rows.end()) {
        ++m_rowsBuilt;
        sample->setParent(this);
        placeInTabOrder(0, sample);
        m_rows.emplace(0, sample);
    }
    // Compared before m_measuredWidth is overwritten below.
    const bool widthChanged = m_measuredWidth != rowWidth();
    const int height = measure(sample);
    m_measuredWidth = rowWidth();
    if (height != m_rowHeight) {
        m_rowHeight = height;
        updateGeometry();
    }
    if (m_variable && widthChanged) {
        // Heights measured at the old width no longer apply. Built rows are measured again; the
        // others fall back to the first row's height until they are built.
        m_heights.clear();
        measureBuiltRows();
    }
    return m_rowHeight;
}

int LazyRowColumn::heightOf(int index) const
{
    const auto found = m_heights.find(index);
    return found == m_heights.end() ? m_rowHeight : found->second;
}

int LazyRowColumn::rowTop(int index) const
{
    // With margin 0, height 40, spacing 8 and row 2 measured at 100, row 3 starts at 3 * 48 + 60 =
    // 204.
    int top = m_margins.top() + index * (m_rowHeight + m_spacing);
    for (auto it = m_heights.begin(); it != m_heights.end() && it->first < index; ++it)
        top += it->second - m_rowHeight;
    return top;
}

int LazyRowColumn::rowAt(int y) const
{
    // Inverse of rowTop, with the spacing under a row counted as part of it. In that example y =
    // 200 is below 96 + 108 and gives row 2, while y = 210 gives (210 - 60) / 48 = 3. The result
    // can lie past the last row, so the caller clamps it.
    const int step = m_rowHeight + m_spacing;
    const int within = y - m_margins.top();
    int extra = 0;
    for (const auto &[index, height] : m_heights) {
        const int top = index * step + extra;
        if (within < top)
            break;
        if (within < top + height + m_spacing)
            return index;
        extra += height - m_rowHeight;
    }
    return within < extra ? 0 : (within - extra) / step;
}

int LazyRowColumn::extraHeight() const
{
    int extra = 0;
    for (const auto &[index, height] : m_heights)
        extra += height - m_rowHeight;
    return extra;
}

void LazyRowColumn::placeInTabOrder(int index, QWidget *row)
{
    // Tab goes through the rows in their order, however late a row was
    // built: its controls follow those of the nearest built row above it,
    // else the control that comes before the column.
    QWidget *before = nullptr;
    if (auto above = m_rows.lower_bound(index); above != m_rows.begin()) {
        QWidget *previous = std::prev(above)->second;
        if (previous->focusPolicy() & Qt::TabFocus)
            before = previous;
        for (QWidget *control : previous->findChildren<QWidget *>())
            if (control->focusPolicy() & Qt::TabFocus)
                before = control;
    }
    // Walks back along the focus chain, skipping the column's own controls, so a row built above
    // all the others still comes before them.
    for (QWidget *w = previousInFocusChain(); !before && w && w != window(); w = w->previousInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && !isAncestorOf(w))
            before = w;
    QList<QWidget *> controls{row};
    controls += row->findChildren<QWidget *>();
    for (QWidget *control : std::as_const(controls)) {
        if (before && (control->focusPolicy() & Qt::TabFocus)) {
            QWidget::setTabOrder(before, control);
            before = control;
        }
    }
}

QWidget *LazyRowColumn::build(int index)
{
    // The index must have no row in m_rows, or its old one must be retired already: the entry is
    // overwritten.
    QWidget *row = m_builder(index);
    ++m_rowsBuilt;
    // Parented before the Tab order is set, because setTabOrder needs both widgets in the same
    // window.
    row->setParent(this);
    placeInTabOrder(index, row);
    m_rows[index] = row;
    if (m_variable && m_rowHeight > 0) {
        if (const int height = measure(row); height != m_rowHeight)
            m_heights[index] = height;
        else
            m_heights.erase(index);
    }
    return row;
}

bool LazyRowColumn::measureBuiltRows()
{
    if (m_rowHeight <= 0 || rowWidth() <= 0)
        return false;
    bool changed = false;
    for (const auto &[index, row] : m_rows) {
        const int height = measure(row);
        if (height == heightOf(index))
            continue;
        changed = true;
        if (height != m_rowHeight)
            m_heights[index] = height;
        else
            m_heights.erase(index);
    }
    return changed;
}

void LazyRowColumn::placeRows()
{
    // Building, showing or retiring rows can cause scroll, resize or focus events that call back
    // here while m_rows is being walked.
    if (m_placing)
        return;
    QScrollArea *scroll = scrollArea();
    if (!scroll || m_count == 0 || rowHeight() <= 0)
        return;
    const QScopedValueRollback placing(m_placing, true);
    // Within a screen of the visible part, each way.
    const int viewHeight = scroll->viewport()->height();
    // How far the column's top lies above the viewport's. Scrolled by 1000 in a viewport of 600,
    // the range runs from y = 400 to 2200; with rows every 48 and no margin that is rows 8 to 46.
    const int shown = -mapTo(scroll->viewport(), QPoint(0, 0)).y();
    const int first = std::clamp(rowAt(shown - viewHeight), 0, m_count - 1);
    const int last = std::clamp(rowAt(shown + 2 * viewHeight) + 1, 0, m_count - 1);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it->first < first || it->first > last) {
            // The row's entry in m_heights stays, so the rows below it do not shift when it
            // scrolls away.
            retire(it->second);
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    const int extra = extraHeight();
    for (int index = first; index <= last; ++index) {
        if (!m_rows.contains(index))
            build(index);
    }
    if (extraHeight() != extra)
        updateGeometry();
    // A second pass, because a height measured while building moves every row below it.
    for (int index = first; index <= last; ++index) {
        QWidget *row = m_rows.at(index);
        row->setGeometry(m_margins.left(), rowTop(index), rowWidth(), heightOf(index));
        // setParent leaves a widget hidden, so a new row has to be shown explicitly.
        row->show();
    }
}

void LazyRowColumn::clearRows()
{
    // Taken out first: retiring a row must not change the map being walked.
    const std::map<int, QWidget *> rows = std::exchange(m_rows, {});
    for (const auto &[index, row] : rows)
        retire(row);
}

void LazyRowColumn::retire(QWidget *row)
{
    // Hiding the row that holds the keyboard focus would make Qt pass the
    // focus on along the Tab order, row after row, each scrolled into view
    // and so building the rows beyond it: through the whole list. The column
    // takes it instead; after a change of the list the row in its place gets
    // it back (reset, setCount, rebuildRow).
    if (QWidget *focus = window()->focusWidget(); focus && (focus == row || row->isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
    // A row may be the one whose click is being handled (a click that changes
    // the list): it goes once the event loop is back.
    row->hide();
    row->deleteLater();
}

} // namespace tandro::ui
