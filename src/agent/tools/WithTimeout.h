// withTimeout(): runs an operation under a clock deadline, also stopped by the caller's own stop.
#pragma once

#include "agent/tools/ToolErrors.h"
#include "base/Clock.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>

namespace tandro {

namespace detail {
// The deadline of one withTimeout run: a clock callback that stops the
// operation, and the forwarding of the caller's own stop.
class Deadline {
public:
    Deadline(Clock &clock, Duration limit, const std::stop_token &outer);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    std::stop_token token() const { return m_source.get_token(); }
    bool passed() const { return m_passed; }
    // Ends the timer; after this the deadline can no longer pass.
    void disarm();

private:
    Clock &m_clock;
    std::stop_source m_source;
    Clock::TimerId m_timer = 0;
    bool m_armed = true;
    bool m_passed = false;
    std::stop_callback<std::function<void()>> m_forward;
};
} // namespace detail

// Runs the operation against a deadline on the clock. The operation gets a
// stop token that fires when the limit passes (or when `stop` fires) and must
// end soon after: a child process is ended, a sleep throws. When the deadline
// won, TimeoutError is thrown whatever the operation ended with; otherwise its
// result or its error comes back unchanged.
template <class T>
QCoro::Task<T> withTimeout(Clock &clock, Duration limit, std::function<QCoro::Task<T>(std::stop_token)> operation,
                           std::stop_token stop = {})
{
    detail::Deadline deadline(clock, limit, stop);
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        auto task = operation(deadline.token());
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    deadline.disarm();
    if (deadline.passed())
        throw TimeoutError();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

// The same for an operation without a result.
QCoro::Task<void> withTimeout(Clock &clock, Duration limit, std::function<QCoro::Task<void>(std::stop_token)> operation,
                              std::stop_token stop = {});

} // namespace tandro
