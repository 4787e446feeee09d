#pragma once

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <thread>
#include <type_traits>

namespace tandro {

// Runs `work(arguments...)` on a thread of its own so that the caller's event
// loop stays free while a walk, a search or a parse goes through a big
// project; the thread owns copies of everything it reads.
template <typename Work, typename... Arguments>
QCoro::Task<std::invoke_result_t<Work, Arguments...>> inBackground(Work work, Arguments... arguments)
{
    using Result = std::invoke_result_t<Work, Arguments...>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    // The arguments move into the thread: what they hold last (a list of a
    // hundred thousand entries) is freed there, not on the caller's thread.
    // A failure reaches the caller as the awaited future's error, never
    // leaves the thread (which would end the process).
    std::thread([promise = std::move(promise), work, ... arguments = std::move(arguments)]() mutable {
        try {
            promise.addResult(work(std::move(arguments)...));
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }).detach();
    Result result = co_await future;
    co_return result;
}

} // namespace tandro
