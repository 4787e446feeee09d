// Attempt: awaits a fallible task and gives its value or the text of what it threw; a stop passes on.
#pragma once

#include "base/Error.h"
#include "base/Log.h"
#include "base/Logging.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <type_traits>
#include <utility>

// The await / catch / report step that every caller of a fallible task
// repeats, once: the task's value, or the text of what it threw. A stop
// (CancelledError) is no failure and is passed on.
namespace tandro {

template <class T>
struct Attempt {
    std::optional<T> value;
    // The error's text when the task threw.
    std::optional<QString> failure;

    bool succeeded() const { return !failure.has_value(); }
};

template <>
struct Attempt<void> {
    std::optional<QString> failure;

    bool succeeded() const { return !failure.has_value(); }
};

namespace attempt_detail {
inline void report(const QString &label, const QString &failure)
{
    if (!label.isEmpty())
        logLine(lcBase(), QStringLiteral("❌"), QStringLiteral("[FAILED]"), label + QStringLiteral(": ") + failure);
}
} // namespace attempt_detail

// Awaits task. On failure the text is kept and, when label is given, logged
// once as "<label>: <text>". Rethrows CancelledError.
template <class T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task, QString label = {})
{
    Attempt<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value = co_await std::move(task);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        outcome.failure = errorMessage(e);
        attempt_detail::report(label, *outcome.failure);
    }
    co_return outcome;
}

} // namespace tandro
