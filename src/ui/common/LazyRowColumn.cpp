#include "ui/common/LazyRowColumn.h"

#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tandro::ui {

namespace {

// A row may be the one whose click is being handled (a click that changes the
// list): it goes once the event loop is back.
void retire(QWidget *row)
{
    row->hide();
    row->deleteLater();
}

} // namespace

LazyRowColumn::LazyRowColumn(int spacing, QMargins margins, Builder builder, QWidget *parent)
    : QWidget(parent), m_spacing(spacing), m_margins(margins), m_builder(std::move(builder))
{
}

void LazyRowColumn::reset(int count)
{
    clearRows();
    m_count = std::max(count, 0);
    m_rowHeight = -1;
    updateGeometry();
    placeRows();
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

void LazyRowColumn::ensureRowVisible(int index)
{
    QScrollArea *scroll = scrollArea();
    if (!scroll || index < 0 || index >= m_count || rowHeight() <= 0)
        return;
    scroll->ensureVisible(width() / 2, rowTop(index) + m_rowHeight / 2, 0, m_rowHeight / 2 + m_spacing);
    placeRows();
}

QSize LazyRowColumn::sizeHint() const
{
    const int rows = m_count > 0 && m_rowHeight > 0 ? m_count * m_rowHeight + (m_count - 1) * m_spacing : 0;
    return {m_margins.left() + m_margins.right(), m_margins.top() + rows + m_margins.bottom()};
}

QSize LazyRowColumn::minimumSizeHint() const
{
    return sizeHint();
}

bool LazyRowColumn::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        if (QScrollArea *scroll = scrollArea(); scroll && !m_watching) {
            m_watching = true;
            scroll->viewport()->installEventFilter(this);
            connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
        }
        if (event->type() == QEvent::Show)
            placeRows();
    }
    return QWidget::event(event);
}

void LazyRowColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeRows();
}

bool LazyRowColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        placeRows();
    return QWidget::eventFilter(watched, event);
}

QScrollArea *LazyRowColumn::scrollArea() const
{
    // The scroll area's viewport is the parent of its widget.
    QWidget *viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea *>(viewport->parentWidget()) : nullptr;
}

int LazyRowColumn::rowHeight()
{
    const int rowWidth = width() - m_margins.left() - m_margins.right();
    if (m_count == 0 || rowWidth <= 0)
        return m_rowHeight;
    if (m_rowHeight > 0 && m_measuredWidth == rowWidth)
        return m_rowHeight;
    // The first row's height at this width stands for every row's.
    auto first = m_rows.find(0);
    QWidget *sample = first != m_rows.end() ? first->second : m_builder(0);
    if (first == m_rows.end()) {
        sample->setParent(this);
        m_rows.emplace(0, sample);
    }
    const int height = sample->hasHeightForWidth() ? sample->heightForWidth(rowWidth) : sample->sizeHint().height();
    m_measuredWidth = rowWidth;
    if (height != m_rowHeight) {
        m_rowHeight = std::max(height, 1);
        updateGeometry();
    }
    return m_rowHeight;
}

void LazyRowColumn::placeRows()
{
    QScrollArea *scroll = scrollArea();
    if (!scroll || m_count == 0 || rowHeight() <= 0)
        return;
    const int step = m_rowHeight + m_spacing;
    // Within a screen of the visible part, each way.
    const int viewHeight = scroll->viewport()->height();
    const int top = -y() - viewHeight;
    const int bottom = -y() + 2 * viewHeight;
    const int first = std::clamp((top - m_margins.top()) / step, 0, m_count - 1);
    const int last = std::clamp((bottom - m_margins.top()) / step + 1, 0, m_count - 1);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it->first < first || it->first > last) {
            retire(it->second);
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    const int rowWidth = width() - m_margins.left() - m_margins.right();
    for (int index = first; index <= last; ++index) {
        QWidget *&row = m_rows[index];
        if (!row) {
            row = m_builder(index);
            row->setParent(this);
        }
        row->setGeometry(m_margins.left(), rowTop(index), rowWidth, m_rowHeight);
        row->show();
    }
}

void LazyRowColumn::clearRows()
{
    for (const auto &[index, row] : m_rows)
        retire(row);
    m_rows.clear();
}

} // namespace tandro::ui
