// How a row of names and marks gives up width: names to a few words, marks vanish, then names to ellipses.
#include "ui/common/NameRow.h"

#include "ui/common/ScaledSize.h"

#include <QWidget>

#include <algorithm>

namespace tandro::ui {

namespace {

struct RowSlot {
    QLayoutItem *item = nullptr;
    int width = 0;
    int minimum = 0;
    bool shown = true; // false: a spacer or a mark that left the row
};

// Takes up to `deficit` from the placed, each in proportion to what it can
// give (its width above its minimum); what is left of the deficit.
int giveWay(QList<RowSlot *> &group, int deficit)
{
    int room = 0;
    for (const RowSlot *slot : group)
        room += slot->width - slot->minimum;
    if (room <= 0 || deficit <= 0)
        return deficit;
    if (room <= deficit) {
        for (RowSlot *slot : group)
            slot->width = slot->minimum;
        return deficit - room;
    }
    int taken = 0;
    for (RowSlot *slot : group) {
        const int share = static_cast<int>(qint64(deficit) * (slot->width - slot->minimum) / room);
        slot->width -= share;
        taken += share;
    }
    // What rounding left over, a pixel at a time from those that still can.
    for (RowSlot *slot : group) {
        if (taken >= deficit)
            break;
        if (slot->width > slot->minimum) {
            --slot->width;
            ++taken;
        }
    }
    return 0;
}

} // namespace

NameRow::NameRow(int spacing, QMargins margins)
{
    setSpacing(spacing);
    setContentsMargins(margins);
}

void NameRow::setGeometry(const QRect &rect)
{
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<RowSlot> placed;
    placed.reserve(count());
    int wanted = 0;
    int shown = 0;
    for (int i = 0; i < count(); ++i) {
        QLayoutItem *item = itemAt(i);
        RowSlot slot;
        slot.item = item;
        slot.shown = !item->isEmpty();
        if (slot.shown) {
            slot.width = item->sizeHint().width();
            slot.minimum = std::min(slot.width, item->minimumSize().width());
            wanted += slot.width;
            ++shown;
        }
        placed.append(slot);
    }
    const int gap = std::max(0, spacing());
    wanted += gap * std::max(0, shown - 1);
    if (wanted <= inner.width()) {
        QHBoxLayout::setGeometry(rect);
        return;
    }
    QLayout::setGeometry(rect);

    QList<RowSlot *> names;
    QList<RowSlot *> others;
    QList<RowSlot *> marks;
    for (RowSlot &slot : placed) {
        if (!slot.shown)
            continue;
        const QWidget *widget = slot.item->widget();
        if (widget && m_names.contains(widget))
            names << &slot;
        else if (widget && m_marks.contains(widget))
            marks << &slot;
        else
            others << &slot;
    }
    int deficit = wanted - inner.width();
    // The names first, down to a few words each; then the marks, which
    // leave when cut to nothing; then the names to their ellipsis; the
    // other items last.
    const int readable = scaledLength(readableNameWidth);
    QList<int> least;
    for (RowSlot *name : names) {
        least << name->minimum;
        name->minimum = std::max(name->minimum, std::min(name->width, name->minimum + readable));
    }
    deficit = giveWay(names, deficit);
    deficit = giveWay(marks, deficit);
    for (RowSlot *mark : marks) {
        if (deficit <= 0)
            break;
        mark->shown = false;
        deficit -= mark->width + gap;
        mark->width = 0;
    }
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i]->minimum = least[i];
    deficit = giveWay(names, deficit);
    deficit = giveWay(others, deficit);

    const bool mirrored = parentWidget() && parentWidget()->isRightToLeft();
    int x = inner.left();
    for (const RowSlot &slot : placed) {
        QRect place(x, inner.top(), slot.width, inner.height());
        if (mirrored)
            place.moveLeft(inner.left() + inner.right() - place.right());
        slot.item->setGeometry(place);
        if (slot.shown)
            x += slot.width + gap;
    }
}

QSize NameRow::minimumSize() const
{
    // The marks that may vanish ask no room.
    QSize size = QHBoxLayout::minimumSize();
    const int gap = std::max(0, spacing());
    for (int i = 0; i < count(); ++i) {
        QLayoutItem *item = itemAt(i);
        if (!item->isEmpty() && item->widget() && m_marks.contains(item->widget()))
            size.rwidth() -= item->minimumSize().width() + gap;
    }
    return size.expandedTo(QSize(0, 0));
}

} // namespace tandro::ui
