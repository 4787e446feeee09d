// Coroutine conventions: spawn() for started-and-forgotten tasks, TaskHandle for one cancellable task.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stop_token>

// Coroutine conventions (see docs/ARCHITECTURE.md, "Async"):
//  - Asynchronous work is QCoro::Task<T>. Coroutine parameters are taken by value.
//  - No coroutine lambda captures anything; no lambda is built inside a
//    co_await expression (build it in a named variable first).
//  - Cancellation is a std::stop_token passed by value; sleeps and network
//    replies honour it and throw CancelledError; runProcess ends the child and
//    returns a result marked cancelled (throwIfCancelled() turns it into the error).
//  - Nothing is started and forgotten except through spawn(), which reports
//    what escapes instead of losing it.
namespace tandro {

using ErrorReporter = std::function<void(const QString &label, const QString &message)>;

// Starts task without awaiting it. An exception that escapes it is passed to
// onError, or written to the log when there is none; CancelledError is silent.
void spawn(QCoro::Task<void> task, QString label, ErrorReporter onError = {});

// The labels of the spawned tasks that have not ended yet, one entry per task
// (the same label may appear more than once). Work in flight at quit, or at
// the end of a test, shows here.
QStringList runningSpawnedTasks();

// Runs the calling thread's event loop until every spawned task has ended,
// every child process has been let go (heldChildProcessCount) and every job
// of the background pool has run (runningBackgroundWork), or the limit
// has passed; true when nothing is left. Owners stop their work when they go,
// so this only lets stopped work finish: a child's stopping ladder, a
// coroutine's last lines. For the end of the program and of a test.
bool finishBackgroundWork(std::chrono::milliseconds limit);

// An owner's handle on its one long-running task. start() cancels the task it
// held before; destroying the handle cancels too. The factory receives the stop
// token of the new run.
class TaskHandle {
public:
    TaskHandle() = default;
    ~TaskHandle() { cancel(); }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    void start(const std::function<QCoro::Task<void>(std::stop_token)> &factory, QString label,
               ErrorReporter onError = {});
    void cancel();
    // True from start() until the run finishes or is cancelled.
    bool isActive() const { return m_state && !m_state->finished && !m_state->stop.stop_requested(); }
    std::stop_token token() const { return m_state ? m_state->stop.get_token() : std::stop_token{}; }

private:
    struct State {
        std::stop_source stop;
        bool finished = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace tandro
