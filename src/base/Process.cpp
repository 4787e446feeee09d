// How child processes run: finding the program, bounded output, the stop ladder over the process tree.
#include "base/Process.h"

#include "base/Error.h"
#include "base/ProcessTree.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <functional>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace tandro {

namespace {
std::atomic<int> heldChildProcesses{0};
} // namespace

int heldChildProcessCount()
{
    return heldChildProcesses.load();
}

void ProcessResult::throwIfCancelled() const
{
    if (cancelled)
        throw CancelledError();
}

QString findProgram(const QString &program, const QMap<QString, QString> &environment)
{
    if (program.isEmpty())
        return {};
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    // "./tool" or "bin/tool" would depend on the current folder.
    if (program.contains(QLatin1Char('/')))
        return {};
    const QString path = environment.contains(QStringLiteral("PATH")) ? environment.value(QStringLiteral("PATH"))
                                                                      : qEnvironmentVariable("PATH");
    // Empty and relative entries of PATH ("", ".", "bin") name the current
    // folder or folders below it: never searched.
    QStringList folders;
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    if (folders.isEmpty())
        return {}; // findExecutable would fall back to the application's PATH
    return QStandardPaths::findExecutable(program, folders);
}

namespace detail {

// The end of a run, shared between the process and whoever waits for it, so
// that waiters outlive the process object.
struct Completion {
    std::optional<ProcessResult> result;
    std::vector<std::pair<std::coroutine_handle<>, QPointer<QObject>>> waiters;

    void complete(ProcessResult value)
    {
        if (result)
            return;
        result = std::move(value);
        // Waiters resume from their own event loop, never from inside the
        // process's signal, so they may delete what they like.
        for (auto &waiter : std::exchange(waiters, {})) {
            if (!waiter.second)
                continue;
            const auto resume = [handle = waiter.first] { handle.resume(); };
            QMetaObject::invokeMethod(waiter.second.data(), resume, Qt::QueuedConnection);
        }
    }
};

// Holds a plain pointer: GCC 12 copies awaiters and may not balance the
// copies, so the waiting frame keeps the shared state in a named local.
struct CompletionAwaiter {
    Completion *state;

    bool await_ready() const { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiters.emplace_back(handle, QPointer<QObject>(channelContextForCurrentThread()));
    }
    ProcessResult await_resume() const { return *state->result; }
};

namespace {

void appendBounded(QByteArray &target, const QByteArray &chunk, qint64 limit, bool &truncated)
{
    const qint64 room = std::max<qint64>(0, limit - target.size());
    if (chunk.size() <= room) {
        target.append(chunk);
        return;
    }
    target.append(chunk.left(room));
    truncated = true;
}

void appendTail(QByteArray &target, const QByteArray &chunk, qint64 limit, bool &truncated)
{
    target.append(chunk);
    if (target.size() > limit) {
        target.remove(0, target.size() - std::max<qint64>(0, limit));
        truncated = true;
    }
}

} // namespace

enum class OutputMode { capture, stream };

namespace {

// Whether anything of a process group is still there (zombies included).
bool groupExists(pid_t group)
{
    return group > 0 && (::kill(-group, 0) == 0 || errno == EPERM);
}

// The rest of a stopping ladder for a group whose leader has already left (a
// command that ignores SIGTERM outlives its shell): on the real clock, up to
// SIGKILL, ending early once the group is gone. It holds nothing but the
// group's id, so it outlives the process object without keeping it.
void finishGroupLadder(pid_t group, Duration grace, bool terminated)
{
    Clock::system().callAfter(grace, [group, grace, terminated] {
        if (!groupExists(group))
            return;
        if (!terminated) {
            ::kill(-group, SIGTERM);
            finishGroupLadder(group, grace, true);
            return;
        }
        ::kill(-group, SIGKILL);
    });
}

// Freezes the tree, sends the signal to every member and its group, and lets
// them run again to take it (after SIGKILL there is nothing to resume).
void signalTree(ProcessTree &tree, pid_t group, int signal)
{
    tree.freeze();
    tree.signalAll(signal);
    if (groupExists(group))
        ::kill(-group, signal);
    if (signal != SIGKILL)
        tree.signalAll(SIGCONT);
}

// The rest of a stopping ladder for the descendants that outlived the child
// (endDescendants), like finishGroupLadder; the tree holds them by pidfd.
void finishTreeLadder(std::shared_ptr<ProcessTree> tree, pid_t group, Duration grace, bool terminated)
{
    Clock::system().callAfter(grace, [tree, group, grace, terminated] {
        if (!tree->anyAlive() && !groupExists(group))
            return;
        if (!terminated) {
            signalTree(*tree, group, SIGTERM);
            finishTreeLadder(tree, group, grace, true);
            return;
        }
        signalTree(*tree, group, SIGKILL);
    });
}

} // namespace

// One child and its pipes, timers and stopping ladder. Lives on the thread
// that started it; deleted with deleteLater (see makeCore).
class ProcessCore : public QObject {
public:
    ProcessCore(ProcessSpec spec, OutputMode mode)
        : m_spec(std::move(spec)), m_mode(mode), m_clock(m_spec.clock ? m_spec.clock : &Clock::system()),
          m_completion(std::make_shared<Completion>())
    {
        ++heldChildProcesses;
    }

