// runSync: runs a coroutine task to its end in a test, with a time-out, giving its value or its failure.
#pragma once

#include "base/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro::test {

namespace detail {
// What the runner coroutine reports. Shared with it, so that a task that goes
// on after runSync gave up writes into this and never into runSync's frame.
template <typename T>
struct SyncOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
struct SyncVoid {};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<SyncOutcome<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::shared_ptr<SyncOutcome<SyncVoid>> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
void spinUntil(const bool &done, int timeoutMs);
} // namespace detail

// Runs the event loop until task finishes and returns its value, rethrowing its
// exception (QCoro::waitFor would swallow it). Fails with an Error after
// timeoutMs, a bound for a fault: a busy machine (the soak runs twice as
// many sanitizer tests as cores beside a busy loop on each) takes tens of
// seconds for work that starts many git processes. The task may then still
// finish later, harmlessly.
template <typename T>
T runSync(QCoro::Task<T> task, int timeoutMs = 60000)
{
    auto outcome = std::make_shared<detail::SyncOutcome<T>>();
    [[maybe_unused]] auto runner = detail::capture(std::move(task), outcome);
    detail::spinUntil(outcome->done, timeoutMs);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

inline void runSync(QCoro::Task<void> task, int timeoutMs = 60000)
{
    auto outcome = std::make_shared<detail::SyncOutcome<detail::SyncVoid>>();
    [[maybe_unused]] auto runner = detail::captureVoid(std::move(task), outcome);
    detail::spinUntil(outcome->done, timeoutMs);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

// Finished tasks, for doubles whose work is done when they are called: a
// double records what it needs in a plain lambda and returns one of these
// (a coroutine lambda captures nothing: scripts/check-coroutine-lambdas).
template <typename T>
QCoro::Task<T> readyTask(T value)
{
    co_return value;
}
inline QCoro::Task<void> readyTask()
{
    co_return;
}
template <typename T>
QCoro::Task<T> failedTask(Error error)
{
    throw error;
    co_return T{};
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop until every spawned task has ended: the work a click,
// a view or a stopped owner set off. False when some is still running after
// timeoutMs (a bound for a fault, never a wait for a moment to pass).
bool spinUntilSpawnedTasksEnd(int timeoutMs = 20000);
// The same for the spawned tasks of one label.
bool spinUntilSpawnedTaskEnds(const QString &label, int timeoutMs = 20000);

} // namespace tandro::test
