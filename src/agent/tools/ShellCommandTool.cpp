// Running the shell command, decoding its output as UTF-8, and the result with its notes.
#include "agent/tools/ShellCommandTool.h"

#include "agent/tools/ProjectWalk.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/WithTimeout.h"
#include "base/Process.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"
#include "base/Utf8.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace tandro {

namespace {

// The text of UTF-8 bytes; each byte that is not part of a well-formed
// sequence becomes U+FFFD and is counted in `invalid`.
QString decodeShellOutput(const QByteArray &bytes, qsizetype &invalid)
{
    QString out;
    out.reserve(bytes.size());
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    const char *run = p; // the start of the well-formed bytes not yet added
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        char32_t cp = 0;
        if (readUtf8Sequence(p, end, &cp))
            continue; // p is past the sequence
        out += QString::fromUtf8(run, p - run);
        out += QChar::ReplacementCharacter;
        ++invalid;
        run = ++p;
    }
    out += QString::fromUtf8(run, p - run);
    return out;
}

// A stream's text: bytes that are not UTF-8 are shown as U+FFFD and counted
// (the model is told how many), never dropped. A stream cut at the output
// limit loses the incomplete character at the cut, not its text.
QString streamText(QByteArray bytes, bool truncated, qsizetype &invalid)
{
    if (truncated) {
        qsizetype end = bytes.size();
        qsizetype back = 0;
        while (end > 0 && back < 4 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) {
            --end;
            ++back;
        }
        if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0)
            bytes.truncate(end - 1);
    }
    return decodeShellOutput(bytes, invalid);
}

// `folder` holds the working folder's descriptor open for the run.
QCoro::Task<ProcessResult> runShell(ProcessSpec spec, std::shared_ptr<const UniqueFd> folder, std::stop_token stop)
{
    spec.workingDirectoryDescriptor = folder ? folder->get() : -1;
    auto task = runProcess(spec, stop);
    ProcessResult result = co_await std::move(task);
    co_return result;
}

} // namespace

QCoro::Task<QString> ShellCommandTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString command = args::requiredText(arguments, QStringLiteral("shell"));
    const std::optional<QString> workingDir = args::optionalText(arguments, QStringLiteral("working_dir"));
    context.reportProgress(QStringLiteral("💻 Running command..."));

    const QString root = projectRootText(context.projectPath);
    QString folder = root;
    std::shared_ptr<const UniqueFd> folderFd;
    if (workingDir) {
        const QString joined = workingDir->startsWith(QLatin1Char('/'))
                                   ? *workingDir
                                   : (workingDir->isEmpty() ? root : root + QLatin1Char('/') + *workingDir);
        const auto resolved = resolveInProject(root, joined);
        if (!resolved)
            throw ToolExecutorError::invalidParameter(QStringLiteral("working_dir lies outside the project folder: ") +
                                                      joined);
        if (!QFileInfo(*resolved).isDir())
            throw ToolExecutorError::fileNotFound(*resolved);
        folder = *resolved;
    }
    // The command starts in the checked folder through its descriptor, looked
    // up from the project's: never in whatever the name leads to by then.
    if (const std::shared_ptr<const ProjectRoot> project = ProjectRoot::open(root)) {
        ProjectFd opened = project->openFolder(folder);
        if (!opened.isValid()) {
            if (opened.error == EXDEV || opened.error == ELOOP)
                throw ToolExecutorError::invalidParameter(
                    QStringLiteral("working_dir lies outside the project folder: ") + folder);
            throw ToolExecutorError::fileNotFound(folder);
        }
        folderFd = std::make_shared<const UniqueFd>(std::move(opened.fd));
    }

    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/bash");
    spec.arguments = {QStringLiteral("-c"), command};
    spec.workingDirectory = folder;
    spec.outputLimit = outputLimit;
    spec.clock = context.clock;
    // Stop and the time limit also end what left the command's group.
    spec.endDescendants = true;

    std::function<QCoro::Task<ProcessResult>(std::stop_token)> operation = [spec, folderFd](std::stop_token token) {
        return runShell(spec, folderFd, token);
    };
    ProcessResult result;
    try {
        auto task = withTimeout<ProcessResult>(context.clockOrSystem(), timeLimit, operation, stop);
        result = co_await std::move(task);
    } catch (const TimeoutError &) {
        throw ToolExecutorError::shellCommandTimeout();
    }
    result.throwIfCancelled();
    if (result.failedToStart)
        throw Error(result.errorMessage);

    qsizetype invalid = 0;
    QString output = streamText(result.standardOutput, result.stdoutTruncated, invalid) +
                     streamText(result.standardError, result.stderrTruncated, invalid);
    // The model is told how much the command really printed: what is kept
    // fits in a tool result with its notes, so nothing cuts the count away.
    const qint64 printed = result.stdoutBytes + result.stderrBytes;
    const qsizetype kept = ToolExecutor::keptLength(output, shownOutputBytes);
    if (kept < output.size() || result.stdoutTruncated || result.stderrTruncated) {
        output.truncate(kept);
        const qint64 shown = output.toUtf8().size();
        if (!output.isEmpty() && !output.endsWith(QLatin1Char('\n')))
            output += QLatin1Char('\n');
        output += QStringLiteral("\n[Output cut: the command printed %1 bytes; %2 of them are shown and %3 were "
                                 "left out. Narrow the command (grep, head, tail, a smaller range) to see the "
                                 "rest.]\n")
                      .arg(printed)
                      .arg(shown)
                      .arg(std::max<qint64>(0, printed - shown));
    }
    if (invalid > 0)
        output += invalid == 1 ? QStringLiteral("\n[1 byte of the output was not UTF-8; it is shown as \uFFFD.]\n")
                               : QStringLiteral("\n[%1 bytes of the output were not UTF-8; each is shown as \uFFFD.]\n")
                                     .arg(invalid);

    if (result.exitStatus != ProcessExitStatus::normal || result.exitCode != 0)
        co_return QStringLiteral("Error (exit code %1):\n").arg(result.exitCode) + output;
    if (output.isEmpty())
        co_return QStringLiteral("Command executed successfully with no output.");
    co_return output;
}

} // namespace tandro
