#pragma once

#include "base/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tandro::test {

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr *error, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
void spinUntil(const bool &done, int timeoutMs);
} // namespace detail

// Runs the event loop until task finishes and returns its value, rethrowing its
// exception (QCoro::waitFor would swallow it). Fails with an Error after timeoutMs.
template <typename T>
T runSync(QCoro::Task<T> task, int timeoutMs = 20000)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture(std::move(task), &value, &error, &done);
    detail::spinUntil(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runSync(QCoro::Task<void> task, int timeoutMs = 20000)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), &error, &done);
    detail::spinUntil(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

} // namespace tandro::test
