// The deadline's timer and stop forwarding, and the run of an operation under it.
#include "agent/tools/WithTimeout.h"

namespace tandro {

namespace detail {

// Puts a clock timer and the caller's stop behind one stop token, so an operation sees a single
// signal whichever comes first, and runs operations without a result through the bool form of
// withTimeout.
Deadline::Deadline(Clock &clock, Duration limit, const std::stop_token &outer)
    : m_clock(clock), m_forward(outer, std::function<void()>([this] { m_source.request_stop(); }))
{
    m_timer = m_clock.callAfter(limit, [this] {
        m_armed = false;
        m_passed = true;
        m_source.request_stop();
    });
}

Deadline::~Deadline()
{
    disarm();
}

void Deadline::disarm()
{
    if (m_armed) {
        m_armed = false;
        m_clock.cancel(m_timer);
    }
}

} // namespace detail

namespace {
// withTimeout<T> keeps its result in an optional<T>, which cannot hold void, so true stands in.
// Taking the operation by value keeps it alive in this coroutine's frame.
QCoro::Task<bool> runVoid(std::function<QCoro::Task<void>(std::stop_token)> operation, std::stop_token stop)
{
    auto task = operation(stop);
    co_await std::move(task);
    co_return true;
}
} // namespace

QCoro::Task<void> withTimeout(Clock &clock, Duration limit, std::function<QCoro::Task<void>(std::stop_token)> operation,
                              std::stop_token stop)
{
    std::function<QCoro::Task<bool>(std::stop_token)> wrapped = [operation](std::stop_token token) {
        return runVoid(operation, token);
    };
    auto task = withTimeout<bool>(clock, limit, wrapped, stop);
    co_await std::move(task);
}

} // namespace tandro
