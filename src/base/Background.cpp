// The process's bounded background thread pool, and the count of jobs queued or running on it.
#include "base/Background.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace tandro {

namespace {

std::atomic<int> &jobsInFlight()
{
    static std::atomic<int> count = 0;
    return count;
}

// Made once and never destroyed: a job still running when the program ends
// past its shutdown window must not hold the exit up in a destructor that
// waits for it (finishBackgroundWork has waited its bounded while already).
QThreadPool &pool()
{
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        made->setObjectName(QStringLiteral("background"));
        return made;
    }();
    return *threads;
}

// Counts the job from its queueing to the end of its run, its arguments freed.
class CountedJob final : public QRunnable {
public:
    explicit CountedJob(std::unique_ptr<QRunnable> job) : m_job(std::move(job)) {}
    ~CountedJob() override { jobsInFlight().fetch_sub(1); }
    void run() override
    {
        m_job->run();
        m_job.reset();
    }

private:
    std::unique_ptr<QRunnable> m_job;
};

} // namespace

namespace detail {

void startInBackground(std::unique_ptr<QRunnable> job)
{
    jobsInFlight().fetch_add(1);
    pool().start(new CountedJob(std::move(job)));
}

} // namespace detail

int runningBackgroundWork()
{
    return jobsInFlight().load();
}

} // namespace tandro
