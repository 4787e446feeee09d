// How a block of message rows places its rows, builds them near the view and lets far ones go.
#include "ui/chat/MessageRowBlock.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace tandro::ui {

MessageRowBlock::MessageRowBlock(const MessagePartViews &views, const MessagePartContext &context, int spacing,
                                 QWidget *parent)
    : QWidget(parent), m_partViews(views), m_context(context), m_spacing(spacing)
{
    // Made inside a list not shown yet, the block keeps its place all the
    // same, and shows with the list.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setFixedHeight(0);
}

void MessageRowBlock::append(const ChatMessage &message)
{
    m_rows.push_back({message, nullptr, MessageRowView::estimatedHeight(message), 0});
}

void MessageRowBlock::truncate(int count)
{
    for (size_t i = static_cast<size_t>(count); i < m_rows.size(); ++i) {
        if (m_rows[i].view)
            --m_viewCount;
        delete m_rows[i].view;
    }
    m_rows.resize(std::min(m_rows.size(), static_cast<size_t>(count)));
    place();
}

void MessageRowBlock::setMessage(int slot, const ChatMessage &message)
{
    Row &row = m_rows[static_cast<size_t>(slot)];
    row.message = message;
    if (row.view)
        row.view->setMessage(message);
    else
        row.height = MessageRowView::estimatedHeight(message);
}

MessageRowView *MessageRowBlock::view(int slot)
{
    Row &row = m_rows[static_cast<size_t>(slot)];
    if (!row.view) {
        row.view = new MessageRowView(row.message, m_partViews, m_context, this);
        row.view->setObjectName(row.message.id.toString(QUuid::WithoutBraces));
        row.view->setGeometry(0, row.top, width(), row.height);
        ++m_viewCount;
    }
    return row.view;
}

bool MessageRowBlock::isBuilt(int slot) const
{
    const MessageRowView *view = m_rows[static_cast<size_t>(slot)].view;
    return view && view->isBuilt();
}

void MessageRowBlock::build(int slot)
{
    view(slot)->build();
}

void MessageRowBlock::release(int slot)
{
    // Gone once the event loop is back: the row may be in the middle of an
    // event of its own (a drag that scrolled it far away).
    Row &row = m_rows[static_cast<size_t>(slot)];
    if (!row.view)
        return;
    row.view->hide();
    row.view->deleteLater();
    row.view = nullptr;
    --m_viewCount;
}

void MessageRowBlock::place()
{
    const int rowWidth = width();
    int y = 0;
    int minimumWidth = 0;
    for (Row &row : m_rows) {
        row.top = y;
        if (MessageRowView *view = row.view) {
            // The width first: a built row takes the height its parts need
            // at it.
            if (view->width() != rowWidth)
                view->resize(rowWidth, view->height());
            row.height = view->minimumHeight();
            const QRect place(0, y, rowWidth, row.height);
            if (view->geometry() != place)
                view->setGeometry(place);
            if (view->isBuilt())
                minimumWidth = std::max(minimumWidth, view->minimumSizeHint().width());
        }
        y += row.height + m_spacing;
    }
    const int height = m_rows.empty() ? 0 : std::min(y - m_spacing, QWIDGETSIZE_MAX);
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
    if (this->minimumWidth() != minimumWidth)
        setMinimumWidth(minimumWidth);
}

bool MessageRowBlock::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A row changed its size (it has no layout to tell), or the block is
    // shown with rows that changed while it was hidden.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        place();
    return handled;
}

void MessageRowBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        place();
}

} // namespace tandro::ui
