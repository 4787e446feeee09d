#include "apply/GitService.h"

#include "base/Log.h"
#include "base/Process.h"
#include "base/Text.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <memory>

namespace tandro {

namespace {

const QString gitProgram = QStringLiteral("/usr/bin/git");
const QString shellProgram = QStringLiteral("/bin/bash");
const QString renameArrow = QStringLiteral(" -> ");

// Output beyond this is not parsed: a cut-off list would look complete.
constexpr qint64 gitOutputLimit = 256LL * 1024 * 1024;

// Commands that only read. They run without git's optional locks, so a
// status refresh never contends with the user's own git in the same folder.
bool isReadOnly(const QStringList &arguments)
{
    static const QSet<QString> readers{QStringLiteral("status"),   QStringLiteral("diff"),
                                       QStringLiteral("rev-parse"), QStringLiteral("log"),
                                       QStringLiteral("show"),      QStringLiteral("ls-files")};
    return !arguments.isEmpty() && readers.contains(arguments.first());
}

QString decodeOrEmpty(const QByteArray &bytes)
{
    return text::decodeUtf8Strict(bytes).value_or(QString());
}

// Launch failures carry the reason; a non-zero exit carries the error output.
void throwOnFailure(const ProcessResult &result)
{
    result.throwIfCancelled();
    if (result.failedToStart)
        throw Error(result.errorMessage);
    if (result.timedOut || result.exitStatus != ProcessExitStatus::normal || result.exitCode != 0)
        throw GitError::commandFailed(decodeOrEmpty(result.standardError));
}

GitFileChange makeChange(QString path, GitStatus status, bool isStaged)
{
    GitFileChange change;
    change.id = QUuid::createUuid();
    change.path = std::move(path);
    change.status = status;
    change.isStaged = isStaged;
    change.isSelected = true;
    return change;
}

qint64 countOrZero(QStringView field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? value : 0;
}

// "XY new\0old\0" for renames and copies, "XY path\0" otherwise.
QList<GitFileChange> parseStatusZ(const QString &output)
{
    QList<GitFileChange> changes;
    const QStringList entries = output.split(QChar(u'\0'));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries[i];
        if (entry.isEmpty())
            continue;
        const bool twoPaths = entry.size() >= 2 && (entry[0] == u'R' || entry[0] == u'C' || entry[1] == u'R' ||
                                                    entry[1] == u'C');
        if (twoPaths && i + 1 < entries.size()) {
            const QString original = entries[++i];
            const QString display = entry.left(3) + original + renameArrow + entry.mid(3);
            if (auto change = GitService::parseStatusLine(display))
                changes.append(std::move(*change));
        } else if (auto change = GitService::parseStatusLine(entry)) {
            changes.append(std::move(*change));
        }
    }
    return changes;
}

// "added\tremoved\tpath\0", or for a rename "added\tremoved\t\0old\0new\0".
GitLineCounts parseNumstatZ(const QString &output)
{
    GitLineCounts counts;
    const QStringList entries = output.split(QChar(u'\0'));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries[i];
        const qsizetype firstTab = entry.indexOf(u'\t');
        const qsizetype secondTab = firstTab < 0 ? -1 : entry.indexOf(u'\t', firstTab + 1);
        if (secondTab < 0)
            continue;
        const GitLineCount count{countOrZero(QStringView(entry).left(firstTab)),
                                 countOrZero(QStringView(entry).mid(firstTab + 1, secondTab - firstTab - 1))};
        QString path = entry.mid(secondTab + 1);
        if (path.isEmpty()) {
            if (i + 2 >= entries.size())
                break;
            path = entries[i + 1] + renameArrow + entries[i + 2];
            i += 2;
        }
        counts.insert(path, count);
    }
    return counts;
}

// The names git add needs for one change. A rename is shown as "old -> new";
// a name may itself hold the arrow, so the split that names an existing new
// file wins. The old name is staged only while it exists: otherwise its
// removal is already in the index, and naming it would make git refuse the call.
QStringList namesToStage(const GitFileChange &change, const QString &folder)
{
    if (change.status != GitStatus::renamed || !change.path.contains(renameArrow))
        return {change.path};
    const QDir root(folder);
    const auto exists = [&root](const QString &name) {
        const QFileInfo info(root.filePath(name));
        return info.exists() || info.isSymLink();
    };
    qsizetype split = change.path.indexOf(renameArrow);
    for (qsizetype at = split; at >= 0; at = change.path.indexOf(renameArrow, at + 1)) {
        if (exists(change.path.mid(at + renameArrow.size()))) {
            split = at;
            break;
        }
    }
    const QString original = change.path.left(split);
    const QString renamed = change.path.mid(split + renameArrow.size());
    if (exists(original))
        return {original, renamed};
    return {renamed};
}

// Lines of an untracked or added file as the commit dialog counts them: the
// pieces its text splits into at newlines. Nothing for files that are not
// regular files or not UTF-8 text.
std::optional<qint64> piecesOfFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QString> content = text::decodeUtf8Strict(file.readAll());
    if (!content)
        return std::nullopt;
    return content->count(u'\n') + 1;
}

// Counts the files on a pool thread: a large untracked file must not hold
// up the main thread.
QFuture<QList<std::optional<qint64>>> countPiecesInBackground(QStringList paths)
{
    auto promise = std::make_shared<QPromise<QList<std::optional<qint64>>>>();
    QFuture<QList<std::optional<qint64>>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, paths = std::move(paths)] {
        QList<std::optional<qint64>> pieces;
        pieces.reserve(paths.size());
        for (const QString &path : paths)
            pieces.append(piecesOfFile(path));
        promise->addResult(std::move(pieces));
        promise->finish();
    });
    return future;
}

} // namespace