    ~ProcessCore() override
    {
        --heldChildProcesses;
        cancelTimers();
        if (m_process) {
            QObject::disconnect(m_process, nullptr, this, nullptr);
            if (m_process->state() != QProcess::NotRunning) {
                signalGroup(SIGKILL);
                m_process->kill();
                m_process->waitForFinished(1000);
            }
        }
        if (!m_completion->result) {
            m_cancelled = true;
            complete(-1, ProcessExitStatus::crashed);
        }
    }

    ProcessCore(const ProcessCore &) = delete;
    ProcessCore &operator=(const ProcessCore &) = delete;

    ChannelWriter<QByteArray> stdoutWriter;
    std::function<void(const QByteArray &)> onStandardError;
    std::function<void()> onFinished;

    const std::shared_ptr<Completion> &completion() const { return m_completion; }
    bool isDone() const { return m_completion->result.has_value(); }
    bool isRunning() const { return m_process && !isDone() && m_process->state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QByteArray standardError() const { return m_stderr; }

    void start()
    {
        m_program = findProgram(m_spec.program, m_spec.environment);
        if (m_program.isEmpty()) {
            failToStart(QStringLiteral("Program not found: ") + m_spec.program);
            return;
        }
        m_process = new QProcess(this);
        m_process->setProgram(m_program);
        m_process->setArguments(m_spec.arguments);
        if (!m_spec.workingDirectory.isEmpty() && m_spec.workingDirectoryDescriptor < 0)
            m_process->setWorkingDirectory(m_spec.workingDirectory);
        if (!m_spec.environment.isEmpty() || !m_spec.removedEnvironment.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString &name : std::as_const(m_spec.removedEnvironment))
                env.remove(name);
            for (auto it = m_spec.environment.cbegin(); it != m_spec.environment.cend(); ++it)
                env.insert(it.key(), it.value());
            m_process->setProcessEnvironment(env);
        }
        m_process->setProcessChannelMode(m_spec.mergeStandardError ? QProcess::MergedChannels
                                                                   : QProcess::SeparateChannels);
        // A group of its own, so that stopping reaches what the child started.
        // The folder by its descriptor, when one is given; a child that cannot
        // enter it ends before the program runs. This runs in the child
        // between fork and exec: only async-signal-safe calls.
        m_process->setChildProcessModifier(
            [folder = m_spec.workingDirectoryDescriptor, subreaper = m_spec.endDescendants] {
                ::setpgid(0, 0);
                if (subreaper)
                    ProcessTree::makeSubreaper();
                if (folder >= 0 && ::fchdir(folder) != 0)
                    ::_exit(127);
            });

        QObject::connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(); });
        QObject::connect(m_process, &QProcess::readyReadStandardError, this, [this] { readStandardError(); });
        QObject::connect(m_process, &QProcess::finished, this,
                         [this](int exitCode, QProcess::ExitStatus status) { processFinished(exitCode, status); });
        QObject::connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart && !isDone())
                failToStart(QStringLiteral("Failed to start ") + m_program + QStringLiteral(": ") +
                            m_process->errorString());
        });

        m_process->start(QIODevice::ReadWrite);
        if (isDone())
            return;
        if (const qint64 pid = m_process->processId(); pid > 0) {
            ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid)); // the child may not have done it yet
            m_group = static_cast<pid_t>(pid);
            if (m_spec.endDescendants)
                m_tree = std::make_shared<ProcessTree>(m_group);
        }
        if (m_spec.stdinData) {
            m_process->write(*m_spec.stdinData);
            closeStandardInput();
        } else if (m_mode == OutputMode::capture) {
            closeStandardInput();
        }
        if (m_spec.timeout) {
            m_timeoutTimer = m_clock->callAfter(*m_spec.timeout, [this] {
                m_timeoutTimer = 0;
                m_timedOut = true;
                requestStop();
            });
        }
    }

    bool write(const QByteArray &data)
    {
        if (!isRunning() || m_stdinClosed)
            return false;
        return m_process->write(data) == data.size();
    }

    void closeStandardInput()
    {
        if (m_process && !m_stdinClosed) {
            m_stdinClosed = true;
            m_process->closeWriteChannel();
        }
    }

    void cancel()
    {
        if (isDone())
            return;
        m_cancelled = true;
        requestStop();
    }

    // The stopping ladder.
    void requestStop()
    {
        if (m_stopping || !isRunning())
            return;
        m_stopping = true;
        if (!m_stdinClosed) {
            closeStandardInput();
            m_ladderTimer = m_clock->callAfter(m_spec.stopGrace, [this] {
                m_ladderTimer = 0;
                terminate();
            });
        } else {
            terminate();
        }
    }

    // After the owner is gone: stop the child on the real clock and delete
    // this object once it has ended.
    void detach(std::shared_ptr<ProcessCore> self)
    {
        if (isDone())
            return;
        m_self = std::move(self);
        cancelTimers();
        m_clock = &Clock::system();
        m_stopping = false;
        requestStop();
    }

