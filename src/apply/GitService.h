// GitService: git and the commit shell run in the project folder, with exact parsers of git's output.
#pragma once

#include "base/Error.h"
#include "model/ChangeSet.h"
#include "model/GitFileChange.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

// Git and the commit shell, run as child processes in the project folder, and
// the parsers that turn git's machine-readable output into changed files and
// line counts.
//
// Every git call is an argument list (never a shell), run without the
// variables that point git at another repository (GIT_DIR and the rest of
// repositoryEnvironment()), so git finds the repository from its folder.
// Paths are literal (GIT_LITERAL_PATHSPECS): "notes[1].md" names that file
// only. Status and numstat are read in their NUL-separated forms (-z), and a
// changed file keeps git's bytes for its name (GitFileChange::gitPath), so
// names with spaces, quotes, an arrow or bytes that are not UTF-8 come
// through exactly; lists of names go back to git on standard input
// (--pathspec-from-file), never on the command line. The parsers also accept
// the plain line forms. Commands that only read (status, diff, rev-parse,
// stash list, cat-file, …) run with "-c core.fsmonitor=false -c
// core.hooksPath=/dev/null -c diff.autoRefreshIndex=false": looking at a
// repository never starts the monitor or a hook its config or folders name,
// and never writes its index (gitprocess::readerOptions()). Those
// that may filter or diff files also run with the config's clean, smudge and
// process filters turned off, and without external diff or textconv programs.
// Commands that write for the user (add, commit, stash push, checkout) keep
// the repository's hooks and filters, as the user's own git would.
namespace tandro {

enum class GitErrorKind { commandFailed, notARepository, noChangesToCommit };

class GitError : public KindError<GitError, GitErrorKind> {
public:
    using KindError::KindError;
    // Git's reason follows the fixed text: its error output, else its
    // standard output, else "git exited with code N".
    static GitError commandFailed(const QString &errorOutput)
    {
        return {Kind::commandFailed, QStringLiteral("Git command failed: ") + errorOutput};
    }
    static GitError notARepository() { return {Kind::notARepository, QStringLiteral("Not a git repository")}; }
    static GitError noChangesToCommit() { return {Kind::noChangesToCommit, QStringLiteral("No changes to commit")}; }
};

// Lines added and removed of one path.
struct GitLineCount {
    qint64 additions = 0;
    qint64 deletions = 0;
    bool operator==(const GitLineCount &) const = default;
};

// By path as the status list shows it (relative to the repository; a rename
// as "old -> new").
using GitLineCounts = QHash<QString, GitLineCount>;

// Where a folder sits in its repository: the working tree's top folder and the
// folder's path below it ("App/", empty at the top). Git runs in the top
// folder, and the changed files' paths are relative to it.
struct GitWorkTree {
    QString topLevel;
    QString prefix;
    bool operator==(const GitWorkTree &) const = default;
    // The arguments after "--" that limit a listing to the folder; none at the top.
    QStringList pathspec() const;
};

// The first lines of one file's change against HEAD, for the commit dialog.
struct GitDiffPreview {
    QList<DiffLine> lines;
    bool isBinary = false;
    // More lines follow those shown.
    bool isTruncated = false;
    bool operator==(const GitDiffPreview &) const = default;
};

// The index file as it was before a change of it, to be put back when what
// followed failed.
struct GitIndexSnapshot {
    QString indexPath;
    // Nothing when the repository had no index yet.
    std::optional<QByteArray> bytes;
};

// What a stash did: git may make the stash and still fail to take every
// file out of the working tree (one it may not remove).
struct GitStashOutcome {
    // The stash made ("stash@{0}: WIP on main: …"); empty when none was made.
    QString stash;
    // The files it holds, as the list shows them.
    QStringList heldFiles;
    // Those of them still changed in the working tree: git did not take them out.
    QStringList leftFiles;
    // Git's words when it ended with a failure; empty when it did not.
    QString failure;
};

// Something git is in the middle of, which a checkout would carry on from
// the wrong commit.
enum class GitOperation { rebase, merge, cherryPick, revert };

// What a checkout could not do although git ended well: the files it could
// not replace or remove (which stay as they were) and git's words for each.
struct GitCheckoutLeftovers {
    QStringList files;
    QStringList messages;
    bool isEmpty() const { return messages.isEmpty(); }
};

// Commits reachable from a detached HEAD and from no branch, tag or other
// ref: a checkout elsewhere leaves them behind.
struct GitOrphanedCommits {
    qint64 count = 0;
    // The first few, newest first, as "<short hash> <subject>".
    QStringList shown;
};

// Holds no state: any instance serves, and each call runs its own child.
class GitService {
public:
    // The variables that make git look for its repository, index or objects
    // elsewhere than the folder it runs in ("git rev-parse --local-env-vars").
    // Every child of this service runs without them.
    static const QStringList &repositoryEnvironment();