QStringList GitService::statusArguments()
{
    // -uall: an untracked folder is listed file by file, never as one entry
    // ending in "/".
    return {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z"), QStringLiteral("-uall")};
}

QCoro::Task<QString> GitService::executeGitCommand(QStringList arguments, QString folder, std::stop_token stop)
{
    ProcessSpec spec;
    spec.program = gitProgram;
    spec.workingDirectory = folder;
    if (isReadOnly(arguments))
        spec.environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    spec.arguments = std::move(arguments);
    spec.outputLimit = gitOutputLimit;
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    throwOnFailure(result);
    if (result.stdoutTruncated)
        throw GitError::commandFailed(QStringLiteral("output larger than %1 bytes").arg(gitOutputLimit));
    co_return decodeOrEmpty(result.standardOutput);
}

QCoro::Task<void> GitService::executeShellCommand(QString commandLine, QString folder, std::stop_token stop)
{
    ProcessSpec spec;
    spec.program = shellProgram;
    spec.arguments = {QStringLiteral("-c"), std::move(commandLine)};
    spec.workingDirectory = folder;
    // Only the error output matters; what the command prints is dropped.
    spec.outputLimit = 1024 * 1024;
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    throwOnFailure(result);
}

QList<GitFileChange> GitService::parseStatusOutput(const QString &output)
{
    if (output.contains(QChar(u'\0')))
        return parseStatusZ(output);
    QList<GitFileChange> changes;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (auto change = parseStatusLine(line))
            changes.append(std::move(*change));
    }
    return changes;
}

std::optional<GitFileChange> GitService::parseStatusLine(const QString &line)
{
    if (line.size() < 4)
        return std::nullopt;
    const QChar x = line[0];
    const QChar y = line[1];
    QString path = line.mid(3);
    if (x == u'?' && y == u'?')
        return makeChange(std::move(path), GitStatus::untracked, false);
    if (x == u'A')
        return makeChange(std::move(path), GitStatus::added, true);
    if (x == u'D')
        return makeChange(std::move(path), GitStatus::deleted, true);
    if (x == u'R')
        return makeChange(std::move(path), GitStatus::renamed, true);
    if (x == u'M')
        return makeChange(std::move(path), GitStatus::modified, true);
    if (y == u'D')
        return makeChange(std::move(path), GitStatus::deleted, false);
    return makeChange(std::move(path), GitStatus::modified, false);
}

GitLineCounts GitService::parseNumstatOutput(const QString &output)
{
    if (output.contains(QChar(u'\0')))
        return parseNumstatZ(output);
    GitLineCounts counts;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QStringList parts = line.split(whitespace, Qt::SkipEmptyParts);
        if (parts.size() < 3)
            continue;
        counts.insert(parts[2], {countOrZero(parts[0]), countOrZero(parts[1])});
    }
    return counts;
}

QCoro::Task<GitLineCounts> GitService::addLineCounts(QString projectFolder, QList<GitFileChange> files,
                                                     std::stop_token stop)
{
    const QStringList unstagedArguments{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z")};
    GitLineCounts counts = parseNumstatOutput(co_await executeGitCommand(unstagedArguments, projectFolder, stop));
    const QStringList stagedArguments{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--numstat"),
                                      QStringLiteral("-z")};
    const GitLineCounts staged = parseNumstatOutput(co_await executeGitCommand(stagedArguments, projectFolder, stop));
    for (auto it = staged.cbegin(); it != staged.cend(); ++it)
        counts.insert(it.key(), it.value());

    const QDir folder(projectFolder);
    QStringList uncounted;
    QStringList paths;
    for (const GitFileChange &file : files) {
        if (file.status != GitStatus::untracked && file.status != GitStatus::added)
            continue;
        if (counts.contains(file.path))
            continue;
        uncounted.append(file.path);
        paths.append(folder.filePath(file.path));
    }
    if (uncounted.isEmpty())
        co_return counts;
    QFuture<QList<std::optional<qint64>>> counting = countPiecesInBackground(std::move(paths));
    const QList<std::optional<qint64>> pieces = co_await counting;
    for (qsizetype i = 0; i < uncounted.size(); ++i) {
        if (pieces[i])
            counts.insert(uncounted[i], {*pieces[i], 0});
    }
    co_return counts;
}

QCoro::Task<void> GitService::stageFiles(QList<GitFileChange> files, QString folder)
{
    if (files.isEmpty())
        co_return;
    logLine(QStringLiteral("📝"), {}, QStringLiteral("Staging %1 files...").arg(files.size()));
    QStringList arguments{QStringLiteral("add"), QStringLiteral("--")};
    for (const GitFileChange &file : files)
        arguments.append(namesToStage(file, folder));
    co_await executeGitCommand(std::move(arguments), std::move(folder));
}

QCoro::Task<void> GitService::createBranch(QString name, QString startPoint, QString folder)
{
    // The closing "--" keeps the start point from being read as a path.
    QStringList arguments{QStringLiteral("checkout"), QStringLiteral("-b"), name, startPoint, QStringLiteral("--")};
    co_await executeGitCommand(std::move(arguments), std::move(folder));
    logLine(QStringLiteral("✅"), {}, QStringLiteral("Created and checked out branch: %1 from %2").arg(name, startPoint));
}

} // namespace tandro