private:
    void terminate()
    {
        m_terminated = true;
        signalGroup(SIGTERM);
        m_ladderTimer = m_clock->callAfter(m_spec.stopGrace, [this] {
            m_ladderTimer = 0;
            signalGroup(SIGKILL);
        });
    }

    void signalGroup(int signal)
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return; // not reaped before this point, so the id still names our child
        if (m_tree) {
            signalTree(*m_tree, m_group, signal);
            return;
        }
        const auto pid = static_cast<pid_t>(m_process->processId());
        if (pid <= 0)
            return;
        if (::kill(-pid, signal) != 0)
            ::kill(pid, signal);
    }

    void readStandardOutput()
    {
        const QByteArray chunk = m_process->readAllStandardOutput();
        if (chunk.isEmpty())
            return;
        m_stdoutBytes += chunk.size();
        if (m_mode == OutputMode::stream)
            stdoutWriter.push(chunk);
        else
            appendBounded(m_stdout, chunk, m_spec.outputLimit, m_stdoutTruncated);
    }

    void readStandardError()
    {
        if (m_spec.mergeStandardError)
            return;
        const QByteArray chunk = m_process->readAllStandardError();
        if (chunk.isEmpty())
            return;
        m_stderrBytes += chunk.size();
        if (m_mode == OutputMode::stream) {
            appendTail(m_stderr, chunk, m_spec.outputLimit, m_stderrTruncated);
            if (onStandardError)
                onStandardError(chunk);
        } else {
            appendBounded(m_stderr, chunk, m_spec.outputLimit, m_stderrTruncated);
        }
    }

    void processFinished(int exitCode, QProcess::ExitStatus status)
    {
        if (isDone())
            return;
        readStandardOutput();
        readStandardError();
        // A stop ends only when the whole group is gone, not with the child.
        if (m_stopping && m_tree && (m_tree->anyAlive() || groupExists(m_group)))
            finishTreeLadder(m_tree, m_group, m_spec.stopGrace, m_terminated);
        else if (m_stopping && !m_tree && groupExists(m_group))
            finishGroupLadder(m_group, m_spec.stopGrace, m_terminated);
        complete(exitCode, status == QProcess::NormalExit ? ProcessExitStatus::normal : ProcessExitStatus::crashed);
    }

    void failToStart(QString message)
    {
        m_failedToStart = true;
        m_errorMessage = std::move(message);
        complete(-1, ProcessExitStatus::normal);
    }

    void complete(int exitCode, ProcessExitStatus status)
    {
        cancelTimers();
        ProcessResult result;
        result.program = m_program;
        result.exitCode = exitCode;
        result.exitStatus = status;
        result.standardOutput = m_stdout;
        result.standardError = m_stderr;
        result.stdoutTruncated = m_stdoutTruncated;
        result.stderrTruncated = m_stderrTruncated;
        result.stdoutBytes = m_stdoutBytes;
        result.stderrBytes = m_stderrBytes;
        result.timedOut = m_timedOut;
        result.cancelled = m_cancelled;
        result.failedToStart = m_failedToStart;
        result.errorMessage = m_errorMessage;
        if (m_mode == OutputMode::stream)
            stdoutWriter.finish();
        m_completion->complete(std::move(result));
        if (onFinished)
            onFinished();
        // Last: this may delete the object (later, never now).
        m_self.reset();
    }

    void cancelTimers()
    {
        if (m_timeoutTimer)
            m_clock->cancel(std::exchange(m_timeoutTimer, 0));
        if (m_ladderTimer)
            m_clock->cancel(std::exchange(m_ladderTimer, 0));
    }

    ProcessSpec m_spec;
    OutputMode m_mode;
    Clock *m_clock;
    std::shared_ptr<Completion> m_completion;
    std::shared_ptr<ProcessCore> m_self;
    // With endDescendants: every process below the child, for the ladder.
    std::shared_ptr<ProcessTree> m_tree;
    QProcess *m_process = nullptr;
    QString m_program;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QString m_errorMessage;
    Clock::TimerId m_timeoutTimer = 0;
    Clock::TimerId m_ladderTimer = 0;
    // The child's process group, fixed at start: it outlives the child while
    // anything the child started is still in it.
    pid_t m_group = 0;
    bool m_terminated = false;
    bool m_stdinClosed = false;
    bool m_stopping = false;
    bool m_stdoutTruncated = false;
    qint64 m_stdoutBytes = 0;
    qint64 m_stderrBytes = 0;
    bool m_stderrTruncated = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
    bool m_failedToStart = false;
};

