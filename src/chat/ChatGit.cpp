// The commit dialog's side of the view model: the changed files of the open
// project's working tree, and committing the ticked ones.
#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "base/Error.h"
#include "chat/ChatLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tandro {

namespace {

// The paths a commit of one listed change names: both sides of a rename
// ("old -> new"; where a name itself holds the arrow, the split that names an
// existing new file wins), else the path itself.
QStringList commitPathsOf(const GitFileChange &change, const QString &projectPath)
{
    static const QString arrow = QStringLiteral(" -> ");
    if (change.status != GitStatus::renamed || !change.path.contains(arrow))
        return {change.path};
    const QDir root(projectPath);
    qsizetype split = change.path.indexOf(arrow);
    for (qsizetype at = split; at >= 0; at = change.path.indexOf(arrow, at + 1)) {
        if (QFileInfo::exists(root.filePath(change.path.mid(at + arrow.size())))) {
            split = at;
            break;
        }
    }
    return {change.path.left(split), change.path.mid(split + arrow.size())};
}

} // namespace

QCoro::Task<void> ChatViewModel::loadGitChanges()
{
    const QPointer<ChatViewModel> self(this);
    const std::optional<QString> projectPath = currentProjectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        co_return;
    setIsLoadingGitChanges(true);

    bool isRepository = true;
    std::optional<QString> failure;
    QList<GitFileChange> changes;
    try {
        QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--git-dir")};
        co_await git->executeGitCommand(std::move(arguments), *projectPath);
    } catch (const std::exception &) {
        isRepository = false;
    }
    if (isRepository) {
        try {
            const QString status = co_await git->executeGitCommand(GitService::statusArguments(), *projectPath);
            changes = GitService::parseStatusOutput(status);
            const GitLineCounts counts = co_await git->addLineCounts(*projectPath, changes);
            for (GitFileChange &change : changes) {
                const auto found = counts.constFind(change.path);
                if (found == counts.cend())
                    continue;
                change.additions = found->additions;
                change.deletions = found->deletions;
            }
        } catch (const std::exception &e) {
            failure = tandro::errorMessage(e);
        }
    }
    if (!self)
        co_return;
    if (!isRepository || failure) {
        if (!isRepository)
            chatDebugLine(QStringLiteral("⚠️ Not a git repository: ") + *projectPath);
        else
            chatDebugLine(QStringLiteral("❌ Failed to load git changes: ") + *failure);
        setChangedFiles({});
        setGitChangesError(isRepository ? *failure : GitError::notARepository().message() + QStringLiteral(": ") + *projectPath);
        setIsLoadingGitChanges(false);
        co_return;
    }
    const qsizetype count = changes.size();
    setChangedFiles(std::move(changes));
    setGitChangesError({});
    setIsLoadingGitChanges(false);
    chatDebugLine(QStringLiteral("📂 Loaded %1 changed files").arg(count));
}

QCoro::Task<void> ChatViewModel::commitChanges()
{
    const QPointer<ChatViewModel> self(this);
    const std::optional<QString> projectPath = currentProjectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        co_return;
    if (m_commitMessage.isEmpty()) {
        raiseErrorAlert(QStringLiteral("Commit message cannot be empty"));
        co_return;
    }
    QList<GitFileChange> selected;
    for (const GitFileChange &change : std::as_const(m_changedFiles)) {
        if (change.isSelected)
            selected.append(change);
    }
    if (selected.isEmpty()) {
        raiseErrorAlert(QStringLiteral("Please select at least one file to commit"));
        co_return;
    }
    QList<GitFileChange> toStage;
    QStringList paths;
    for (const GitFileChange &change : std::as_const(selected)) {
        if (!change.isStaged)
            toStage.append(change);
        paths.append(commitPathsOf(change, *projectPath));
    }

    std::optional<QString> failure;
    try {
        if (!toStage.isEmpty()) {
            co_await git->stageFiles(toStage, *projectPath);
            chatDebugLine(QStringLiteral("📝 Staged %1 files").arg(toStage.size()));
        }
        if (!self)
            co_return;
        // The message goes to git as one argument, never through a shell, and
        // the paths after "--" limit the commit to the ticked files: whatever
        // else the index holds stays staged for later.
        QStringList arguments{QStringLiteral("commit"), QStringLiteral("-m"), m_commitMessage, QStringLiteral("--")};
        arguments.append(paths);
        co_await git->executeGitCommand(std::move(arguments), *projectPath);
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    if (!self)
        co_return;
    if (failure) {
        chatDebugLine(QStringLiteral("❌ Failed to commit changes: ") + *failure);
        raiseErrorAlert(QStringLiteral("Failed to commit: ") + *failure);
        co_return;
    }
    setShowCommitDialog(false);
    setCommitMessage({});
    setChangedFiles({});
}

QCoro::Task<void> ChatViewModel::stageChangedFiles()
{
    const QPointer<ChatViewModel> self(this);
    const std::optional<QString> projectPath = currentProjectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    const QList<GitFileChange> files = m_changedFiles;
    if (!projectPath || !git || files.isEmpty())
        co_return;
    std::optional<QString> failure;
    try {
        co_await git->stageFiles(files, *projectPath);
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    if (!self)
        co_return;
    if (failure) {
        chatDebugLine(QStringLiteral("❌ Failed to stage changes: ") + *failure);
        raiseErrorAlert(QStringLiteral("Failed to stage: ") + *failure);
        co_return;
    }
    chatDebugLine(QStringLiteral("📝 Staged %1 files").arg(files.size()));
    co_await loadGitChanges();
}

QCoro::Task<std::optional<QString>> ChatViewModel::stashAllChanges()
{
    const QPointer<ChatViewModel> self(this);
    const std::optional<QString> projectPath = currentProjectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git)
        co_return std::nullopt;
    // The stash's top entry before and after tells whether git made one: with
    // nothing to stash it exits 0 and makes none.
    const auto topOfStash = [](GitService &service, QString folder) -> QCoro::Task<QString> {
        QStringList arguments{QStringLiteral("stash"), QStringLiteral("list"), QStringLiteral("-n"), QStringLiteral("1"),
                              QStringLiteral("--format=%H %gd: %gs")};
        co_return (co_await service.executeGitCommand(std::move(arguments), std::move(folder))).trimmed();
    };
    std::optional<QString> failure;
    QString before;
    QString after;
    try {
        before = co_await topOfStash(*git, *projectPath);
        QStringList arguments{QStringLiteral("stash"), QStringLiteral("push"), QStringLiteral("--include-untracked")};
        co_await git->executeGitCommand(std::move(arguments), *projectPath);
        after = co_await topOfStash(*git, *projectPath);
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        chatDebugLine(QStringLiteral("❌ Failed to stash changes: ") + *failure);
        raiseErrorAlert(QStringLiteral("Failed to stash: ") + *failure);
        co_return std::nullopt;
    }
    co_await loadGitChanges();
    if (after.isEmpty() || after == before)
        co_return QString();
    // Drop the commit hash that told two entries apart.
    co_return after.mid(after.indexOf(QLatin1Char(' ')) + 1);
}

} // namespace tandro
