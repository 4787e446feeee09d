// Child processes started without a shell: runProcess for one run, ChildProcess for a long-lived one.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

// Child processes: git, the agent's shell commands, build tools, tool servers
// and the language server all start here.
//
//  - The program is a bare name looked up in the absolute folders of PATH
//    (never in the current or project folder), or an absolute path taken as
//    given. Relative paths with a slash are refused.
//  - Arguments go to the program as a list; no shell is involved unless the
//    caller runs one on purpose ("/bin/bash", {"-c", text}).
//  - A program that cannot be started ends like any other run: the result
//    says failedToStart with a reason, nothing throws.
//  - Stopping (timeout, cancellation, stop()) follows one ladder: close
//    standard input and give the child the grace period to leave; then
//    SIGTERM and the grace period again; then SIGKILL. When standard input
//    was already closed the first step is skipped. Signals go to the child's
//    own process group, so the commands a shell started go with it, and with
//    endDescendants to every process below the child, wherever it went.
namespace tandro {

enum class ProcessExitStatus { normal, crashed };

struct ProcessSpec {
    // A name found through PATH, or an absolute path.
    QString program;
    QStringList arguments;
    // Empty: the application's current folder.
    QString workingDirectory;
    // A descriptor of the folder to start in, used instead of the name: the
    // child changes into it (fchdir) before the program starts, so a folder
    // renamed or swapped for a link after it was opened is still the one
    // started in. The caller keeps it open until the run ends; -1 for none.
    int workingDirectoryDescriptor = -1;
    // Added to (or replacing entries of) the application's environment.
    // A PATH given here is also where the program is looked up.
    QMap<QString, QString> environment;
    // Taken out of the application's environment before `environment` is
    // applied (a variable named in both keeps the value given here).
    QStringList removedEnvironment;
    // Written to standard input, which is then closed. Without it standard
    // input is closed at once (runProcess) or stays open for write()
    // (ChildProcess).
    std::optional<QByteArray> stdinData;
    // Standard error joined into standard output, in the order written.
    bool mergeStandardError = false;
    // runProcess only: the run is stopped after this long and reports timedOut.
    std::optional<Duration> timeout;
    // The wait between the steps of the stopping ladder.
    Duration stopGrace = std::chrono::seconds(2);
    // Bytes kept of standard output and of standard error each (runProcess),
    // or of the standard error tail (ChildProcess). What comes after is read
    // and dropped, and the result says truncated.
    qint64 outputLimit = 16 * 1024 * 1024;
    // Timeouts and grace periods are measured on this clock; null means Clock::system().
    Clock *clock = nullptr;
    // A stop also reaches what left the child's process group or session
    // (`setsid`, a double fork): the child is made the subreaper of its
    // descendants, and each step of the ladder freezes and signals every one
    // of them (ProcessTree). The agent's shell commands set it.
    bool endDescendants = false;
};

struct ProcessResult {
    // The absolute path that was started (empty when none was found).
    QString program;
    // Valid when exitStatus is normal; otherwise what the platform reported.
    int exitCode = -1;
    ProcessExitStatus exitStatus = ProcessExitStatus::normal;
    QByteArray standardOutput;
    QByteArray standardError;
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    // Every byte the program wrote to each (runProcess), the dropped ones included.
    qint64 stdoutBytes = 0;
    qint64 stderrBytes = 0;
    bool timedOut = false;
    bool cancelled = false;
    bool failedToStart = false;
    // Why the program did not start, e.g. "Program not found: git".
    QString errorMessage;

    // Started, ended by itself with exit code 0.
    bool succeeded() const
    {
        return !failedToStart && !timedOut && !cancelled && exitStatus == ProcessExitStatus::normal && exitCode == 0;
    }
    // For callers that treat cancellation as CancelledError, as sleeps do.
    void throwIfCancelled() const;
};

// The absolute path of the program that ProcessSpec would start, or empty.
// environment may hold the PATH to search; otherwise the application's PATH.
QString findProgram(const QString &program, const QMap<QString, QString> &environment = {});

// Children this program still holds: starting, running, being stopped after
// their owner went, or ended and not yet let go. Zero once every child has
// been reaped and its bookkeeping deleted.
int heldChildProcessCount();

// Runs a program to its end and collects its output. Never throws for the
// child's sake: failing to start, a timeout and cancellation through stop are
// all results (cancellation keeps the output read so far; callers that want
// CancelledError call throwIfCancelled()). A stop requested before the call starts nothing. The task ends
// only once the child has gone (after the stopping ladder when needed).
QCoro::Task<ProcessResult> runProcess(ProcessSpec spec, std::stop_token stop = {});

namespace detail {
class ProcessCore;
}

// A long-running child whose standard output is read as it comes, and whose
// standard input stays open for messages: tool servers and the language server.
//
//   ChildProcess server;
//   server.start(spec);
//   auto out = server.takeStandardOutput();
//   server.write(request);
//   while (auto chunk = co_await out.next()) { ... }   // ends when the child exits
//   ProcessResult end = co_await server.stop();
//
// Destroying a ChildProcess whose child still runs stops the child in the
// background (the same ladder, on the real clock).
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject *parent = nullptr);
    ~ChildProcess() override;

    // Starts the child. At most once per object. A failure to start is
    // reported like an end: the output channel ends and waitForFinished()
    // gives a result with failedToStart.
    void start(ProcessSpec spec);

    // The chunks of standard output, in order; the channel ends once the child
    // has exited and everything it wrote was delivered. Can be taken once.
    // Chunks are kept until read (take it, or drop it to discard the output).
    Channel<QByteArray> takeStandardOutput();

    // Queues bytes for standard input; false when the child is not running or
    // standard input was closed.
    bool write(const QByteArray &data);
    void closeStandardInput();

    bool isRunning() const;
    bool hasFinished() const;
    qint64 processId() const;
    // The last outputLimit bytes of standard error so far.
    QByteArray standardErrorTail() const;

    // Begins the stopping ladder; returns at once. Nothing happens when the
    // child is not running.
    void requestStop();
    // Waits for the end: exit code and status, the standard error tail (with
    // stderrTruncated when older bytes were dropped). Never throws.
    QCoro::Task<ProcessResult> waitForFinished();
    // requestStop(), then waitForFinished().
    QCoro::Task<ProcessResult> stop();

Q_SIGNALS:
    // Every piece of standard error as it arrives (log lines of tool servers).
    void standardErrorReceived(const QByteArray &data);
    // Emitted once, when the child ended or failed to start.
    void finished();

private:
    std::shared_ptr<detail::ProcessCore> m_core;
    Channel<QByteArray> m_stdout;
    bool m_stdoutTaken = false;
};

} // namespace tandro
