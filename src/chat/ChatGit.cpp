// The commit dialog's git work: listing changes with line counts, staging, committing and stashing.
#include "chat/ChatGit.h"

#include "apply/GitService.h"
#include "apply/GitWorkTreeFiles.h"
#include "base/Attempt.h"
#include "base/Background.h"
#include "base/Error.h"
#include "chat/ChatLog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>

#include <algorithm>

#include <exception>

namespace tandro {

namespace {

// The project's changed files with their line counts. Git runs in the
// repository's top folder and lists the project folder's files only, by their
// paths from the top.
QCoro::Task<QList<GitFileChange>> listGitChanges(std::shared_ptr<GitService> git, GitWorkTree tree,
                                                 std::stop_token stop)
{
    const QStringList pathspec = tree.pathspec();
    QStringList arguments = GitService::statusArguments();
    arguments.append(pathspec);
    // Read as git's bytes: one name that is not UTF-8 must not empty the list.
    const QByteArray status = co_await git->executeGitBytes(std::move(arguments), tree.topLevel, stop);
    // A hundred thousand untracked files parse, and are looked up for
    // repositories of their own, off the main thread.
    const auto parse = [](QByteArray bytes, QString top) {
        QList<GitFileChange> parsed = GitService::parseStatusBytes(bytes);
        worktree::markNestedRepositories(top, parsed);
        return parsed;
    };
    QList<GitFileChange> changes = co_await inBackground(parse, status, tree.topLevel);
    GitLineCounts counts = co_await git->addLineCounts(tree.topLevel, changes, stop, pathspec);
    const auto withCounts = [](QList<GitFileChange> listed, GitLineCounts found) {
        for (GitFileChange &change : listed) {
            if (change.isRepository)
                continue;
            const auto count = found.constFind(change.path);
            if (count == found.cend())
                continue;
            change.additions = count->additions;
            change.deletions = count->deletions;
        }
        return listed;
    };
    changes = co_await inBackground(withCounts, std::move(changes), std::move(counts));
    co_return changes;
}

// Why the project's folder has no changes to list: that no repository holds
// it, or git's own words when it refused the repository for another reason
// (one of another owner: "dubious ownership").
QString locateFailureText(const QString &failure, const QString &projectPath)
{
    if (failure.isEmpty() || failure.contains(QLatin1String("not a git repository"), Qt::CaseInsensitive))
        return GitError::notARepository().message() + QStringLiteral(": ") + projectPath;
    return failure;
}

// Stages what is not staged yet and commits the selected files. Stops before
// each step once its owner is gone, and stop ends the step under way.
// When staging or the commit fails (or is stopped), the index is put back as
// it was before this staging. Gives the new commit's short hash (empty when
// git could not name it).
QCoro::Task<QString> commitGitChanges(QPointer<ChatGit> owner, std::shared_ptr<GitService> git,
                                   QString projectPath, QList<GitFileChange> selected, QList<GitFileChange> toStage,
                                   QString message, std::stop_token stop)
{
    // The listed paths are relative to the repository's top folder.
    const GitWorkTree tree = co_await git->locateWorkTree(projectPath, stop);
    if (!owner)
        co_return QString();
    std::optional<GitIndexSnapshot> index;
    if (!toStage.isEmpty())
        index = co_await git->snapshotIndex(tree.topLevel, stop);
    if (!owner)
        co_return QString();
    std::exception_ptr failure;
    try {
        if (!toStage.isEmpty()) {
            co_await git->stageFiles(toStage, tree.topLevel, stop);
            chatDebugLine(QStringLiteral("📝 Staged %1 files").arg(toStage.size()));
        }
        if (owner)
            co_await git->commitFiles(selected, message, tree.topLevel, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The commit is made: its name is only told, so a failure to read it is not one.
        auto naming = attempt(git->executeGitCommand({QStringLiteral("rev-parse"), QStringLiteral("--short"),
                                                      QStringLiteral("HEAD")},
                                                     tree.topLevel, stop));
        const Attempt<QString> named = co_await std::move(naming);
        co_return named.value ? named.value->trimmed() : QString();
    }
    if (index) {
        try {
            GitService::restoreIndex(*index);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("⚠️ Could not put the index back: ") + tandro::errorMessage(e));
        }
    }
    std::rethrow_exception(failure);
    co_return QString();
}

QCoro::Task<void> stageGitChanges(std::shared_ptr<GitService> git, QString projectPath, QList<GitFileChange> files,
                                  std::stop_token stop)
{
    const GitWorkTree tree = co_await git->locateWorkTree(projectPath, stop);
    co_await git->stageFiles(files, tree.topLevel, stop);
}

QCoro::Task<GitStashOutcome> stashGitChanges(std::shared_ptr<GitService> git, QString projectPath,
                                             std::stop_token stop)
{
    // Like the list, the stash takes the project folder's files only.
    const GitWorkTree tree = co_await git->locateWorkTree(projectPath, stop);
    co_return co_await git->stashFolder(tree, stop);
}

// Names for a sentence: the first few, and how many more.
QString someNames(const QStringList &names)
{
    constexpr qsizetype shown = 5;
    QString text = names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

QString filesText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

// A burst of changes (a save that writes and renames, a checkout) is told once.
constexpr Duration workTreeSettling = std::chrono::milliseconds(300);
// The listed files watched for hand edits; past this many the project folder
// and the index still are.
constexpr qsizetype maxWatchedFiles = 256;

ChatGit::ChatGit(ChatServices services, ProjectPath projectPath, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_projectPath(std::move(projectPath)),
      m_changeNotice(std::make_unique<Debouncer>(chatClock(m_services), workTreeSettling))
{
}

ChatGit::~ChatGit()
{
    m_lifetime.request_stop();
    m_commitStop.request_stop();
}

void ChatGit::noteWorkTreeChanged()
{
    m_changeNotice->schedule([this] { Q_EMIT workTreeChanged(); });
}

void ChatGit::watchWorkTree(const QString &topLevel, const QString &projectPath)
{
    // Watched afresh each time: a file saved by replacing it is a new file,
    // and a path the list no longer holds needs no watching.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &ChatGit::noteWorkTreeChanged);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &ChatGit::noteWorkTreeChanged);
    }
    for (const QStringList &watched : {m_watcher->files(), m_watcher->directories()})
        if (!watched.isEmpty())
            static_cast<void>(m_watcher->removePaths(watched));
    QStringList paths{projectPath};
    const QFileInfo gitEntry(topLevel + QStringLiteral("/.git"));
    if (gitEntry.isDir())
        paths.append(gitEntry.filePath() + QStringLiteral("/index"));
    const QDir top(topLevel);
    for (const GitFileChange &change : std::as_const(m_changedFiles)) {
        if (paths.size() > maxWatchedFiles)
            break;
        if (!change.isRepository)
            paths.append(top.filePath(change.gitPath.isEmpty() ? change.path : QString::fromUtf8(change.gitPath)));
    }
    paths.removeIf([](const QString &path) { return !QFileInfo::exists(path); });
    if (!paths.isEmpty())
        static_cast<void>(m_watcher->addPaths(paths)); // what cannot be watched is caught at the next answer
}

void ChatGit::cancelCommit()
{
    m_commitStop.request_stop();
}

ChatGit::ChangeTotals ChatGit::changeTotals() const
{
    ChangeTotals totals;
    totals.files = m_changedFiles.size();
    for (const GitFileChange &change : m_changedFiles) {
        totals.linesAdded += change.additions;
        totals.linesRemoved += change.deletions;
    }
    return totals;
}

QCoro::Task<void> ChatGit::loadChanges()
{
    setLastCommit({}); // told once the dialog closed; it opens again
    co_await refreshChanges();
}

QCoro::Task<void> ChatGit::refreshChanges()
{
    const QPointer<ChatGit> self(this);
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    const quint64 serial = ++m_loadSerial;
    if (!projectPath || !git) {
        setIsLoading(false); // one under way is superseded
        co_return;
    }
    setIsLoading(true);

    const std::stop_token stop = m_lifetime.get_token();
    auto locating = attempt(git->locateWorkTree(*projectPath, stop));
    const Attempt<GitWorkTree> tree = co_await std::move(locating);
    const bool isRepository = tree.succeeded();
    Attempt<QList<GitFileChange>> listed;
    if (isRepository) {
        auto listing = attempt(listGitChanges(git, *tree.value, stop));
        listed = co_await std::move(listing);
    }
    const std::optional<QString> &failure = listed.failure;
    if (!self)
        co_return;
    // A later load (of another project, after a change of project) tells.
    if (serial != m_loadSerial)
        co_return;
    if (!isRepository || failure) {
        if (!isRepository)
            chatDebugLine(QStringLiteral("⚠️ Not a git repository: ") + *projectPath);
        else
            chatDebugLine(QStringLiteral("❌ Failed to load git changes: ") + *failure);
        setChangedFiles({});
        setLoadError(isRepository ? *failure : locateFailureText(tree.failure.value_or(QString()), *projectPath));
        setIsLoading(false);
        co_return;
    }
    QList<GitFileChange> changes = listed.value.value_or(QList<GitFileChange>());
    const qsizetype count = changes.size();
    setChangedFiles(std::move(changes));
    setLoadError({});
    watchWorkTree(tree.value->topLevel, *projectPath);
    setIsLoading(false);
    chatDebugLine(QStringLiteral("📂 Loaded %1 changed files").arg(count));
}

void ChatGit::addFailurePanel()
{
    ++m_failurePanels;
    setFailure({});
}

void ChatGit::removeFailurePanel()
{
    m_failurePanels = std::max(0, m_failurePanels - 1);
}

void ChatGit::reportFailure(const QString &message)
{
    setFailure(message);
    if (m_failurePanels == 0)
        Q_EMIT failed(message);
}

QCoro::Task<bool> ChatGit::commit()
{
    const QPointer<ChatGit> self(this);
    setFailure({});
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        co_return false;
    if (m_commitMessage.isEmpty()) {
        reportFailure(QStringLiteral("Commit message cannot be empty"));
        co_return false;
    }
    QList<GitFileChange> selected;
    for (const GitFileChange &change : std::as_const(m_changedFiles)) {
        if (change.isSelected)
            selected.append(change);
    }
    if (selected.isEmpty()) {
        reportFailure(QStringLiteral("Please select at least one file to commit"));
        co_return false;
    }
    for (const GitFileChange &change : std::as_const(selected)) {
        if (change.isRepository) {
            reportFailure(change.uncommittableReason());
            co_return false;
        }
    }
    // Git's own commit refuses while a conflict is left; the commit of named
    // files would take an unmerged file's conflict markers as they stand, so
    // it is refused here in git's words.
    QStringList unmerged;
    for (const GitFileChange &change : std::as_const(m_changedFiles)) {
        if (change.status == GitStatus::conflicted)
            unmerged.append(change.path);
    }
    if (!unmerged.isEmpty()) {
        reportFailure(QStringLiteral("Failed to commit: Committing is not possible because you have unmerged files: ") +
                      unmerged.join(QStringLiteral(", ")));
        co_return false;
    }
    QList<GitFileChange> toStage;
    for (const GitFileChange &change : std::as_const(selected)) {
        if (!change.isStaged)
            toStage.append(change);
    }

    // A new commit has a stop of its own: Cancel ends it, not the chat's other work.
    m_commitStop = std::stop_source();
    auto committing = attempt(
        commitGitChanges(self, git, *projectPath, selected, toStage, m_commitMessage, m_commitStop.get_token()));
    Attempt<QString> committed;
    try {
        committed = co_await std::move(committing);
    } catch (const CancelledError &) {
        // Cancelled: git was ended and the index put back; nothing to tell.
        co_return false;
    }
    if (!self)
        co_return false;
    if (committed.failure) {
        chatDebugLine(QStringLiteral("❌ Failed to commit changes: ") + *committed.failure);
        reportFailure(QStringLiteral("Failed to commit: ") + *committed.failure);
        co_return false;
    }
    setLastCommit(committed.value->isEmpty() ? QStringLiteral("Committed")
                                             : QStringLiteral("Committed ") + *committed.value);
    setCommitMessage({});
    setChangedFiles({});
    co_return true;
}

QCoro::Task<void> ChatGit::stageChangedFiles()
{
    const QPointer<ChatGit> self(this);
    setFailure({});
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    const QList<GitFileChange> files = m_changedFiles;
    if (!projectPath || !git || files.isEmpty())
        co_return;
    auto staging = attempt(stageGitChanges(git, *projectPath, files, m_lifetime.get_token()));
    const Attempt<void> staged = co_await std::move(staging);
    if (!self)
        co_return;
    if (staged.failure) {
        chatDebugLine(QStringLiteral("❌ Failed to stage changes: ") + *staged.failure);
        reportFailure(QStringLiteral("Failed to stage: ") + *staged.failure);
        // Git may have staged some before it failed: the list shows what it did.
        co_await loadChanges();
        co_return;
    }
    chatDebugLine(QStringLiteral("📝 Staged %1 files").arg(files.size()));
    co_await loadChanges();
}

QString ChatGit::stashReportText(const GitStashOutcome &outcome)
{
    if (outcome.stash.isEmpty())
        return QStringLiteral("No local changes to stash");
    QString text = QStringLiteral("Stashed the changes as ") + outcome.stash + u'.';
    if (!outcome.heldFiles.isEmpty())
        text += QStringLiteral(" It holds %1: %2.").arg(filesText(outcome.heldFiles.size()), someNames(outcome.heldFiles));
    if (!outcome.leftFiles.isEmpty())
        text += QStringLiteral(" Git could not take %1 out of the working tree, which still %2: %3.")
                    .arg(filesText(outcome.leftFiles.size()),
                         outcome.leftFiles.size() == 1 ? QStringLiteral("holds its changes")
                                                       : QStringLiteral("hold their changes"),
                         someNames(outcome.leftFiles));
    if (!outcome.failure.isEmpty())
        text += QStringLiteral(" Git said: ") + outcome.failure;
    return text;
}

QCoro::Task<std::optional<GitStashOutcome>> ChatGit::stashAllChanges()
{
    const QPointer<ChatGit> self(this);
    setFailure({});
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        co_return std::nullopt;
    auto stashing = attempt(stashGitChanges(git, *projectPath, m_lifetime.get_token()));
    const Attempt<GitStashOutcome> stashed = co_await std::move(stashing);
    if (!self)
        co_return std::nullopt;
    // Whatever git did, the list shows the working tree as it is now.
    co_await loadChanges();
    if (!self)
        co_return std::nullopt;
    if (stashed.failure) {
        chatDebugLine(QStringLiteral("❌ Failed to stash changes: ") + *stashed.failure);
        reportFailure(QStringLiteral("Failed to stash: ") + *stashed.failure);
        co_return std::nullopt;
    }
    if (!stashed.value->failure.isEmpty())
        chatDebugLine(QStringLiteral("⚠️ The stash was made, but git failed: ") + stashed.value->failure);
    co_return stashed.value;
}

QCoro::Task<GitDiffPreview> ChatGit::loadDiffPreview(GitFileChange file, std::stop_token stop)
{
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        throw GitError::notARepository();
    const GitWorkTree tree = co_await git->locateWorkTree(*projectPath, stop);
    co_return co_await git->diffPreview(tree.topLevel, std::move(file), std::move(stop));
}

} // namespace tandro