namespace {

// The core may be in the middle of one of its own signal handlers when the
// last owner lets go of it.
std::shared_ptr<ProcessCore> makeCore(ProcessSpec spec, OutputMode mode)
{
    return std::shared_ptr<ProcessCore>(new ProcessCore(std::move(spec), mode),
                                        [](ProcessCore *core) { core->deleteLater(); });
}

} // namespace

} // namespace detail

QCoro::Task<ProcessResult> runProcess(ProcessSpec spec, std::stop_token stop)
{
    if (stop.stop_requested()) {
        ProcessResult result;
        result.program = findProgram(spec.program, spec.environment);
        result.cancelled = true;
        co_return result;
    }
    const auto core = detail::makeCore(std::move(spec), detail::OutputMode::capture);
    core->start();
    // request_stop() may come from another thread: hand it to the core's.
    // The callback is unregistered before core goes, and a queued call to a
    // deleted object is dropped.
    detail::ProcessCore *target = core.get();
    const auto onStopRequested = [target] {
        const auto cancel = [target] { target->cancel(); };
        QMetaObject::invokeMethod(target, cancel, Qt::QueuedConnection);
    };
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    onStop.emplace(stop, onStopRequested);
    const std::shared_ptr<detail::Completion> completion = core->completion();
    detail::CompletionAwaiter finished{completion.get()};
    ProcessResult result = co_await finished;
    onStop.reset();
    co_return result;
}

ChildProcess::ChildProcess(QObject *parent) : QObject(parent) {}

ChildProcess::~ChildProcess()
{
    if (m_core) {
        m_core->onStandardError = nullptr;
        m_core->onFinished = nullptr;
        m_core->detach(m_core);
    }
}

void ChildProcess::start(ProcessSpec spec)
{
    if (m_core)
        return;
    m_core = detail::makeCore(std::move(spec), detail::OutputMode::stream);
    auto [writer, channel] = makeChannel<QByteArray>();
    m_core->stdoutWriter = std::move(writer);
    m_stdout = std::move(channel);
    m_core->onStandardError = [this](const QByteArray &data) { Q_EMIT standardErrorReceived(data); };
    m_core->onFinished = [this] { Q_EMIT finished(); };
    m_core->start();
}

Channel<QByteArray> ChildProcess::takeStandardOutput()
{
    if (m_stdoutTaken)
        return {};
    m_stdoutTaken = true;
    return std::move(m_stdout);
}

bool ChildProcess::write(const QByteArray &data)
{
    return m_core && m_core->write(data);
}

void ChildProcess::closeStandardInput()
{
    if (m_core)
        m_core->closeStandardInput();
}

bool ChildProcess::isRunning() const
{
    return m_core && m_core->isRunning();
}

bool ChildProcess::hasFinished() const
{
    return m_core && m_core->isDone();
}

qint64 ChildProcess::processId() const
{
    return m_core ? m_core->processId() : 0;
}

QByteArray ChildProcess::standardErrorTail() const
{
    return m_core ? m_core->standardError() : QByteArray();
}

void ChildProcess::requestStop()
{
    if (m_core)
        m_core->requestStop();
}

QCoro::Task<ProcessResult> ChildProcess::waitForFinished()
{
    if (!m_core) {
        ProcessResult result;
        result.failedToStart = true;
        result.errorMessage = QStringLiteral("Not started");
        co_return result;
    }
    // Held by this frame: the result arrives even if this object is deleted meanwhile.
    const std::shared_ptr<detail::Completion> completion = m_core->completion();
    detail::CompletionAwaiter finished{completion.get()};
    ProcessResult result = co_await finished;
    co_return result;
}

QCoro::Task<ProcessResult> ChildProcess::stop()
{
    requestStop();
    return waitForFinished();
}

} // namespace tandro
