// Spins the event loop until a task is done or its time is up.
#include "support/Sync.h"

#include "base/Async.h"

#include <QThread>

namespace tandro::test {

namespace detail {
// done is a reference because the runner coroutine sets it while events are processed here; a copy
// would never change.
void spinUntil(const bool &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        // Checked only between rounds, so a handler that blocks delays the time-out.
        if (deadline.hasExpired())
            throw Error(QStringLiteral("runSync: the task did not finish in time"));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}
} // namespace detail

bool spinUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The predicate may have turned true since the loop tested it, so it gets a last look.
        // With timeoutMs 0 no events run.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

bool spinUntilSpawnedTasksEnd(int timeoutMs)
{
    // The list is read anew each round, so tasks spawned meanwhile are waited for too.
    return spinUntil([] { return runningSpawnedTasks().isEmpty(); }, timeoutMs);
}

bool spinUntilSpawnedTaskEnds(const QString &label, int timeoutMs)
{
    // True at once when no task has this label.
    return spinUntil([&label] { return !runningSpawnedTasks().contains(label); }, timeoutMs);
}

} // namespace tandro::test
