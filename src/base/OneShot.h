// OneShot: one answer set once, from any thread, awaited by any number of waiters, with time limits.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"

#include <QMutex>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>
#include <vector>

// One answer, given once, awaited by any number of waiters: a request's
// reply, the outcome of a start that later callers share, a user's choice.
//
//   OneShot<int> answer;                    // copies share the answer
//   answer.set(42);                         // or answer.fail(error); later calls do nothing
//   int v = co_await answer.wait(stop);     // the value, the failure rethrown, or CancelledError
//   auto v = co_await answer.waitAtMost(clock, limit, stop);  // nullopt when the limit passed first
//
// set() and fail() may be called from any thread. A waiter is always resumed
// from its own event loop, never inside set(); a stopped waiter leaves at
// once and the answer stays for the others.
namespace tandro {

template <typename T = void>
class OneShot {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // What a limited wait gives: the answer or nullopt; for OneShot<void>, whether it came in time.
    using Limited = std::conditional_t<std::is_void_v<T>, bool, std::optional<Stored>>;

    struct State {
        QMutex mutex;
        std::optional<Stored> value;
        std::exception_ptr error;
        // One wake-up per waiter; a waiter that left is skipped.
        std::vector<ChannelWriter<std::monostate>> waiters;

        bool isDone() const { return value.has_value() || error != nullptr; }
    };

public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // The first answer wins; true when this call gave it.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool set(U value)
    {
        return settle([&value](State &state) { state.value.emplace(std::move(value)); });
    }
    template <typename U = T>
    requires std::is_void_v<U> bool set()
    {
        return settle([](State &state) { state.value.emplace(); });
    }
    bool fail(std::exception_ptr error)
    {
        return settle([&error](State &state) { state.error = std::move(error); });
    }
    template <typename E>
    requires std::is_base_of_v<std::exception, E> bool fail(E error)
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    bool isDone() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->isDone();
    }

    // The answer (a copy for each waiter), or its failure rethrown. Throws
    // CancelledError when stop fires first.
    QCoro::Task<T> wait(std::stop_token stop = {}) const
    {
        const std::shared_ptr<State> state = m_state;
        co_await untilDone(state, std::move(stop));
        co_return answerOf(*state);
    }

    // As wait(), but nullopt (false for OneShot<void>) once limit has passed
    // on clock without an answer.
    QCoro::Task<Limited> waitAtMost(Clock &clock, Duration limit, std::stop_token stop = {}) const
    {
        const std::shared_ptr<State> state = m_state;
        // One token for the wait: the caller's stop or the limit.
        std::stop_source waitStop;
        bool timedOut = false;
        const std::function<void()> forwardStop = [&waitStop] { waitStop.request_stop(); };
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        onStop.emplace(stop, forwardStop);
        bool *flag = &timedOut;
        std::stop_source *source = &waitStop;
        const std::function<void()> onLimit = [flag, source] {
            *flag = true;
            source->request_stop();
        };
        const LimitTimer timer{&clock, clock.callAfter(limit, onLimit)};
        try {
            co_await untilDone(state, waitStop.get_token());
        } catch (const CancelledError &) {
            onStop.reset();
            // An answer given before the limit counts, though its waiter had
            // not resumed yet.
            bool answered = false;
            {
                QMutexLocker lock(&state->mutex);
                answered = state->isDone();
            }
            if (!timedOut || stop.stop_requested())
                throw;
            if (!answered)
                co_return Limited();
        }
        onStop.reset();
        if constexpr (std::is_void_v<T>) {
            answerOf(*state);
            co_return true;
        } else {
            co_return answerOf(*state);
        }
    }

private:
    // Cancels the limit with the frame that set it, however the frame ends.
    struct LimitTimer {
        Clock *clock;
        Clock::TimerId id;
        ~LimitTimer() { clock->cancel(id); }
    };

    template <typename Fn>
    bool settle(Fn &&fill)
    {
        std::vector<ChannelWriter<std::monostate>> waiters;
        {
            QMutexLocker lock(&m_state->mutex);
            if (m_state->isDone())
                return false;
            fill(*m_state);
            waiters = std::exchange(m_state->waiters, {});
        }
        for (ChannelWriter<std::monostate> &waiter : waiters)
            waiter.finish();
        return true;
    }

    static QCoro::Task<void> untilDone(std::shared_ptr<State> state, std::stop_token stop)
    {
        if (stop.stop_requested())
            throw CancelledError();
        auto [writer, woken] = makeChannel<std::monostate>();
        {
            QMutexLocker lock(&state->mutex);
            if (state->isDone())
                co_return;
            std::erase_if(state->waiters, [](const ChannelWriter<std::monostate> &w) { return w.isConsumerGone(); });
            state->waiters.push_back(std::move(writer));
        }
        try {
            co_await woken.next(stop);
        } catch (const CancelledError &) {
            // An answer given before the stop counts, though its waiter had
            // not resumed yet.
            QMutexLocker lock(&state->mutex);
            if (!state->isDone())
                throw;
        }
    }

    static T answerOf(State &state)
    {
        QMutexLocker lock(&state.mutex);
        if (state.error)
            std::rethrow_exception(state.error);
        if constexpr (!std::is_void_v<T>) {
            // A copy: every waiter reads the same answer.
            T copy = *state.value;
            return copy;
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace tandro
