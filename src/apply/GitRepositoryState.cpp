// Git work that moves the working tree (a stash, a checkout) and what it
// must know first: an operation git is stopped in, commits only a detached
// HEAD holds.
#include "apply/GitService.h"

#include "apply/GitProcess.h"

#include "apply/Logging.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/Text.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

namespace tandro {

namespace {

// The stash's top entry, as "<hash> <ref>: <subject>"; empty without one.
QCoro::Task<QString> topOfStash(GitService &git, QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("stash"), QStringLiteral("list"), QStringLiteral("-n"), QStringLiteral("1"),
                          QStringLiteral("--format=%H %gd: %gs")};
    co_return (co_await git.executeGitCommand(std::move(arguments), std::move(folder), std::move(stop))).trimmed();
}

// Git's names in a NUL-separated listing.
QList<QByteArray> namesIn(const QByteArray &listing)
{
    QList<QByteArray> names = listing.split('\0');
    names.removeAll(QByteArray());
    return names;
}

// Whether something is at the path git gives for name ("rev-parse --git-path").
QCoro::Task<bool> gitPathExists(GitService &git, QString name, QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--git-path"), std::move(name)};
    QString path = (co_await git.executeGitCommand(std::move(arguments), folder, std::move(stop))).trimmed();
    if (!path.startsWith(u'/'))
        path = folder + u'/' + path;
    struct stat status {};
    co_return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

QCoro::Task<GitStashOutcome> GitService::stashFolder(GitWorkTree tree, std::stop_token stop)
{
    // The stash's top entry before and after tells whether git made one: with
    // nothing to stash it exits 0 and makes none, and it may fail after it
    // made one.
    const QString before = co_await topOfStash(*this, tree.topLevel, stop);
    // Stash clears what it took with pathspec magic of its own (":/" at the
    // top folder), which literal pathspecs would turn into a file name; the
    // folder below the top is named with the literal magic instead.
    QStringList arguments{QStringLiteral("stash"), QStringLiteral("push"), QStringLiteral("--include-untracked")};
    const QStringList folder = tree.pathspec();
    if (!folder.isEmpty())
        arguments << QStringLiteral("--") << QStringLiteral(":(literal)") + folder.last();
    ProcessSpec spec = gitprocess::gitProcess(std::move(arguments), tree.topLevel, false);
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    result.throwIfCancelled();
    if (result.failedToStart)
        throw Error(result.errorMessage);
    GitStashOutcome outcome;
    if (!result.succeeded()) {
        outcome.failure = QString::fromUtf8(result.standardError).trimmed();
        // A lock another git left stops the stash without a word.
        if (outcome.failure.isEmpty())
            outcome.failure = co_await staleLockText(tree.topLevel, stop);
        if (outcome.failure.isEmpty())
            outcome.failure = gitprocess::failureReason(result);
    }
    const QString after = co_await topOfStash(*this, tree.topLevel, stop);
    if (after.isEmpty() || after == before) {
        if (!outcome.failure.isEmpty())
            throw GitError::commandFailed(outcome.failure);
        co_return outcome;
    }
    const qsizetype space = after.indexOf(u' ');
    // The hash told two entries apart; the list says the ref and subject.
    outcome.stash = after.mid(space + 1);
    const QString hash = after.left(space);

    // What the stash holds, and which of it is still changed here.
    QStringList showArguments{QStringLiteral("stash"),  QStringLiteral("show"), QStringLiteral("--include-untracked"),
                              QStringLiteral("--name-only"), QStringLiteral("-z"), QStringLiteral("--no-renames"),
                              hash};
    const QList<QByteArray> held = namesIn(co_await executeGitBytes(std::move(showArguments), tree.topLevel, stop));
    QStringList statusArguments = GitService::statusArguments();
    statusArguments.append(tree.pathspec());
    const QByteArray status = co_await executeGitBytes(std::move(statusArguments), tree.topLevel, stop);
    QSet<QByteArray> changed;
    for (const GitFileChange &change : parseStatusBytes(status)) {
        for (const QByteArray &name : gitNamesOfChange(change, tree.topLevel)) {
            changed.insert(name);
            // An untracked folder of its own listed as "nested/" holds what is below it.
            if (name.endsWith('/'))
                for (const QByteArray &stashed : held)
                    if (stashed.startsWith(name))
                        changed.insert(stashed);
        }
    }
    for (const QByteArray &name : held) {
        outcome.heldFiles.append(QString::fromUtf8(name));
        if (changed.contains(name))
            outcome.leftFiles.append(QString::fromUtf8(name));
    }
    co_return outcome;
}

QCoro::Task<GitCheckoutLeftovers> GitService::createBranch(QString name, QString startPoint, QString folder)
{
    // The closing "--" keeps the start point from being read as a path. An
    // ignored file is the user's (a real .env over a committed template): git
    // refuses, naming it, rather than overwrite it; untracked files it refuses anyway.
    QStringList arguments{QStringLiteral("checkout"), QStringLiteral("--no-overwrite-ignore"), QStringLiteral("-b"),
                          name, startPoint, QStringLiteral("--")};
    ProcessSpec spec = gitprocess::gitProcess(std::move(arguments), std::move(folder));
    const ProcessResult result = co_await runProcess(std::move(spec));
    gitprocess::throwOnFailure(result);
    logLine(lcApply(), QStringLiteral("✅"), {}, QStringLiteral("Created and checked out branch: %1 from %2").arg(name, startPoint));
    // Git goes on past a file it cannot replace and ends well; it says so.
    static const QRegularExpression unreplaced(
        QStringLiteral("^(?:error|warning): (?:unable to unlink old|unable to create file|failed to remove|"
                       "unable to create symlink|unable to stat just-written file) '?(.+?)'?(?::|\\s*\\().*$"));
    GitCheckoutLeftovers leftovers;
    for (const QString &line : QString::fromUtf8(result.standardError).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("error: ")) && !line.startsWith(QLatin1String("warning: ")))
            continue;
        leftovers.messages.append(line.trimmed());
        const QRegularExpressionMatch match = unreplaced.match(line.trimmed());
        if (match.hasMatch() && !leftovers.files.contains(match.captured(1)))
            leftovers.files.append(match.captured(1));
    }
    co_return leftovers;
}

