// How a segmented control moves its choice with the arrow keys, Home and End, and reports the change.
#include "ui/common/SegmentedChoice.h"

#include <QAccessible>
#include <QKeyEvent>

#include <algorithm>

namespace tandro::ui {

SegmentedChoice::SegmentedChoice(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void SegmentedChoice::keyPressEvent(QKeyEvent *event)
{
    const int count = segmentCount();
    const int chosen = chosenSegment();
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    int next = -1;
    switch (event->key()) {
    case Qt::Key_Left: next = chosen + (mirrored ? 1 : -1); break;
    case Qt::Key_Right: next = chosen + (mirrored ? -1 : 1); break;
    case Qt::Key_Up: next = chosen - 1; break;
    case Qt::Key_Down: next = chosen + 1; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
    // Nothing chosen yet: any arrow starts at the first segment.
    if (chosen < 0)
        next = event->key() == Qt::Key_End ? count - 1 : 0;
    next = std::clamp(next, 0, count - 1);
    if (count > 0 && next != chosen && isEnabled())
        chooseSegment(next);
}

void SegmentedChoice::tellAssistiveTechnology()
{
    // Every segment may have changed: one is chosen now, another no longer.
    if (!QAccessible::isActive())
        return; // nobody listens: the segments' interfaces need not be made
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(this);
    if (!face)
        return;
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    for (int segment = 0; segment < face->childCount(); ++segment) {
        if (QAccessibleInterface *side = face->child(segment)) {
            QAccessibleStateChangeEvent event(side, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    const int chosen = chosenSegment();
    if (hasFocus() && chosen >= 0) {
        if (QAccessibleInterface *side = face->child(chosen)) {
            QAccessibleEvent focus(side, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

} // namespace tandro::ui
