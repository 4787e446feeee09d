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

#include <filesystem>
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

// The bytes a preview reads of a file or of git's diff.
constexpr qint64 previewByteLimit = 256 * 1024;

// The first bytes of a new file, on a pool thread. Only a regular file is
// read (a pipe would never end); a link shows where it points, as git records it.
QFuture<GitDiffPreview> readNewFileInBackground(QString path)
{
    auto promise = std::make_shared<QPromise<GitDiffPreview>>();
    QFuture<GitDiffPreview> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path = std::move(path)] {
        const QFileInfo info(path);
        GitDiffPreview preview;
        if (info.isSymLink()) {
            std::error_code error;
            const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
            if (!error)
                preview = GitService::newFilePreview(QByteArray::fromStdString(target.string()), true);
        } else if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.read(previewByteLimit + 1);
                const bool complete = bytes.size() <= previewByteLimit;
                preview = GitService::newFilePreview(complete ? bytes : bytes.left(previewByteLimit), complete);
            }
        }
        promise->addResult(std::move(preview));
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
    // Every path handed to git names that one file or folder: "[", "*" and "?"
    // in a name are never wildcards that reach other files.
    spec.environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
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
                                                     std::stop_token stop, QStringList pathspec)
{
    QStringList unstagedArguments{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z")};
    unstagedArguments.append(pathspec);
    GitLineCounts counts = parseNumstatOutput(co_await executeGitCommand(unstagedArguments, projectFolder, stop));
    QStringList stagedArguments{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--numstat"),
                                QStringLiteral("-z")};
    stagedArguments.append(pathspec);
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

QCoro::Task<void> GitService::stageFiles(QList<GitFileChange> files, QString folder, std::stop_token stop)
{
    if (files.isEmpty())
        co_return;
    logLine(QStringLiteral("📝"), {}, QStringLiteral("Staging %1 files...").arg(files.size()));
    QStringList arguments{QStringLiteral("add"), QStringLiteral("--")};
    for (const GitFileChange &file : files)
        arguments.append(namesToStage(file, folder));
    co_await executeGitCommand(std::move(arguments), std::move(folder), std::move(stop));
}

QStringList GitWorkTree::pathspec() const
{
    if (prefix.isEmpty())
        return {};
    QString folder = prefix;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return {QStringLiteral("--"), folder};
}

QCoro::Task<GitWorkTree> GitService::locateWorkTree(QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel"), QStringLiteral("--show-prefix")};
    const QString output = co_await executeGitCommand(std::move(arguments), folder, stop);
    // One line each; a folder name may itself hold a line feed, so the top
    // folder is everything before the last one.
    QString trimmed = output;
    if (trimmed.endsWith(QLatin1Char('\n')))
        trimmed.chop(1);
    const qsizetype split = trimmed.lastIndexOf(QLatin1Char('\n'));
    if (split < 0)
        throw GitError::notARepository();
    GitWorkTree tree{trimmed.left(split), trimmed.mid(split + 1)};
    if (tree.topLevel.isEmpty())
        throw GitError::notARepository();
    co_return tree;
}

QStringList GitService::pathsOfChange(const GitFileChange &change, const QString &folder)
{
    if (change.status != GitStatus::renamed || !change.path.contains(renameArrow))
        return {change.path};
    const QDir root(folder);
    qsizetype split = change.path.indexOf(renameArrow);
    for (qsizetype at = split; at >= 0; at = change.path.indexOf(renameArrow, at + 1)) {
        const QFileInfo info(root.filePath(change.path.mid(at + renameArrow.size())));
        if (info.exists() || info.isSymLink()) {
            split = at;
            break;
        }
    }
    return {change.path.left(split), change.path.mid(split + renameArrow.size())};
}

GitDiffPreview GitService::parseDiffPreview(const QString &diff, int lineLimit)
{
    static const QRegularExpression hunkHeader(QStringLiteral("^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"));
    GitDiffPreview preview;
    bool inHunk = false;
    qint64 oldLine = 0;
    qint64 newLine = 0;
    for (const QString &line : diff.split(QLatin1Char('\n'))) {
        if (!inHunk || line.startsWith(QStringLiteral("diff --git "))) {
            if (line.startsWith(QStringLiteral("Binary files ")) || line == QStringLiteral("GIT binary patch")) {
                preview.isBinary = true;
                preview.lines.clear();
                return preview;
            }
        }
        if (line.startsWith(QStringLiteral("@@"))) {
            const QRegularExpressionMatch match = hunkHeader.match(line);
            if (match.hasMatch()) {
                inHunk = true;
                oldLine = match.captured(1).toLongLong();
                newLine = match.captured(2).toLongLong();
            }
            continue;
        }
        if (!inHunk || line.isEmpty() || line.startsWith(QLatin1Char('\\')))
            continue;
        if (line.startsWith(QStringLiteral("diff --git "))) {
            inHunk = false;
            continue;
        }
        DiffLine row;
        row.id = QUuid::createUuid();
        row.content = line.mid(1);
        switch (line.front().unicode()) {
        case u'+':
            row.type = DiffLineType::added;
            row.lineNumber = newLine++;
            break;
        case u'-':
            row.type = DiffLineType::removed;
            row.lineNumber = oldLine++;
            break;
        case u' ':
            row.type = DiffLineType::unchanged;
            row.lineNumber = newLine++;
            ++oldLine;
            break;
        default:
            continue;
        }
        if (preview.lines.size() >= lineLimit) {
            preview.isTruncated = true;
            break;
        }
        preview.lines.append(std::move(row));
    }
    return preview;
}

GitDiffPreview GitService::newFilePreview(const QByteArray &bytes, bool isComplete, int lineLimit)
{
    GitDiffPreview preview;
    QByteArray head = bytes;
    if (!isComplete) {
        // Only whole lines: a cut may fall inside a character.
        const qsizetype lastBreak = head.lastIndexOf('\n');
        head.truncate(lastBreak < 0 ? 0 : lastBreak + 1);
        preview.isTruncated = true;
    }
    const std::optional<QString> text = head.contains('\0') ? std::nullopt : text::decodeUtf8Strict(head);
    if (!text) {
        preview.isBinary = true;
        preview.isTruncated = false;
        return preview;
    }
    QStringList lines = text->split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    if (text->isEmpty())
        lines.clear();
    qint64 number = 1;
    for (const QString &line : std::as_const(lines)) {
        if (preview.lines.size() >= lineLimit) {
            preview.isTruncated = true;
            break;
        }
        DiffLine row;
        row.id = QUuid::createUuid();
        row.content = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        row.type = DiffLineType::added;
        row.lineNumber = number++;
        preview.lines.append(std::move(row));
    }
    return preview;
}

QCoro::Task<GitDiffPreview> GitService::diffPreview(QString topLevel, GitFileChange file, std::stop_token stop)
{
    const QStringList paths = pathsOfChange(file, topLevel);
    bool hasHead = true;
    if (file.status != GitStatus::untracked) {
        try {
            QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                  QStringLiteral("HEAD^{commit}")};
            co_await executeGitCommand(std::move(arguments), topLevel, stop);
        } catch (const GitError &) {
            hasHead = false;
        }
    }
    if (file.status == GitStatus::untracked || !hasHead) {
        if (file.status == GitStatus::deleted)
            co_return GitDiffPreview{};
        QFuture<GitDiffPreview> reading = readNewFileInBackground(QDir(topLevel).filePath(paths.last()));
        co_return co_await reading;
    }
    ProcessSpec spec;
    spec.program = gitProgram;
    spec.workingDirectory = topLevel;
    spec.environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    spec.environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    spec.arguments = {QStringLiteral("diff"),      QStringLiteral("HEAD"),         QStringLiteral("--no-color"),
                      QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"), QStringLiteral("-M"),
                      QStringLiteral("--")};
    spec.arguments.append(paths);
    // Only the first lines are shown: the rest of a huge diff is dropped.
    spec.outputLimit = previewByteLimit;
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    throwOnFailure(result);
    // Shown only: a line that is not UTF-8 is drawn with replacement marks.
    co_return parseDiffPreview(QString::fromUtf8(result.standardOutput));
}

QCoro::Task<void> GitService::createBranch(QString name, QString startPoint, QString folder)
{
    // The closing "--" keeps the start point from being read as a path.
    QStringList arguments{QStringLiteral("checkout"), QStringLiteral("-b"), name, startPoint, QStringLiteral("--")};
    co_await executeGitCommand(std::move(arguments), std::move(folder));
    logLine(QStringLiteral("✅"), {}, QStringLiteral("Created and checked out branch: %1 from %2").arg(name, startPoint));
}

} // namespace tandro
