// How the clock-driven frame ticker and transitions schedule their frames and ease their values.
#include "ui/common/Animation.h"

#include <QColor>
#include <QPointF>
#include <QPointer>

namespace tandro::ui {

namespace {
// The spline starts at (0, 0) by itself and ends at (1, 1); x is the share of time, y the eased
// value.
QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

QEasingCurve easeInOut()
{
    // Built on the first call and then shared; callers get a copy.
    static const QEasingCurve curve = bezier({0.42, 0.0}, {0.58, 1.0});
    return curve;
}

QEasingCurve easeOut()
{
    static const QEasingCurve curve = bezier({0.0, 0.0}, {0.58, 1.0});
    return curve;
}

QColor lerpColor(const QColor &from, const QColor &to, double t)
{
    // Both ends go to RGB first, so the channels match whatever form the colours came in. Alpha is
    // mixed as its own channel: transparent black to opaque white gives mid grey at half alpha for
    // t = 0.5.
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(lerp(a.redF(), b.redF(), t)),
                            static_cast<float>(lerp(a.greenF(), b.greenF(), t)),
                            static_cast<float>(lerp(a.blueF(), b.blueF(), t)),
                            static_cast<float>(lerp(a.alphaF(), b.alphaF(), t)));
}

FrameTicker::FrameTicker(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

FrameTicker::~FrameTicker() { stop(); }

void FrameTicker::start(std::function<void(qint64)> onFrame)
{
    // Cancels a pending frame first; otherwise the old chain of timers would run on beside the new
    // one.
    stop();
    m_onFrame = std::move(onFrame);
    m_startMs = m_clock.monotonicMs();
    schedule();
}

void FrameTicker::stop()
{
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
        m_timer = 0;
    }
}

void FrameTicker::schedule()
{
    QPointer<FrameTicker> self(this);
    m_timer = m_clock.callAfter(frameInterval, [self] {
        FrameTicker *ticker = self.data();
        if (!ticker)
            return;
        // This timer has fired, so its id is spent.
        ticker->m_timer = 0;
        // The callback may stop or restart the ticker; schedule first so that
        // a stop() inside it wins.
        ticker->schedule();
        // A copy, because the callback may call start(), which replaces m_onFrame while it runs.
        // Nothing touches the ticker after the call.
        const std::function<void(qint64)> onFrame = ticker->m_onFrame;
        const qint64 elapsed = ticker->m_clock.monotonicMs() - ticker->m_startMs;
        if (onFrame)
            onFrame(elapsed);
    });
}

Transition::Transition(Clock &clock, QObject *parent) : QObject(parent), m_ticker(clock) {}

void Transition::start(Duration duration, QEasingCurve curve, std::function<void(double)> onFrame)
{
    // At least 1 ms, so a zero duration divides safely and ends on its first frame.
    const double total = static_cast<double>(std::max<qint64>(1, duration.count()));
    m_ticker.start([this, total, curve = std::move(curve), onFrame = std::move(onFrame)](qint64 elapsed) {
        const double t = std::min(1.0, static_cast<double>(elapsed) / total);
        // Stopped before the last call, so onFrame may start the transition again without that
        // being undone here.
        if (t >= 1.0)
            m_ticker.stop();
        onFrame(curve.valueForProgress(t));
    });
}

} // namespace tandro::ui
