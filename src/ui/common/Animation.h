// Animation driven by the Clock, so tests step it: a frame ticker, transitions and the standard curves.
#pragma once

#include "base/Clock.h"

#include <QEasingCurve>
#include <QObject>

#include <functional>

// Animation driven by a tandro::Clock, so that tests step it with the virtual
// clock instead of waiting. Frames come every frameInterval of the clock.
namespace tandro::ui {

inline constexpr Duration frameInterval{16};

// The standard curves: ease-in-out and ease-out as cubic Béziers.
QEasingCurve easeInOut();
QEasingCurve easeOut();

// Calls onFrame(elapsed ms since start) on every frame until stopped or destroyed.
class FrameTicker : public QObject {
    Q_OBJECT
public:
    explicit FrameTicker(Clock &clock, QObject *parent = nullptr);
    ~FrameTicker() override;

    void start(std::function<void(qint64 elapsedMs)> onFrame);
    void stop();
    bool isRunning() const { return m_timer != 0; }
    Clock &clock() const { return m_clock; }

private:
    void schedule();

    Clock &m_clock;
    Clock::TimerId m_timer = 0;
    qint64 m_startMs = 0;
    std::function<void(qint64)> m_onFrame;
};

// Moves a value from 0 to 1 over a duration along a curve. Each frame calls
// onFrame(progress); the last call has progress 1. Starting again restarts.
class Transition : public QObject {
    Q_OBJECT
public:
    explicit Transition(Clock &clock, QObject *parent = nullptr);

    void start(Duration duration, QEasingCurve curve, std::function<void(double progress)> onFrame);
    void stop() { m_ticker.stop(); }
    bool isRunning() const { return m_ticker.isRunning(); }

private:
    FrameTicker m_ticker;
};

// Linear interpolation.
inline double lerp(double from, double to, double t) { return from + (to - from) * t; }
QColor lerpColor(const QColor &from, const QColor &to, double t);

} // namespace tandro::ui
