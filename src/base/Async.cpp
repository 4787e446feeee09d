// The record of spawned tasks in flight, the wait for them at quit, and TaskHandle's start and cancel.
#include "base/Async.h"

#include "base/Background.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Logging.h"
#include "base/Process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QTimer>

namespace tandro {

namespace {

// Spawned tasks in flight, by label. Tasks may be spawned on any thread.
struct RunningTasks {
    QMutex mutex;
    QHash<QString, int> counts;
};

RunningTasks &runningTasks()
{
    static RunningTasks tasks;
    return tasks;
}

// Counts one task from its start to its end, however it ends.
class RunningTaskMark {
public:
    explicit RunningTaskMark(QString label) : m_label(std::move(label))
    {
        RunningTasks &tasks = runningTasks();
        const QMutexLocker lock(&tasks.mutex);
        ++tasks.counts[m_label];
    }
    ~RunningTaskMark()
    {
        RunningTasks &tasks = runningTasks();
        const QMutexLocker lock(&tasks.mutex);
        const auto found = tasks.counts.find(m_label);
        if (found != tasks.counts.end() && --found.value() <= 0)
            tasks.counts.erase(found);
    }
    RunningTaskMark(const RunningTaskMark &) = delete;
    RunningTaskMark &operator=(const RunningTaskMark &) = delete;

private:
    QString m_label;
};

QCoro::Task<void> guarded(QCoro::Task<void> task, QString label, ErrorReporter onError)
{
    const RunningTaskMark running(label);
    QString message;
    try {
        co_await std::move(task);
        co_return;
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &e) {
        message = errorMessage(e);
    } catch (...) {
        message = unexpectedFailureText();
    }
    if (onError)
        onError(label, message);
    else
        logLine(lcBase(), QStringLiteral("❌"), QStringLiteral("[TASK]"), label + QStringLiteral(" failed: ") + message);
}

QCoro::Task<void> runMarkingFinished(QCoro::Task<void> task, std::shared_ptr<void> keepAlive, bool *finished)
{
    // keepAlive owns *finished until the run ends.
    Q_UNUSED(keepAlive);
    try {
        co_await std::move(task);
    } catch (...) {
        *finished = true;
        throw;
    }
    *finished = true;
}

} // namespace

void spawn(QCoro::Task<void> task, QString label, ErrorReporter onError)
{
    // The returned task is dropped on purpose: QCoro keeps the frame alive until
    // it finishes, and guarded() catches everything.
    [[maybe_unused]] auto detached = guarded(std::move(task), std::move(label), std::move(onError));
}

QStringList runningSpawnedTasks()
{
    RunningTasks &tasks = runningTasks();
    const QMutexLocker lock(&tasks.mutex);
    QStringList labels;
    for (auto it = tasks.counts.cbegin(); it != tasks.counts.cend(); ++it) {
        for (int i = 0; i < it.value(); ++i)
            labels.append(it.key());
    }
    labels.sort();
    return labels;
}

bool finishBackgroundWork(std::chrono::milliseconds limit)
{
    const auto noneLeft = [] {
        if (heldChildProcessCount() > 0 || runningBackgroundWork() > 0)
            return false;
        RunningTasks &tasks = runningTasks();
        const QMutexLocker lock(&tasks.mutex);
        return tasks.counts.isEmpty();
    };
    if (noneLeft())
        return true;
    const QDeadlineTimer deadline(limit.count());
    // Turns of the loop at the top level, not a nested loop: only there do
    // the objects that finished work deleted later go (a nested loop holds
    // back what was deleted later from handlers outside it). The timer wakes
    // each wait.
    QTimer wake;
    wake.start(5);
    while (!noneLeft()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void TaskHandle::start(const std::function<QCoro::Task<void>(std::stop_token)> &factory, QString label,
                       ErrorReporter onError)
{
    cancel();
    auto state = std::make_shared<State>();
    m_state = state;
    bool *finished = &state->finished;
    spawn(runMarkingFinished(factory(state->stop.get_token()), state, finished), std::move(label),
          std::move(onError));
}

void TaskHandle::cancel()
{
    if (m_state) {
        m_state->stop.request_stop();
        m_state.reset();
    }
}

} // namespace tandro
