// An awaiter that lets the event loop run once, through a zero timer so timers are never held back.
#pragma once

#include "base/Channel.h"

#include <QObject>
#include <QTimer>

#include <coroutine>

namespace tandro {

// Lets the event loop run once before the coroutine goes on. It goes on from
// a zero-interval timer, not a posted event: the loop runs its timers after
// its posted events only when none are left, so a chain of posted
// continuations would hold every timer back (animations, time-outs) for as
// long as an answer streams. Trivially destructible, as every awaiter of ours.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto *timer = new QTimer(detail::channelContextForCurrentThread());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, handle] {
            timer->deleteLater();
            handle.resume();
        });
        timer->start(0);
    }
    void await_resume() const noexcept {}
};

} // namespace tandro