    // The arguments that list the changed files for parseStatusOutput.
    static QStringList statusArguments();

    // Runs git with the arguments in folder and returns its standard output
    // (trailing newline included; output that is not UTF-8 reads as empty).
    // Throws GitError::commandFailed with git's error output on a non-zero
    // exit, the launch error when git cannot start, and CancelledError when
    // stop fires (git is ended first).
    QCoro::Task<QString> executeGitCommand(QStringList arguments, QString folder, std::stop_token stop = {});
    // Whether the revision names an object (`git rev-parse --verify --quiet`):
    // false only when git quietly says it does not; any other failure (no
    // repository, a damaged one, git that cannot start) throws as
    // executeGitCommand does.
    QCoro::Task<bool> revisionExists(QString revision, QString folder, std::stop_token stop = {});
    // The same, giving git's output as bytes; input, when given, is written
    // to git's standard input.
    QCoro::Task<QByteArray> executeGitBytes(QStringList arguments, QString folder, std::stop_token stop = {},
                                            std::optional<QByteArray> input = std::nullopt);

    // Runs one command line with "/bin/bash -c" in folder; its standard output
    // is dropped. Throws as executeGitCommand does.
    QCoro::Task<void> executeShellCommand(QString commandLine, QString folder, std::stop_token stop = {});

    // The output of "status --porcelain", in its line form or its -z form.
    static QList<GitFileChange> parseStatusOutput(const QString &output);
    // The -z form as git wrote it: every change keeps its name's bytes.
    static QList<GitFileChange> parseStatusBytes(const QByteArray &output);
    // One line of the line form ("XY path"); nothing for lines under 4 characters.
    static std::optional<GitFileChange> parseStatusLine(const QString &line);

    // The output of "diff --numstat", in its line form (the third field is the
    // path; "-" counts as 0) or its -z form (exact paths; renames keyed
    // "old -> new"). A later entry for a path replaces an earlier one.
    static GitLineCounts parseNumstatOutput(const QString &output);
    // The -z form as git wrote it, keyed as the status list shows the paths.
    static GitLineCounts parseNumstatBytes(const QByteArray &output);

    // Unstaged, then staged line counts (staged wins for a path in both);
    // untracked and added files not counted by git get the number of pieces
    // their text splits into at newlines. Throws when either git call fails.
    // pathspec limits git's counts (GitWorkTree::pathspec()).
    QCoro::Task<GitLineCounts> addLineCounts(QString projectFolder, QList<GitFileChange> files,
                                             std::stop_token stop = {}, QStringList pathspec = {});

    // The repository's top folder and folder's place in it ("rev-parse
    // --show-toplevel --show-prefix"). Throws as executeGitCommand does, so a
    // folder outside any repository throws GitError::commandFailed.
    QCoro::Task<GitWorkTree> locateWorkTree(QString folder, std::stop_token stop = {});

