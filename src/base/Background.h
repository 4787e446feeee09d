// Work run on the background thread pool (a walk, a search, a parse) while the event loop stays free.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QRunnable>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace tandro {

namespace detail {

// Queues job on the background pool: a bounded set of threads the process
// owns, which the end of the program and of every test waits for
// (finishBackgroundWork). The pool deletes the job once it has run.
void startInBackground(std::unique_ptr<QRunnable> job);

template <typename Job>
class BackgroundJob final : public QRunnable {
public:
    explicit BackgroundJob(Job job) : m_job(std::move(job)) {}
    void run() override { m_job(); }

private:
    Job m_job;
};

} // namespace detail

// Background jobs queued or running now. Work in flight at quit, or at the
// end of a test, shows here.
int runningBackgroundWork();

// Runs `work(arguments...)` on a thread of the background pool so that the
// caller's event loop stays free while a walk, a search or a parse goes
// through a big project; the job owns copies of everything it reads.
template <typename Work, typename... Arguments>
QCoro::Task<std::invoke_result_t<Work, Arguments...>> inBackground(Work work, Arguments... arguments)
{
    using Result = std::invoke_result_t<Work, Arguments...>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    // The arguments move into the job: what they hold last (a list of a
    // hundred thousand entries) is freed there, not on the caller's thread.
    // A failure reaches the caller as the awaited future's error, never
    // leaves the job (which would end the process).
    auto job = [promise = std::move(promise), work, ... arguments = std::move(arguments)]() mutable {
        try {
            promise.addResult(work(std::move(arguments)...));
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    };
    detail::startInBackground(std::make_unique<detail::BackgroundJob<decltype(job)>>(std::move(job)));
    Result result = co_await future;
    co_return result;
}

} // namespace tandro