QCoro::Task<std::optional<GitOperation>> GitService::operationUnderWay(QString folder, std::stop_token stop)
{
    // A rebase stopped on a commit may also have a cherry-pick's head: it is
    // asked first.
    static const char *const rebaseStates[] = {"rebase-merge", "rebase-apply"};
    for (const char *state : rebaseStates) {
        const bool underWay = co_await gitPathExists(*this, QString::fromLatin1(state), folder, stop);
        if (underWay)
            co_return GitOperation::rebase;
    }
    static const std::pair<const char *, GitOperation> heads[] = {{"MERGE_HEAD", GitOperation::merge},
                                                                  {"CHERRY_PICK_HEAD", GitOperation::cherryPick},
                                                                  {"REVERT_HEAD", GitOperation::revert}};
    for (const auto &[head, operation] : heads) {
        const bool underWay = co_await revisionExists(QString::fromLatin1(head), folder, stop);
        if (underWay)
            co_return operation;
    }
    co_return std::nullopt;
}

QString GitService::operationUnderWayText(GitOperation operation)
{
    switch (operation) {
    case GitOperation::rebase:
        return QStringLiteral("A rebase is under way in this repository: finish it (git rebase --continue) or "
                              "abort it (git rebase --abort) first");
    case GitOperation::merge:
        return QStringLiteral("A merge is under way in this repository: commit it or abort it (git merge --abort) "
                              "first");
    case GitOperation::cherryPick:
        return QStringLiteral("A cherry-pick is under way in this repository: finish it (git cherry-pick "
                              "--continue) or abort it (git cherry-pick --abort) first");
    case GitOperation::revert:
        return QStringLiteral("A revert is under way in this repository: finish it (git revert --continue) or "
                              "abort it (git revert --abort) first");
    }
    return {};
}

QCoro::Task<GitOrphanedCommits> GitService::orphanedCommits(QString kept, QString folder, std::stop_token stop)
{
    GitOrphanedCommits orphaned;
    QStringList headArguments{QStringLiteral("rev-parse"), QStringLiteral("--symbolic-full-name"),
                              QStringLiteral("HEAD")};
    const QString head = (co_await executeGitCommand(std::move(headArguments), folder, stop)).trimmed();
    // On a branch: its commits stay on it.
    if (head != u"HEAD")
        co_return orphaned;
    // What HEAD reaches and no ref does (as git's own warning counts them),
    // nor the commit checked out.
    const QStringList range{QStringLiteral("HEAD"), QStringLiteral("--not"), QStringLiteral("--exclude=HEAD"),
                            QStringLiteral("--all"), kept, QStringLiteral("--")};
    QStringList countArguments{QStringLiteral("rev-list"), QStringLiteral("--count")};
    countArguments.append(range);
    const QString count = co_await executeGitCommand(std::move(countArguments), folder, stop);
    orphaned.count = count.trimmed().toLongLong();
    if (orphaned.count == 0)
        co_return orphaned;
    QStringList logArguments{QStringLiteral("log"), QStringLiteral("-n"), QStringLiteral("5"),
                             QStringLiteral("--format=%h %s")};
    logArguments.append(range);
    const QByteArray shown = co_await executeGitBytes(std::move(logArguments), std::move(folder), std::move(stop));
    for (const QByteArray &line : shown.split('\n'))
        if (!line.isEmpty())
            orphaned.shown.append(QString::fromUtf8(line));
    co_return orphaned;
}

} // namespace tandro
