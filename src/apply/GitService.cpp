// The git calls behind status, diffs, staging and the commit shell, and the parsers of their output.
#include "apply/GitService.h"

#include "apply/GitProcess.h"
#include "apply/GitWorkTreeFiles.h"

#include "apply/Logging.h"
#include "base/Background.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/Text.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

const QString shellProgram = QStringLiteral("/bin/bash");
const QString renameArrow = QStringLiteral(" -> ");

using gitprocess::gitProcess;
using gitprocess::readerProcess;
using gitprocess::readWithout;
using gitprocess::throwOnFailure;

QString decodeOrEmpty(const QByteArray &bytes)
{
    return text::decodeUtf8Strict(bytes).value_or(QString());
}

// A change's name in git's bytes; a change read from text has only its path.
QByteArray gitNameOf(const GitFileChange &change)
{
    return change.gitPath.isEmpty() ? change.path.toUtf8() : change.gitPath;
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

// A name of git's as the list shows it: bytes that are not UTF-8 become
// replacement characters.
QString shownName(const QByteArray &name)
{
    return QString::fromUtf8(name);
}

qint64 byteCountOrZero(const QByteArray &field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? value : 0;
}

// The names git add needs for one change. A rename is shown as "old -> new";
// a name may itself hold the arrow, so the split that names an existing new
// file wins. The old name is staged only while it exists: otherwise its
// removal is already in the index, and naming it would make git refuse the call.
QList<QByteArray> namesToStage(const GitFileChange &change, const QString &folder)
{
    QList<QByteArray> names = GitService::gitNamesOfChange(change, folder);
    if (names.size() == 2 && !worktree::exists(folder, names.first()))
        names.removeFirst();
    return names;
}

} // namespace

QStringList GitService::statusArguments()
{
    // -uall: an untracked folder is listed file by file, never as one entry
    // ending in "/".
    return {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z"), QStringLiteral("-uall")};
}

const QStringList &GitService::repositoryEnvironment()
{
    static const QStringList names{
        QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"),
        QStringLiteral("GIT_CONFIG"),
        QStringLiteral("GIT_CONFIG_PARAMETERS"),
        QStringLiteral("GIT_CONFIG_COUNT"),
        QStringLiteral("GIT_OBJECT_DIRECTORY"),
        QStringLiteral("GIT_DIR"),
        QStringLiteral("GIT_WORK_TREE"),
        QStringLiteral("GIT_IMPLICIT_WORK_TREE"),
        QStringLiteral("GIT_GRAFT_FILE"),
        QStringLiteral("GIT_INDEX_FILE"),
        QStringLiteral("GIT_NO_REPLACE_OBJECTS"),
        QStringLiteral("GIT_REPLACE_REF_BASE"),
        QStringLiteral("GIT_PREFIX"),
        QStringLiteral("GIT_INTERNAL_SUPER_PREFIX"),
        QStringLiteral("GIT_SHALLOW_FILE"),
        QStringLiteral("GIT_COMMON_DIR"),
    };
    return names;
}

QCoro::Task<bool> GitService::revisionExists(QString revision, QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                          std::move(revision)};
    try {
        co_await executeGitCommand(std::move(arguments), std::move(folder), std::move(stop));
    } catch (const GitError &e) {
        // A revision that names nothing ends git with status 1 and not a word.
        if (e.kind() == GitErrorKind::commandFailed &&
            e.message() == GitError::commandFailed(QStringLiteral("git exited with code 1")).message())
            co_return false;
        throw;
    }
    co_return true;
}

QCoro::Task<QString> GitService::executeGitCommand(QStringList arguments, QString folder, std::stop_token stop)
{
    const QByteArray output = co_await executeGitBytes(std::move(arguments), std::move(folder), std::move(stop));
    co_return decodeOrEmpty(output);
}

QCoro::Task<QByteArray> GitService::executeGitBytes(QStringList arguments, QString folder, std::stop_token stop,
                                                    std::optional<QByteArray> input)
{
    ProcessSpec spec = co_await readerProcess(std::move(arguments), std::move(folder), stop);
    spec.stdinData = std::move(input);
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    gitprocess::throwOnFailureOrTruncation(result);
    co_return result.standardOutput;
}

