// The system clock's timers and sleeps, and the Debouncer that waits for a quiet moment.
#include "base/Clock.h"

#include "base/Channel.h"
#include "base/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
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
        const TimerId id = ++m_next; // atomic: any thread may schedule
        releasePendingTimersAtExit();
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
            {
                QMutexLocker lock(&m_mutex);
                m_timers.remove(id);
            }
            timer->deleteLater();
            fn();
        });
        {
            QMutexLocker lock(&m_mutex);
            m_timers.insert(id, timer);
        }
        timer->start(std::chrono::milliseconds(std::max<qint64>(0, delay.count())));
        return id;
    }

    void cancel(TimerId id) override
    {
        QTimer *timer = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            timer = m_timers.take(id);
        }
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }

    // Timers still pending on the calling thread are deleted with their
    // callbacks (a stopping ladder's last step when the program ends first).
    void deletePendingTimersOfThisThread()
    {
        QList<QTimer *> pending;
        {
            QMutexLocker lock(&m_mutex);
            for (auto it = m_timers.begin(); it != m_timers.end();) {
                if (it.value()->thread() == QThread::currentThread()) {
                    pending.append(it.value());
                    it = m_timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        qDeleteAll(pending);
    }

private:
    // Once per application object: its destructor deletes the main thread's
    // pending timers, which would otherwise outlive it unowned.
    void releasePendingTimersAtExit()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || m_releaseRegisteredFor.load() == app)
            return;
        QMutexLocker lock(&m_mutex);
        if (m_releaseRegisteredFor.load() == app)
            return;
        m_releaseRegisteredFor = app;
        qAddPostRoutine(&deleteSystemClockTimersAtExit);
    }
    static void deleteSystemClockTimersAtExit();

    QElapsedTimer m_elapsed;
    std::atomic<QCoreApplication *> m_releaseRegisteredFor = nullptr;
    std::atomic<TimerId> m_next = 0;
    // Timers live on the thread that scheduled them, which also cancels them;
    // the table is shared by all threads.
    QMutex m_mutex;
    QHash<TimerId, QTimer *> m_timers;
};

// Awaiter for Clock::sleep. Resumes from the clock's callback, or, when stop
// is requested, from a call queued to the sleeper's own thread: the canceller
// may be on any thread, and its stack never runs the sleeping coroutine. The
// timer is cancelled there too, since timers belong to the thread that
// scheduled them. The awaiter only points at the state, which lives in the
// sleeping frame: GCC 12 copies awaiters and destroys aggregate temporaries
// of a co_await expression twice, so the awaiter must be trivially destructible.
struct SleepState {
    Clock *clock = nullptr;
    Duration delay{};
    std::stop_token stop;
    Clock::TimerId id = 0;
    bool scheduled = false;
    std::coroutine_handle<> handle;
    bool done = false;
    bool cancelled = false;
    // Points at this state while the frame waits; the queued stop call holds
    // it weakly, so it never reaches a state that is gone.
    std::shared_ptr<SleepState *> self;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    SleepState() = default;
    SleepState(const SleepState &) = delete;
    SleepState &operator=(const SleepState &) = delete;
    ~SleepState()
    {
        onStop.reset();
        if (scheduled && !done)
            clock->cancel(id);
        if (self)
            *self = nullptr;
    }

    void finish(bool byStop)
    {
        if (done)
            return;
        done = true;
        cancelled = byStop;
        if (byStop)
            clock->cancel(id);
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
        s->self = std::make_shared<SleepState *>(s);
        s->id = s->clock->callAfter(s->delay, [s] { s->finish(false); });
        s->scheduled = true;
        const QPointer<QObject> sleeperThread = detail::channelContextForCurrentThread();
        const std::weak_ptr<SleepState *> weak = s->self;
        s->onStop.emplace(s->stop, std::function<void()>([sleeperThread, weak] {
            QObject *context = sleeperThread.data();
            if (!context)
                return; // the sleeper's thread has ended
            QMetaObject::invokeMethod(
                context,
                [weak] {
                    if (const std::shared_ptr<SleepState *> alive = weak.lock(); alive && *alive)
                        (*alive)->finish(true);
                },
                Qt::QueuedConnection);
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

void SystemClock::deleteSystemClockTimersAtExit()
{
    auto &clock = static_cast<SystemClock &>(Clock::system());
    clock.m_releaseRegisteredFor = nullptr;
    clock.deletePendingTimersOfThisThread();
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