    // The lines a preview shows at most.
    static constexpr int diffPreviewLineLimit = 40;
    // The change of one listed file (path relative to topLevel) against HEAD:
    // a tracked file through "git diff HEAD", a partly staged one as staged
    // ("git diff --cached": what a commit takes), a new file (or any file
    // before the first commit) as its first lines read from disk on a pool
    // thread. A name that is not UTF-8 is asked for with a pattern that
    // matches it and its own part of the diff is kept. Binary contents, and
    // text that is not UTF-8, are reported as binary.
    // Throws as executeGitCommand does.
    QCoro::Task<GitDiffPreview> diffPreview(QString topLevel, GitFileChange file, std::stop_token stop = {});
    // The lines of a unified diff after its first hunk header, numbered from
    // the hunk headers (removed lines by the old file, others by the new),
    // at most lineLimit of them.
    static GitDiffPreview parseDiffPreview(const QString &diff, int lineLimit = diffPreviewLineLimit);
    // The first lines of a new file's bytes; binary when they hold a NUL or are not UTF-8.
    static GitDiffPreview newFilePreview(const QByteArray &bytes, bool isComplete,
                                         int lineLimit = diffPreviewLineLimit);
    // The names git needs for one listed change: both sides of a rename
    // ("old -> new"; where a name itself holds the arrow, the split that names
    // an existing new file in folder wins), else the path itself.
    static QStringList pathsOfChange(const GitFileChange &change, const QString &folder);
    // The same names as git's bytes (both sides of a rename from gitPath and
    // gitOriginalPath; from pathsOfChange for a change read from text).
    static QList<QByteArray> gitNamesOfChange(const GitFileChange &change, const QString &folder);
    // Names for --pathspec-from-file=- --pathspec-file-nul: each ended by a NUL.
    static QByteArray pathspecInput(const QList<QByteArray> &names);

    // Stages every file (both names of a rename; a removed file's removal)
    // with "update-index --add --remove", the names on standard input, each
    // taken literally. Nested repositories and conflicted files are left out;
    // an empty list starts nothing.
    QCoro::Task<void> stageFiles(QList<GitFileChange> files, QString folder, std::stop_token stop = {});

    // "git commit -m message" of exactly these files as the index holds
    // them (a ticked file that was not staged is staged first, by the
    // caller): a partly staged file goes in with its staged text and keeps
    // its unstaged changes. Whatever else is staged stays so: when the index
    // holds more, the commit is made from a copy of it that holds only these
    // files' staged changes (GIT_INDEX_FILE), as git's own commit of named
    // files makes one from the working tree. Refused, in git's words, while
    // a merge, cherry-pick or revert is under way and other files are
    // staged: its commit must take them all.
    QCoro::Task<void> commitFiles(QList<GitFileChange> files, QString message, QString topLevel,
                                  std::stop_token stop = {});

    // Stashes the folder's changes, untracked files included, and takes them
    // out of the working tree ("stash push --include-untracked", limited to
    // the folder below the top). Throws when git could not start or made no
    // stash and failed; otherwise says what it did, a failure after the
    // stash included. Git's own words reach the failure; a refusal without
    // words over a lock file left by another git names the lock.
    QCoro::Task<GitStashOutcome> stashFolder(GitWorkTree tree, std::stop_token stop = {});

    // The index file's bytes now ("rev-parse --git-path index").
    QCoro::Task<GitIndexSnapshot> snapshotIndex(QString topLevel, std::stop_token stop = {});
    // Writes the snapshot back the way git writes its index (through
    // "index.lock"), or removes the index when there was none. Throws Error
    // when the lock is taken or the file cannot be written.
    static void restoreIndex(const GitIndexSnapshot &snapshot);

    // Which of the object names (hexadecimal, full or abbreviated) name a
    // commit in the repository at folder ("cat-file --batch-check").
    QCoro::Task<QSet<QString>> existingCommits(QStringList hashes, QString folder);

    // "git checkout -b name startPoint", refused (nothing created or changed)
    // when it would overwrite or remove an ignored or untracked file. Git
    // ends well when it could not replace a file (it cannot unlink it):
    // those files, and git's words, are given back.
    QCoro::Task<GitCheckoutLeftovers> createBranch(QString name, QString startPoint, QString folder);

    // The rebase, merge, cherry-pick or revert the repository is stopped in,
    // if any.
    QCoro::Task<std::optional<GitOperation>> operationUnderWay(QString folder, std::stop_token stop = {});
    // Git's advice for finishing it: "A rebase is under way: …".
    static QString operationUnderWayText(GitOperation operation);

    // The commits a checkout of `kept` would leave on no branch: none unless
    // HEAD is detached; those reachable from `kept` stay reachable.
    QCoro::Task<GitOrphanedCommits> orphanedCommits(QString kept, QString folder, std::stop_token stop = {});

    // The path of the index file ("rev-parse --git-path index"), absolute.
    QCoro::Task<QString> indexPath(QString topLevel, std::stop_token stop = {});
    // Git's words for a lock file another git left: why a command that said
    // nothing failed. Empty when there is no such lock.
    QCoro::Task<QString> staleLockText(QString topLevel, std::stop_token stop = {});
};

} // namespace tandro
