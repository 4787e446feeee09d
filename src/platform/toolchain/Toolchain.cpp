// Running the toolchain's programs as argument lists, whole or streamed, and the derived data folder.
#include "platform/toolchain/Toolchain.h"

#include "base/AppPaths.h"
#include "base/Text.h"

#include <QDir>
#include <QMetaObject>

namespace tandro {

// Runs outside programs as coroutines and turns how they ended into plain results. runCommand goes
// through runProgram, which collects the output whole, and joins both streams as text; runStreamed
// drives a child process itself and passes on each chunk as it comes. Both reduce the ending to
// one number with commandStatus. The runs do not look at the stored program paths, so the caller
// passes the path in. derivedDataFolder stands apart and only works out a path for a project.
std::shared_ptr<const Toolchain> Toolchain::system()
{
    // Built once on first use, even when several threads call at the same time, and then shared by
    // all callers.
    static const auto standard = std::make_shared<const Toolchain>();
    return standard;
}

// The exit code is read only after a normal end; a run that crashed or never started gives -1
// instead.
int commandStatus(const ProcessResult &result)
{
    if (result.failedToStart || result.exitStatus != ProcessExitStatus::normal)
        return -1;
    return result.exitCode;
}

QCoro::Task<ProcessResult> Toolchain::runProgram(QString program, QStringList arguments, Clock *clock,
                                                 std::stop_token stop) const
{
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.clock = clock;
    auto task = runProcess(std::move(spec), stop);
    ProcessResult result = co_await std::move(task);
    co_return result;
}

QCoro::Task<CommandResult> Toolchain::runCommand(QString program, QStringList arguments, Clock *clock,
                                                 std::stop_token stop) const
{
    auto task = runProgram(std::move(program), std::move(arguments), clock, stop);
    const ProcessResult result = co_await std::move(task);
    // Comes before the other checks, so a cancelled run throws instead of being reported as an
    // ordinary result.
    result.throwIfCancelled();
    if (result.failedToStart)
        co_return CommandResult{QStringLiteral("Error: ") + result.errorMessage, -1};
    // Each stream is decoded by itself, so a bad byte in standard error empties that part only and
    // standard output is kept.
    co_return CommandResult{text::decodeUtf8Strict(result.standardOutput).value_or(QString()) +
                                text::decodeUtf8Strict(result.standardError).value_or(QString()),
                            commandStatus(result)};
}

QCoro::Task<StreamedCommandEnd> Toolchain::runStreamed(QString program, QStringList arguments,
                                                       std::function<void(const QByteArray &)> onOutput,
                                                       Clock *clock, std::stop_token stop) const
{
    StreamedCommandEnd end;
    // A stop that came before the call starts no child: the result is -1 with stopped set, and
    // onOutput is not called.
    if (stop.stop_requested()) {
        end.status = -1;
        end.stopped = true;
        co_return end;
    }
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.mergeStandardError = true;
    spec.clock = clock;

    ChildProcess child;
    child.start(std::move(spec));
    Channel<QByteArray> output = child.takeStandardOutput();
    // The stop may come from any thread; the child is stopped on its own.
    std::function<void()> stopChild = [&child] {
        QMetaObject::invokeMethod(&child, [&child] { child.requestStop(); });
    };
    // Runs stopChild at once if the stop came after the check above. Declared after child, so it
    // is destroyed first, and its destructor waits for a callback running on another thread; the
    // callback therefore never meets a destroyed child.
    std::stop_callback<std::function<void()>> onStop(stop, stopChild);

    // The channel ends once the child has gone and all it wrote was delivered.
    while (auto chunk = co_await output.next())
        onOutput(*chunk);
    auto finished = child.waitForFinished();
    const ProcessResult result = co_await std::move(finished);
    if (result.failedToStart)
        end.startFailure = result.errorMessage;
    end.status = commandStatus(result);
    // Read after the end, so a stop that arrives late still sets stopped, beside the status the
    // program ended with.
    end.stopped = stop.stop_requested();
    co_return end;
}

std::optional<QString> Toolchain::derivedDataFolder(const QString &projectFolder)
{
    // Readable name first, then a hash of the whole path so two projects
    // of the same name never share a folder.
    const QString folder = QDir::cleanPath(QDir(projectFolder).absolutePath());
    QString name = QDir(folder).dirName();
    for (QChar &c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                           c == QLatin1Char('_');
        if (!plain)
            c = QLatin1Char('_');
    }
    // Hashes the cleaned path, not the altered name: "My App" and "My_App" both become "My_App"
    // but differ in their hash input.
    const QString hash = QString::number(static_cast<quint64>(text::hash64(folder)), 16);
    // The name is cut to 64 characters and the hash, at most 16 hex digits, is added uncut, so the
    // last folder name has at most 81 characters.
    return appPaths::applicationSupportSubdir(QStringLiteral("Tandro/DerivedData/") + name.left(64) +
                                              QLatin1Char('-') + hash);
}

} // namespace tandro