QCoro::Task<void> GitService::executeShellCommand(QString commandLine, QString folder, std::stop_token stop)
{
    ProcessSpec spec;
    spec.program = shellProgram;
    spec.arguments = {QStringLiteral("-c"), std::move(commandLine)};
    spec.workingDirectory = folder;
    // The git the command line starts finds its repository from the folder too.
    spec.removedEnvironment = repositoryEnvironment();
    // Only the error output matters; what the command prints is dropped.
    spec.outputLimit = 1024 * 1024;
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    throwOnFailure(result);
}

QList<GitFileChange> GitService::parseStatusOutput(const QString &output)
{
    if (output.contains(QChar(u'\0')))
        return parseStatusBytes(output.toUtf8());
    QList<GitFileChange> changes;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (auto change = parseStatusLine(line))
            changes.append(std::move(*change));
    }
    return changes;
}

// "XY new\0old\0" for renames and copies, "XY path\0" otherwise. An
// untracked name ending in "/" is a repository of its own: with -uall git
// lists every other untracked file by itself.
QList<GitFileChange> GitService::parseStatusBytes(const QByteArray &output)
{
    QList<GitFileChange> changes;
    const QList<QByteArray> entries = output.split('\0');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &entry = entries[i];
        if (entry.size() < 4)
            continue;
        const char x = entry[0];
        const char y = entry[1];
        const QByteArray name = entry.mid(3);
        const bool twoPaths = x == 'R' || x == 'C' || y == 'R' || y == 'C';
        QByteArray original;
        if (twoPaths && i + 1 < entries.size())
            original = entries[++i];
        const QString shown = original.isEmpty() ? shownName(name) : shownName(original) + renameArrow + shownName(name);
        std::optional<GitFileChange> change = parseStatusLine(QString::fromLatin1(entry.left(3)) + shown);
        if (!change)
            continue;
        change->gitPath = name;
        change->gitOriginalPath = original;
        if (change->status == GitStatus::untracked && name.endsWith('/')) {
            change->isRepository = true;
            change->isSelected = false;
        }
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
    // Unmerged: "UU", "AA", "DD", "AU", "UA", "DU", "UD". Never staged from
    // here, which would take the conflict markers for its resolution.
    if (x == u'U' || y == u'U' || (x == u'A' && y == u'A') || (x == u'D' && y == u'D'))
        return makeChange(std::move(path), GitStatus::conflicted, false);
    // Staged, and changed again in the working tree since: partly staged.
    const bool unstagedToo = y == u'M' || y == u'D' || y == u'T';
    const auto staged = [&](GitStatus status) {
        GitFileChange change = makeChange(std::move(path), status, true);
        change.isPartlyStaged = unstagedToo;
        return change;
    };
    if (x == u'A')
        return staged(GitStatus::added);
    if (x == u'D')
        return staged(GitStatus::deleted);
    if (x == u'R')
        return staged(GitStatus::renamed);
    if (x == u'M')
        return staged(GitStatus::modified);
    if (y == u'D')
        return makeChange(std::move(path), GitStatus::deleted, false);
    return makeChange(std::move(path), GitStatus::modified, false);
}

GitLineCounts GitService::parseNumstatOutput(const QString &output)
{
    if (output.contains(QChar(u'\0')))
        return parseNumstatBytes(output.toUtf8());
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

// "added\tremoved\tpath\0", or for a rename "added\tremoved\t\0old\0new\0".
GitLineCounts GitService::parseNumstatBytes(const QByteArray &output)
{
    GitLineCounts counts;
    const QList<QByteArray> entries = output.split('\0');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &entry = entries[i];
        const qsizetype firstTab = entry.indexOf('\t');
        const qsizetype secondTab = firstTab < 0 ? -1 : entry.indexOf('\t', firstTab + 1);
        if (secondTab < 0)
            continue;
        const GitLineCount count{byteCountOrZero(entry.left(firstTab)),
                                 byteCountOrZero(entry.mid(firstTab + 1, secondTab - firstTab - 1))};
        QString path = shownName(entry.mid(secondTab + 1));
        if (path.isEmpty()) {
            if (i + 2 >= entries.size())
                break;
            path = shownName(entries[i + 1]) + renameArrow + shownName(entries[i + 2]);
            i += 2;
        }
        counts.insert(path, count);
    }
    return counts;
}

