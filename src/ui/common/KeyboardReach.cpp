// How the keyboard reaches every control: Return on buttons, scrolling the focused control into view.
#include "ui/common/KeyboardReach.h"

#include "ui/common/AccessibleChildren.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace tandro::ui {

namespace {

bool isTabStop(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isVisible() &&
           widget->isEnabled();
}

void collectTabStops(QWidget *widget, QList<QWidget *> &stops)
{
    for (QWidget *child : readingOrderChildren(widget)) {
        if (child->isHidden() || child->isWindow())
            continue;
        if (isTabStop(child))
            stops.append(child);
        collectTabStops(child, stops);
    }
}

// Every scroll area around `control` shows it, from the innermost out (a
// text field: its caret).
void reveal(QWidget *control)
{
    for (QWidget *view = control->parentWidget(); view && !view->isWindow(); view = view->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(view);
        if (area && area->widget() && area->widget()->isAncestorOf(control))
            area->ensureWidgetVisible(control, 8, 8);
    }
}

class KeyboardReach final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto *area = qobject_cast<QScrollArea *>(watched))
                area->setFocusPolicy(Qt::NoFocus);
            break;
        case QEvent::KeyPress:
            return pressOnReturn(watched, static_cast<QKeyEvent *>(event));
        case QEvent::FocusIn: {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
                reason != Qt::ActiveWindowFocusReason)
                revealSoon(widget);
            break;
        }
        default: break;
        }
        return false;
    }

private:
    static bool pressOnReturn(QObject *watched, const QKeyEvent *key)
    {
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // Check boxes and radio buttons keep Space; Return belongs to their dialog.
        if (!button || button != QApplication::focusWidget() || !button->isEnabled() ||
            qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
            return false;
        button->click();
        return true;
    }

    // After the layouts the focus change set off have placed the control.
    void revealSoon(QWidget *widget)
    {
        QPointer<QWidget> control(widget);
        QTimer::singleShot(0, this, [control] {
            if (control && control->hasFocus())
                reveal(control);
        });
    }
};

} // namespace

void installKeyboardReach()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    qApp->installEventFilter(new KeyboardReach(qApp));
}

bool moveFocusInReadingOrder(QWidget *root, bool forward)
{
    QList<QWidget *> stops;
    collectTabStops(root, stops);
    if (stops.isEmpty())
        return false;
    QWidget *focus = QApplication::focusWidget();
    qsizetype at = -1;
    // The stop that holds the focus, or holds the widget that does.
    for (QWidget *w = focus; w && at < 0; w = w->isWindow() ? nullptr : w->parentWidget())
        at = stops.indexOf(w);
    qsizetype next = 0;
    if (at < 0) {
        // From outside the stops (a widget that is no Tab stop): the first
        // stop after it in reading order, else the first.
        next = forward ? 0 : stops.size() - 1;
    } else {
        next = (at + (forward ? 1 : stops.size() - 1)) % stops.size();
    }
    stops[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace tandro::ui
