// Clock: the one source of time, delays and timeouts, so tests can run them with a virtual clock.
#pragma once

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <stop_token>

namespace tandro {

using Duration = std::chrono::milliseconds;

// Every delay, debounce, retry and timeout goes through a Clock, so that tests
// can run a 60-second retry in an instant with the virtual clock of
// tests/support. Callbacks run on the thread that scheduled them, from its
// event loop (the virtual clock runs them inside advance()).
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 monotonicMs() const = 0;

    // Runs fn once after delay unless cancelled first. Never runs it synchronously.
    virtual TimerId callAfter(Duration delay, std::function<void()> fn) = 0;
    // Called on the thread that scheduled the call.
    virtual void cancel(TimerId id) = 0;

    // Suspends for delay. Throws CancelledError when stop is requested first
    // (also when it was requested before the call). Stop may be requested from
    // any thread; the sleeper always resumes on its own thread.
    QCoro::Task<void> sleep(Duration delay, std::stop_token stop = {});

    // The real clock of the process.
    static Clock &system();
};

// A single-shot timer that can be restarted: the building block of debounces.
// Restarting cancels the pending call. Destroying it cancels too.
class Debouncer {
public:
    Debouncer(Clock &clock, Duration delay) : m_clock(clock), m_delay(delay) {}
    ~Debouncer() { cancel(); }
    Debouncer(const Debouncer &) = delete;
    Debouncer &operator=(const Debouncer &) = delete;

    void schedule(std::function<void()> fn);
    void cancel();
    bool isPending() const { return m_pending; }
    void setDelay(Duration delay) { m_delay = delay; }

private:
    Clock &m_clock;
    Duration m_delay;
    Clock::TimerId m_id = 0;
    bool m_pending = false;
};

} // namespace tandro
