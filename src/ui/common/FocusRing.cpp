// How the focus ring follows the focused control as an overlay, clipped by the areas it scrolls in.
#include "ui/common/FocusRing.h"

#include "ui/common/Theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace tandro::ui {

namespace {

// Draws one ring round the control with the keyboard focus, driven by an event filter on the
// application. The reason carried by a FocusIn decides whether the control is marked; the tracker
// then remembers it with its ancestors up to the window, and geometry events on those place the
// ring anew. The tracker does the clipping in window coordinates and the overlay turns the result
// into its own before painting. The application object must exist before install(), as the tracker
// is its child.
constexpr int ringOutset = 3;

// The ring itself: a child of the focused control's window, above its
// siblings, passing the mouse through.
class RingOverlay final : public QWidget {
public:
    explicit RingOverlay(QWidget *window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusRing"));
    }

    void place(const QRect &control, const QRegion &visible, double radius)
    {
        m_radius = radius;
        const QRect ring = control.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
        // The geometry is set first because the lines below subtract the new pos(). A control at x
        // = 0 has its ring at -3: the overlay starts at 0, but m_ring keeps the offset, so the
        // left side falls outside instead of being squeezed in.
        setGeometry(ring.intersected(parentWidget()->rect()));
        // The pen is centred on its path, so the path is moved in by half its width. The 2-point
        // line then covers 0 to 2 of the ring's rectangle, and one point stays free before the
        // control's edge at 3.
        m_ring = QRectF(ring).translated(-pos()).adjusted(FocusRing::width / 2, FocusRing::width / 2,
                                                          -FocusRing::width / 2, -FocusRing::width / 2);
        m_visible = visible.translated(-pos());
        raise();
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRegion(m_visible);
        painter.setPen(QPen(ThemeColors::accentText.current(), FocusRing::width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(m_ring, m_radius, m_radius);
    }

private:
    QRectF m_ring;
    QRegion m_visible;
    double m_radius = 6;
};

class FocusRingTracker final : public QObject {
public:
    FocusRingTracker() : QObject(qApp)
    {
        qApp->installEventFilter(this);
        // Qt delivers FocusIn before it emits focusChanged, so a control the filter has just
        // marked is kept here. When the focus goes to no widget there is no FocusIn, and this
        // clears the ring.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now != m_control)
                setControl(nullptr);
        });
        connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
            if (m_overlay)
                m_overlay->update();
        });
    }

    QWidget *control() const { return m_control; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: {
            auto *widget = qobject_cast<QWidget *>(watched);
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // A focus given back by a closing pop-up carries PopupFocusReason, so it clears the
            // mark even where the control had a ring before.
            if (widget && widget == QApplication::focusWidget())
                setControl(reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
                                   FocusRing::wantsRing(widget)
                               ? widget
                               : nullptr);
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            // Scrolling or laying out any ancestor moves the control in the window without an
            // event of its own, so the whole chain is watched. Its raw pointers are compared here,
            // not followed.
            if (m_control && watched->isWidgetType() && m_chain.contains(static_cast<QWidget *>(watched)))
                schedulePlace();
            break;
        default: break;
        }
        return false;
    }

private:
    void setControl(QWidget *control)
    {
        m_control = control;
        m_chain.clear();
        for (QWidget *w = control; w; w = w->isWindow() ? nullptr : w->parentWidget())
            m_chain.append(w);
        // Placed at once, and again from the event loop to pick up geometry that changes in the
        // meantime.
        schedulePlace();
        place();
    }

    void schedulePlace()
    {
        // Many events in a row lead to one placement. The filter sees an event before its receiver
        // does, so a window's Resize arrives here before its layout has moved the children; the
        // queued call runs after that.
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before place(), so that an event raised by the placing can schedule
                // another pass.
                m_scheduled = false;
                place();
            },
            Qt::QueuedConnection);
    }

    void place()
    {
        QWidget *control = m_control;
        if (!control || !control->isVisible() || !control->hasFocus()) {
            if (m_overlay)
                m_overlay->hide();
            return;
        }
        QWidget *window = control->window();
        // The overlay can cover no other window than its parent, so a focus in another window
        // needs a new one. If the old window was destroyed, the overlay went with it and the
        // pointer is null.
        if (!m_overlay || m_overlay->parentWidget() != window) {
            delete m_overlay.data();
            m_overlay = new RingOverlay(window);
        }
        // What of the control shows: its rectangle clipped by the scrolled
        // areas it lies in (a plain container as wide as the control leaves
        // the ring round it).
        QRect shown(control->mapTo(window, QPoint()), control->size());
        QRect clip = window->rect();
        for (QWidget *w = control->parentWidget(); w && w != window; w = w->parentWidget()) {
            // A widget directly inside a scroll area, such as its viewport, cuts the ring. With a
            // viewport over rows 40 to 239 and a control 30 high at y = 230, the ring's rows 227
            // to 262 are cut to 227 to 239.
            if (qobject_cast<QAbstractScrollArea *>(w->parentWidget()))
                clip &= QRect(w->mapTo(window, QPoint()), w->size());
        }
        const QRect visible = shown.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset) & clip;
        // The radius is 8 unless the control's shorter side is under 10: a side of 8 gives 8 / 2 +
        // 3 = 7.
        const double radius = std::min(8.0, std::min(shown.width(), shown.height()) / 2.0 + ringOutset);
        m_overlay->place(shown, QRegion(visible), radius);
    }

    QPointer<QWidget> m_control;
    QList<QWidget *> m_chain;
    QPointer<RingOverlay> m_overlay;
    bool m_scheduled = false;
};

// Becomes null when the application deletes the tracker, so markedControl() then answers null and
// install() can make a new one.
QPointer<FocusRingTracker> tracker;

} // namespace

void FocusRing::install()
{
    if (!tracker)
        tracker = new FocusRingTracker;
}

QWidget *FocusRing::markedControl() { return tracker ? tracker->control() : nullptr; }

bool FocusRing::wantsRing(const QWidget *control)
{
    if (!control || control->property(ownsFocusRing).toBool())
        return false;
    if (qobject_cast<const QLineEdit *>(control) || qobject_cast<const QTextEdit *>(control) ||
        qobject_cast<const QPlainTextEdit *>(control) || qobject_cast<const QAbstractSpinBox *>(control))
        return false;
    // StrongFocus and WheelFocus contain the TabFocus bit; a control that takes focus by click
    // alone does not have it and gets no ring.
    return control->focusPolicy() & Qt::TabFocus;
}

// The property is read at the next FocusIn; a ring already shown stays until then.
void FocusRing::markOwnRing(QWidget *control) { control->setProperty(ownsFocusRing, true); }

} // namespace tandro::ui
