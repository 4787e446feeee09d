#include "base/Clock.h"

#include "base/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace tandro {

namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { m_elapsed.start(); }

    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

    TimerId callAfter(Duration delay, std::function<void()> fn) override
    {
        const TimerId id = ++m_next;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
            m_timers.remove(id);
            timer->deleteLater();
            fn();
        });
        m_timers.insert(id, timer);
        timer->start(std::chrono::milliseconds(std::max<qint64>(0, delay.count())));
        return id;
    }

    void cancel(TimerId id) override
    {
        if (QTimer *timer = m_timers.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    QElapsedTimer m_elapsed;
    TimerId m_next = 0;
    // Timers live on the thread that scheduled them; the system clock is used
    // from the main thread (background work uses its own event loop and clock).
    QHash<TimerId, QTimer *> m_timers;
};

// Awaiter for Clock::sleep. Resumes from the clock's callback, or, when stop
// is requested, from a queued call so that the canceller's stack never runs
// the sleeping coroutine. The awaiter only points at the state, which lives in
// the sleeping frame: GCC 12 copies awaiters and destroys aggregate temporaries
// of a co_await expression twice, so the awaiter must be trivially destructible.
struct SleepState {
    Clock *clock = nullptr;
    Duration delay{};
    std::stop_token stop;
    Clock::TimerId id = 0;
    std::coroutine_handle<> handle;
    bool done = false;
    bool cancelled = false;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    void finish(bool byStop)
    {
        if (done)
            return;
        done = true;
        cancelled = byStop;
        handle.resume();
    }
};

struct SleepAwaiter {
    SleepState *state;

    bool await_ready() const noexcept { return state->stop.stop_requested(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        SleepState *s = state;
        s->handle = h;
        s->id = s->clock->callAfter(s->delay, [s] { s->finish(false); });
        s->onStop.emplace(s->stop, std::function<void()>([s] {
            s->clock->cancel(s->id);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [s] { s->finish(true); }, Qt::QueuedConnection);
        }));
    }

    void await_resume()
    {
        state->onStop.reset();
        if (state->cancelled || (!state->done && state->stop.stop_requested()))
            throw CancelledError();
    }
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancelledError();
    SleepState state;
    state.clock = this;
    state.delay = delay;
    state.stop = stop;
    SleepAwaiter awaiter{&state};
    co_await awaiter;
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

void Debouncer::schedule(std::function<void()> fn)
{
    cancel();
    m_pending = true;
    m_id = m_clock.callAfter(m_delay, [this, fn = std::move(fn)] {
        m_pending = false;
        fn();
    });
}

void Debouncer::cancel()
{
    if (m_pending) {
        m_clock.cancel(m_id);
        m_pending = false;
    }
}

} // namespace tandro
