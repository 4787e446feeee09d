// Checks that every control of a window can be seen whole, naming one pushed out or cut.
#pragma once

// Whether every control of a window can be seen whole: no part of it lies
// outside the widgets that hold it, except where a scroll area whose bar in
// that direction shows lets the user scroll to it. A control pushed out of
// its window by a long text, or cut by a row too narrow for it, is named.

#include "ui/common/Accessible.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

namespace tandro::test {

// What a user works with: buttons, fields and anything that takes Tab.
inline bool isControl(const QWidget *widget)
{
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QComboBox *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) || (widget->focusPolicy() & Qt::TabFocus);
}

// The control's box where it is cut, or an empty text where it shows whole.
inline QString whereCut(const QWidget *control, const QWidget *window)
{
    QRect box(QPoint(), control->size());
    const QWidget *child = control;
    for (const QWidget *holder = control->parentWidget(); holder; holder = holder->parentWidget()) {
        box.translate(child->pos());
        const QRect room(QPoint(), holder->size());
        const auto *scroll = holder->parentWidget() ? qobject_cast<const QAbstractScrollArea *>(holder->parentWidget())
                                                    : nullptr;
        if (scroll && scroll->viewport() == holder) {
            // Past the viewport only where its bar lets the user scroll there.
            const bool across = scroll->horizontalScrollBar()->isVisible();
            const bool down = scroll->verticalScrollBar()->isVisible();
            if ((!across && (box.left() < room.left() || box.right() > room.right())) ||
                (!down && (box.top() < room.top() || box.bottom() > room.bottom())))
                return QStringLiteral("%1,%2 %3x%4 cut by the scroll area %5 %6x%7")
                    .arg(box.x())
                    .arg(box.y())
                    .arg(box.width())
                    .arg(box.height())
                    .arg(QString::fromLatin1(scroll->metaObject()->className()))
                    .arg(room.width())
                    .arg(room.height());
            box = room;
        } else if (!room.contains(box)) {
            return QStringLiteral("%1,%2 %3x%4 outside %5 %6x%7")
                .arg(box.x())
                .arg(box.y())
                .arg(box.width())
                .arg(box.height())
                .arg(QString::fromLatin1(holder->metaObject()->className()))
                .arg(holder->width())
                .arg(holder->height());
        }
        if (holder == window)
            break;
        child = holder;
    }
    return {};
}

// A part of another control (a field's clear button): the control is checked.
inline bool isInsideControl(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *holder = widget->parentWidget(); holder && holder != window; holder = holder->parentWidget())
        if (qobject_cast<const QLineEdit *>(holder) || qobject_cast<const QComboBox *>(holder))
            return true;
    return false;
}

// Every visible control of the window that is cut, by name and where.
inline QStringList controlsCutOff(QWidget *window)
{
    QStringList cut;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window) || !isControl(widget) || widget->window() != window ||
            isInsideControl(widget, window))
            continue;
        const QString where = whereCut(widget, window);
        if (!where.isEmpty())
            cut << QStringLiteral("%1 \"%2\": %3")
                       .arg(QString::fromLatin1(widget->metaObject()->className()),
                            ui::accessibleControlName(widget).left(40), where);
    }
    return cut;
}

} // namespace tandro::test
