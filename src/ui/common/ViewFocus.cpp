// How a view's first control takes the focus when it shows, and a hidden view gives it up.
#include "ui/common/ViewFocus.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tandro::ui {

namespace {

class FirstControlFocus final : public QObject {
public:
    FirstControlFocus(QWidget *view, FirstControl first) : QObject(view), m_view(view), m_first(std::move(first)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_view && m_view->isVisible())
                        focusIfShowing(m_first ? m_first() : nullptr);
                },
                Qt::QueuedConnection);
        } else if (event->type() == QEvent::WindowActivate && m_view->isVisible()) {
            // The window comes back (a chooser over it closed) with nothing
            // focused: the focus goes back to the view's first control.
            QWidget *window = m_view->window();
            if (window && !window->focusWidget())
                focusIfShowing(m_first ? m_first() : nullptr);
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            QWidget *window = m_view->window();
            QWidget *holder = window ? window->focusWidget() : nullptr;
            if (holder && holder != window && m_view->isAncestorOf(holder))
                holder->clearFocus();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_view;
    FirstControl m_first;
};

} // namespace

void focusFirstControlWhenShown(QWidget *view, FirstControl first)
{
    view->installEventFilter(new FirstControlFocus(view, std::move(first)));
}

bool focusIfShowing(QWidget *control)
{
    if (!control || !control->isVisible() || !control->isEnabled())
        return false;
    control->setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace tandro::ui