QCoro::Task<GitLineCounts> GitService::addLineCounts(QString projectFolder, QList<GitFileChange> files,
                                                     std::stop_token stop, QStringList pathspec)
{
    // Both counts read the repository's configuration as it is now: its
    // filter drivers are asked for once.
    const QList<QString> drivers = co_await gitprocess::filterDriversToTurnOff(projectFolder, stop);
    QStringList unstagedArguments{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z")};
    unstagedArguments.append(pathspec);
    GitLineCounts counts =
        parseNumstatBytes(co_await readWithout(std::move(unstagedArguments), projectFolder, drivers, stop));
    QStringList stagedArguments{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--numstat"),
                                QStringLiteral("-z")};
    stagedArguments.append(pathspec);
    const GitLineCounts staged =
        parseNumstatBytes(co_await readWithout(std::move(stagedArguments), projectFolder, drivers, stop));
    for (auto it = staged.cbegin(); it != staged.cend(); ++it)
        counts.insert(it.key(), it.value());

    // The untracked files are picked out, read and counted on a thread of
    // their own: a hundred thousand of them cost the main thread nothing.
    const auto countUntracked = [](GitLineCounts found, QList<GitFileChange> listed, QString folder) {
        QStringList uncounted;
        QList<QByteArray> names;
        for (const GitFileChange &file : std::as_const(listed)) {
            if (file.status != GitStatus::untracked && file.status != GitStatus::added)
                continue;
            if (file.isRepository || found.contains(file.path))
                continue;
            uncounted.append(file.path);
            names.append(gitNameOf(file));
        }
        const QList<std::optional<qint64>> pieces = worktree::countPieces(folder, names);
        for (qsizetype i = 0; i < uncounted.size(); ++i) {
            if (pieces[i])
                found.insert(uncounted[i], {*pieces[i], 0});
        }
        return found;
    };
    co_return co_await inBackground(countUntracked, std::move(counts), std::move(files), std::move(projectFolder));
}

QCoro::Task<void> GitService::stageFiles(QList<GitFileChange> files, QString folder, std::stop_token stop)
{
    // A repository inside the project would go in as an embedded gitlink,
    // and adding a conflicted file would mark its conflict resolved.
    files.removeIf(
        [](const GitFileChange &file) { return file.isRepository || file.status == GitStatus::conflicted; });
    if (files.isEmpty())
        co_return;
    logDebug(lcApply(), QStringLiteral("📝"), {}, QStringLiteral("Staging %1 files...").arg(files.size()));
    QList<QByteArray> names;
    for (const GitFileChange &file : std::as_const(files))
        names.append(namesToStage(file, folder));
    // Each name is taken as it stands, in time linear in the count: "add"
    // with a pathspec per file matches every file against every pathspec,
    // minutes for a hundred thousand new files.
    QStringList arguments{QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--remove"),
                          QStringLiteral("-z"), QStringLiteral("--stdin")};
    co_await executeGitBytes(std::move(arguments), std::move(folder), std::move(stop), pathspecInput(names));
}

QCoro::Task<QSet<QString>> GitService::existingCommits(QStringList hashes, QString folder)
{
    QSet<QString> found;
    static const QRegularExpression objectName(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{4,64}")));
    hashes.removeIf([](const QString &hash) { return !objectName.match(hash).hasMatch(); });
    if (hashes.isEmpty())
        co_return found;
    // One line per name asked, in order: "<name> commit <size>", or "<asked> missing".
    QStringList arguments{QStringLiteral("cat-file"), QStringLiteral("--batch-check=%(objecttype)")};
    const QByteArray input = hashes.join(QLatin1Char('\n')).toUtf8() + '\n';
    const std::stop_token never;
    const QList<QByteArray> lines = (co_await executeGitBytes(std::move(arguments), std::move(folder), never, input))
                                        .split('\n');
    for (qsizetype i = 0; i < hashes.size() && i < lines.size(); ++i) {
        if (lines[i] == "commit")
            found.insert(hashes[i]);
    }
    co_return found;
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
    // The top folder and the prefix may each hold a line feed: git's answer to
    // both questions at once is taken only when it is exactly two lines, and
    // otherwise each is asked by itself, its answer being its output less the
    // line feed it ends with.
    QStringList bothArguments{QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel"),
                              QStringLiteral("--show-prefix")};
    const QList<QByteArray> lines = (co_await executeGitBytes(std::move(bothArguments), folder, stop)).split('\n');
    GitWorkTree tree;
    if (lines.size() == 3 && lines.last().isEmpty()) {
        tree.topLevel = decodeOrEmpty(lines.first());
        tree.prefix = decodeOrEmpty(lines.at(1));
    } else {
        const auto oneLine = [](QByteArray output) {
            if (output.endsWith('\n'))
                output.chop(1);
            return decodeOrEmpty(output);
        };
        QStringList topArguments{QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")};
        tree.topLevel = oneLine(co_await executeGitBytes(std::move(topArguments), folder, stop));
        if (!tree.topLevel.isEmpty()) {
            QStringList prefixArguments{QStringLiteral("rev-parse"), QStringLiteral("--show-prefix")};
            tree.prefix = oneLine(co_await executeGitBytes(std::move(prefixArguments), folder, stop));
        }
    }
    if (tree.topLevel.isEmpty())
        throw GitError::notARepository();
    co_return tree;
}

QStringList GitService::pathsOfChange(const GitFileChange &change, const QString &folder)
{
    if (!change.gitPath.isEmpty()) {
        if (!change.gitOriginalPath.isEmpty())
            return {shownName(change.gitOriginalPath), shownName(change.gitPath)};
        return {shownName(change.gitPath)};
    }
    if (change.status != GitStatus::renamed || !change.path.contains(renameArrow))
        return {change.path};
    qsizetype split = change.path.indexOf(renameArrow);
    for (qsizetype at = split; at >= 0; at = change.path.indexOf(renameArrow, at + 1)) {
        if (worktree::exists(folder, change.path.mid(at + renameArrow.size()).toUtf8())) {
            split = at;
            break;
        }
    }
    return {change.path.left(split), change.path.mid(split + renameArrow.size())};
}

QList<QByteArray> GitService::gitNamesOfChange(const GitFileChange &change, const QString &folder)
{
    if (!change.gitPath.isEmpty()) {
        if (!change.gitOriginalPath.isEmpty())
            return {change.gitOriginalPath, change.gitPath};
        return {change.gitPath};
    }
    QList<QByteArray> names;
    for (const QString &path : pathsOfChange(change, folder))
        names.append(path.toUtf8());
    return names;
}

QByteArray GitService::pathspecInput(const QList<QByteArray> &names)
{
    QByteArray input;
    for (const QByteArray &name : names)
        input.append(name).append('\0');
    return input;
}

namespace {

// A name as git writes it in a diff's header with core.quotePath off: in
// double quotes, C-style, when it holds a quote, a backslash or a control
// character; as it is otherwise.
QByteArray quotedInHeader(const QByteArray &name)
{
    const bool needsQuotes = std::any_of(name.cbegin(), name.cend(), [](char c) {
        const auto byte = uchar(c);
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
    });
    if (!needsQuotes)
        return name;
    QByteArray quoted("\"");
    for (const char c : name) {
        const auto byte = uchar(c);
        switch (c) {
        case '\a': quoted += "\\a"; continue;
        case '\b': quoted += "\\b"; continue;
        case '\t': quoted += "\\t"; continue;
        case '\n': quoted += "\\n"; continue;
        case '\v': quoted += "\\v"; continue;
        case '\f': quoted += "\\f"; continue;
        case '\r': quoted += "\\r"; continue;
        case '"': quoted += "\\\""; continue;
        case '\\': quoted += "\\\\"; continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7f)
            quoted += '\\' + QByteArray::number(byte, 8).rightJustified(3, '0');
        else
            quoted += c;
    }
    return quoted + '"';
}

// A pathspec for a name that is not UTF-8, which no argument can carry: its
// other characters literal, each byte that is not UTF-8 any one byte.
QString globMatching(const QByteArray &name)
{
    QString pattern = QStringLiteral(":(glob)");
    qsizetype at = 0;
    while (at < name.size()) {
        // The longest run from here that is UTF-8.
        qsizetype end = name.size();
        std::optional<QString> run;
        while (end > at && !(run = text::decodeUtf8Strict(name.mid(at, end - at))))
            --end;
        if (end == at) {
            pattern += u'?';
            ++at;
            continue;
        }
        for (const QChar c : std::as_const(*run)) {
            if (c == u'*' || c == u'?' || c == u'[' || c == u'\\')
                pattern += u'\\';
            pattern += c;
        }
        at = end;
    }
    return pattern;
}

// The part of a diff of several files that is the named change's.
QByteArray diffSectionOf(const QByteArray &diff, const QList<QByteArray> &names)
{
    const QByteArray header = "diff --git " + quotedInHeader("a/" + names.first()) + ' ' +
                              quotedInHeader("b/" + names.last()) + '\n';
    QList<QByteArray> sections;
    qsizetype at = diff.startsWith("diff --git ") ? 0 : diff.indexOf("\ndiff --git ");
    while (at >= 0) {
        const qsizetype start = diff[at] == '\n' ? at + 1 : at;
        const qsizetype next = diff.indexOf("\ndiff --git ", start);
        sections.append(diff.mid(start, next < 0 ? -1 : next + 1 - start));
        at = next;
    }
    if (sections.size() == 1)
        return sections.first();
    for (const QByteArray &section : std::as_const(sections))
        if (section.startsWith(header))
            return section;
    return {};
}

} // namespace

QCoro::Task<GitDiffPreview> GitService::diffPreview(QString topLevel, GitFileChange file, std::stop_token stop)
{
    const QStringList paths = pathsOfChange(file, topLevel);
    const QList<QByteArray> names = gitNamesOfChange(file, topLevel);
    // A partly staged file is committed as the index holds it: its preview
    // is the staged change, which needs no HEAD (before the first commit it
    // is all new).
    const bool staged = file.isPartlyStaged;
    bool hasHead = true;
    if (file.status != GitStatus::untracked && !staged)
        hasHead = co_await revisionExists(QStringLiteral("HEAD^{commit}"), topLevel, stop);
    if (file.status == GitStatus::untracked || !hasHead) {
        if (file.status == GitStatus::deleted)
            co_return GitDiffPreview{};
        QFuture<GitDiffPreview> reading = worktree::readNewFileInBackground(topLevel, names.last());
        co_return co_await reading;
    }
    QStringList arguments{QStringLiteral("diff")};
    arguments << (staged ? QStringLiteral("--cached") : QStringLiteral("HEAD")) << QStringLiteral("--no-color")
              << QStringLiteral("-M") << QStringLiteral("--");
    // A name that is not UTF-8 cannot be an argument: a pattern that matches
    // it stands in, and its own part of the diff is picked out.
    const bool literal = std::all_of(names.cbegin(), names.cend(), [](const QByteArray &name) {
        return text::decodeUtf8Strict(name).has_value();
    });
    if (literal) {
        arguments.append(paths);
    } else {
        for (const QByteArray &name : names)
            arguments.append(globMatching(name));
    }
    ProcessSpec spec = co_await readerProcess(std::move(arguments), topLevel, stop);
    if (!literal) {
        spec.environment.remove(QStringLiteral("GIT_LITERAL_PATHSPECS"));
        spec.removedEnvironment.append(QStringLiteral("GIT_LITERAL_PATHSPECS"));
        spec.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("core.quotePath=false")} + spec.arguments;
    }
    // Only the first lines are shown: the rest of a huge diff is dropped.
    spec.outputLimit = worktree::previewByteLimit;
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    throwOnFailure(result);
    const QByteArray diff = literal ? result.standardOutput : diffSectionOf(result.standardOutput, names);
    // Shown only: a line that is not UTF-8 is drawn with replacement marks.
    co_return parseDiffPreview(QString::fromUtf8(diff));
}

} // namespace tandro
