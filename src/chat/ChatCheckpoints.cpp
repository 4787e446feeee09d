// Saving, listing and restoring named checkpoints: the restore's new branch and what git left behind.
#include "chat/ChatCheckpoints.h"

#include "apply/GitService.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/ProjectPath.h"
#include "chat/ChatLog.h"
#include "store/CheckpointRepository.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace tandro {

namespace {

// The branch a restore made, and what git could not do on the way.
struct CheckpointBranch {
    QString name;
    GitCheckoutLeftovers leftovers;
};

// Makes a branch at commitHash named baseBranch, or "<baseBranch>-2", "-3" …
// when a restore within the same second took that name; gives the name.
QCoro::Task<CheckpointBranch> createCheckpointBranch(std::shared_ptr<GitService> git, QString projectPath, QString baseBranch,
                                            QString commitHash)
{
    QString branch = baseBranch;
    // A second restore within the same second gets the next free name.
    for (int attempt = 2;; ++attempt) {
        const bool exists = co_await git->revisionExists(QStringLiteral("refs/heads/") + branch, projectPath);
        if (!exists)
            break;
        branch = baseBranch + QLatin1Char('-') + QString::number(attempt);
    }
    // Git must accept the name as a branch name before anything is created.
    QStringList checkArguments{QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch};
    co_await git->executeGitCommand(std::move(checkArguments), projectPath);
    const GitCheckoutLeftovers leftovers = co_await git->createBranch(branch, commitHash, projectPath);
    co_return CheckpointBranch{branch, leftovers};
}

// The files with uncommitted changes (untracked ones too) in the repository.
QCoro::Task<int> uncommittedFiles(std::shared_ptr<GitService> git, QString projectPath)
{
    const QByteArray status = co_await git->executeGitBytes(GitService::statusArguments(), std::move(projectPath));
    co_return int(GitService::parseStatusBytes(status).size());
}

// Whether a stored folder is the physical folder, however it was spelled
// when stored.
bool isSamePhysicalFolder(const std::optional<QString> &stored, const QString &physical)
{
    return stored && physicalPath(*stored).value_or(*stored) == physical;
}

// "2 commits on a detached HEAD will be left on no branch: 1a2b3c4 Try it, 5d6e7f8 Start".
QString orphanedCommitsText(const GitOrphanedCommits &orphaned)
{
    QString text = QStringLiteral("%1 %2 on a detached HEAD will be left on no branch: %3")
                       .arg(orphaned.count)
                       .arg(orphaned.count == 1 ? QStringLiteral("commit") : QStringLiteral("commits"),
                            orphaned.shown.join(QStringLiteral(", ")));
    if (orphaned.count > orphaned.shown.size())
        text += QStringLiteral(" and %1 more").arg(orphaned.count - orphaned.shown.size());
    return text;
}

ChatCheckpoint checkpointFromEntity(const CheckpointEntity &entity)
{
    ChatCheckpoint checkpoint;
    checkpoint.id = entity.id;
    checkpoint.name = entity.name;
    checkpoint.description = entity.checkpointDescription;
    checkpoint.date = entity.createdAt;
    checkpoint.branch = entity.branchName.value_or(QStringLiteral("main"));
    checkpoint.commitHash = entity.commitHash;
    return checkpoint;
}

} // namespace

ChatCheckpoints::ChatCheckpoints(ChatServices services, ProjectPath projectPath, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_projectPath(std::move(projectPath))
{
}

QString ChatCheckpoints::checkpointBranchName(const QString &checkpointName, qint64 secondsSinceEpoch)
{
    // Spaces and "/" become "-" and the name goes to lower case; of the rest,
    // only what git refuses in a branch name becomes "-" as well: control
    // characters, "~", "^", ":", "?", "*", "[", "\\", a leading ".", the
    // second "." of "..", and the "{" of "@{". The name sits between
    // "checkpoint/" and "-<seconds>", so it is one whole part of the ref and
    // never ends it (".lock" and a trailing "." cannot arise).
    static const QString refused = QStringLiteral("~^:?*[\\");
    QString slug;
    const QString lowered = checkpointName.toLower();
    for (const QChar c : lowered) {
        const bool isRefused = c.unicode() < 0x20 || c.unicode() == 0x7f || c == u' ' || c == u'/' ||
                               refused.contains(c) ||
                               (c == u'.' && (slug.isEmpty() || slug.endsWith(QLatin1Char('.')))) ||
                               (c == u'{' && slug.endsWith(QLatin1Char('@')));
        slug.append(isRefused ? QChar(u'-') : c);
    }
    return QStringLiteral("checkpoint/") + slug + QLatin1Char('-') + QString::number(secondsSinceEpoch);
}

QCoro::Task<std::optional<QString>> ChatCheckpoints::currentBranch()
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")};
    QString failureText = QStringLiteral("⚠️ Could not get branch name: ");
    co_return co_await readGitValue(std::move(arguments), std::move(failureText));
}

QCoro::Task<std::optional<QString>> ChatCheckpoints::currentCommitHash()
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("HEAD")};
    QString failureText = QStringLiteral("⚠️ Could not get commit hash: ");
    co_return co_await readGitValue(std::move(arguments), std::move(failureText));
}

QCoro::Task<std::optional<QString>> ChatCheckpoints::readGitValue(QStringList arguments, QString failureText)
{
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    std::optional<QString> value;
    if (!projectPath || !git)
        co_return value;
    try {
        const QString output = co_await git->executeGitCommand(std::move(arguments), *projectPath);
        value = output.trimmed();
    } catch (const std::exception &e) {
        chatDebugLine(failureText + tandro::errorMessage(e));
    }
    co_return value;
}

QCoro::Task<std::optional<ChatCheckpoints::Project>> ChatCheckpoints::currentProject()
{
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    std::optional<Project> project;
    if (!projectPath || !git)
        co_return project;
    try {
        const GitWorkTree tree = co_await git->locateWorkTree(*projectPath);
        project = Project{physicalPath(tree.topLevel).value_or(tree.topLevel),
                                    physicalPath(*projectPath).value_or(*projectPath)};
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("⚠️ Could not find the project's repository: ") + tandro::errorMessage(e));
    }
    co_return project;
}

QCoro::Task<bool> ChatCheckpoints::create()
{
    const QPointer<ChatCheckpoints> self(this);
    if (m_name.isEmpty())
        co_return false;
    const std::shared_ptr<CheckpointRepository> repository = m_services.checkpointRepository;
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;
    const std::optional<QString> branch = co_await currentBranch();
    if (!self)
        co_return false;
    const std::optional<QString> commit = co_await currentCommitHash();
    if (!self || !repository)
        co_return false;
    const std::optional<Project> project = co_await currentProject();
    if (!self)
        co_return false;
    // A checkpoint marks a commit of the project's repository: without one
    // there is nothing to restore later, so nothing is stored.
    if (!project) {
        Q_EMIT failed(QStringLiteral("Cannot create a checkpoint: the project is not in a git repository"));
        co_return false;
    }
    if (!commit) {
        Q_EMIT failed(QStringLiteral("Cannot create a checkpoint: the repository has no commit yet"));
        co_return false;
    }
    std::optional<CheckpointEntity> entity;
    try {
        entity = co_await repository->createCheckpoint(m_name, m_description, branch, commit,
                                                       project->repositoryPath, project->projectPath);
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to create checkpoint: ") + tandro::errorMessage(e));
    }
    if (!self || !entity)
        co_return false;
    const ChatCheckpoint checkpoint = checkpointFromEntity(*entity);
    QList<ChatCheckpoint> list = m_checkpoints;
    list.prepend(checkpoint);
    setCheckpoints(std::move(list));
    setName({});
    setDescription({});
    chatDebugLine(QStringLiteral("✅ Checkpoint created: ") + checkpoint.name);
    analytics->checkpointCreated(1, checkpoint.commitHash.has_value());
    co_return true;
}

QCoro::Task<void> ChatCheckpoints::load()
{
    const QPointer<ChatCheckpoints> self(this);
    const std::shared_ptr<CheckpointRepository> repository = m_services.checkpointRepository;
    if (!repository)
        co_return;
    const std::shared_ptr<GitService> git = m_services.gitService;
    const std::optional<Project> project = co_await currentProject();
    if (!self)
        co_return;
    QList<CheckpointEntity> entities;
    try {
        // Outside a repository no checkpoint can be restored: none is listed.
        if (project)
            entities = co_await repository->getCheckpoints();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to load checkpoints: ") + tandro::errorMessage(e));
        co_return;
    }
    if (!self)
        co_return;
    // Those saved before checkpoints were tied to a project belong to the
    // open one when its repository holds their commit.
    QStringList untiedCommits;
    for (const CheckpointEntity &entity : std::as_const(entities)) {
        if (!entity.repositoryPath && !entity.projectPath && entity.commitHash)
            untiedCommits.append(*entity.commitHash);
    }
    QSet<QString> commitsHere;
    if (!untiedCommits.isEmpty() && git) {
        try {
            commitsHere = co_await git->existingCommits(untiedCommits, project->repositoryPath);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("⚠️ Could not look up the checkpoints' commits: ") + tandro::errorMessage(e));
        }
        if (!self)
            co_return;
    }
    QList<ChatCheckpoint> list;
    for (const CheckpointEntity &entity : std::as_const(entities)) {
        const bool isUntied = !entity.repositoryPath && !entity.projectPath;
        const bool belongsHere = isUntied ? entity.commitHash && commitsHere.contains(*entity.commitHash)
                                          : isSamePhysicalFolder(entity.projectPath, project->projectPath) &&
                                                isSamePhysicalFolder(entity.repositoryPath, project->repositoryPath);
        if (belongsHere)
            list.append(checkpointFromEntity(entity));
    }
    const qsizetype count = list.size();
    setCheckpoints(std::move(list));
    chatDebugLine(QStringLiteral("✅ Loaded %1 checkpoints").arg(count));
}

QCoro::Task<void> ChatCheckpoints::remove(QUuid id)
{
    const QPointer<ChatCheckpoints> self(this);
    const std::shared_ptr<CheckpointRepository> repository = m_services.checkpointRepository;
    if (!repository)
        co_return;
    try {
        co_await repository->deleteCheckpoint(id);
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to delete checkpoint: ") + tandro::errorMessage(e));
        co_return;
    }
    if (!self)
        co_return;
    QList<ChatCheckpoint> list = m_checkpoints;
    list.removeIf([&id](const ChatCheckpoint &checkpoint) { return checkpoint.id == id; });
    setCheckpoints(std::move(list));
    chatDebugLine(QStringLiteral("✅ Checkpoint deleted: ") + id.toString(QUuid::WithoutBraces));
}

QCoro::Task<void> ChatCheckpoints::restore(QUuid id, bool leaveCommitsBehind)
{
    const QPointer<ChatCheckpoints> self(this);
    // A new restore replaces a question left open.
    m_warnedRestore = QUuid();
    setRestoreWarning({});
    const auto found = std::find_if(m_checkpoints.cbegin(), m_checkpoints.cend(),
                                    [&id](const ChatCheckpoint &checkpoint) { return checkpoint.id == id; });
    if (found == m_checkpoints.cend()) {
        chatDebugLine(QStringLiteral("❌ Checkpoint not found: ") + id.toString(QUuid::WithoutBraces));
        Q_EMIT failed(QStringLiteral("Checkpoint not found"));
        co_return;
    }
    const ChatCheckpoint checkpoint = *found;
    if (!checkpoint.commitHash) {
        chatDebugLine(QStringLiteral("⚠️ Checkpoint has no commit hash: ") + checkpoint.name);
        Q_EMIT failed(QStringLiteral("Checkpoint has no associated commit"));
        co_return;
    }
    const std::optional<QString> projectPath = m_projectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git) {
        Q_EMIT failed(QStringLiteral("No project path available"));
        co_return;
    }
    // The stored hash goes to git as an argument: only a plain hexadecimal
    // object name may, never an option or a revision expression.
    static const QRegularExpression commitHashPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{7,64}")));
    if (!commitHashPattern.match(*checkpoint.commitHash).hasMatch()) {
        chatDebugLine(QStringLiteral("❌ Checkpoint has an invalid commit hash: ") + checkpoint.name);
        Q_EMIT failed(QStringLiteral("Checkpoint has an invalid commit hash"));
        co_return;
    }
    // A checkout in the middle of a rebase, merge, cherry-pick or revert
    // would carry it on from the checkpoint: refused, saying how to end it.
    auto asking = attempt(git->operationUnderWay(*projectPath));
    const Attempt<std::optional<GitOperation>> underWay = co_await std::move(asking);
    if (!self)
        co_return;
    if (underWay.value && *underWay.value) {
        Q_EMIT failed(QStringLiteral("Cannot restore the checkpoint: ") + GitService::operationUnderWayText(**underWay.value));
        co_return;
    }
    // Commits made on a detached HEAD would be left on no branch: the user
    // is told which, and nothing happens until the restore is confirmed.
    if (!leaveCommitsBehind) {
        auto looking = attempt(git->orphanedCommits(*checkpoint.commitHash, *projectPath));
        const Attempt<GitOrphanedCommits> orphaned = co_await std::move(looking);
        if (!self)
            co_return;
        if (orphaned.failure)
            chatDebugLine(QStringLiteral("⚠️ Could not look for commits a restore would leave behind: ") +
                          *orphaned.failure);
        if (orphaned.value && orphaned.value->count > 0) {
            m_warnedRestore = id;
            setRestoreWarning(orphanedCommitsText(*orphaned.value));
            co_return;
        }
    }
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;
    const QDateTime now = chatClock(m_services).now();
    const QString baseBranch = checkpointBranchName(checkpoint.name, now.toSecsSinceEpoch());
    auto branching = attempt(createCheckpointBranch(git, *projectPath, baseBranch, *checkpoint.commitHash));
    const Attempt<CheckpointBranch> branched = co_await std::move(branching);
    if (!self)
        co_return;
    if (branched.failure) {
        chatDebugLine(QStringLiteral("❌ Failed to restore checkpoint: ") + *branched.failure);
        Q_EMIT failed(QStringLiteral("Failed to restore: ") + *branched.failure);
        co_return;
    }
    const QString branch = branched.value->name;
    const GitCheckoutLeftovers &leftovers = branched.value->leftovers;
    Q_EMIT checkedOut();
    if (!leftovers.isEmpty()) {
        // Git switched to the branch but could not replace some files: they
        // still hold what they held, which the user must know.
        chatDebugLine(QStringLiteral("⚠️ Restored checkpoint %1 on branch %2 in part: %3")
                          .arg(checkpoint.name, branch, leftovers.messages.join(QStringLiteral("; "))));
        QString text = QStringLiteral("The checkpoint \u201C%1\u201D was restored on branch %2, but git could not "
                                      "replace every file")
                           .arg(checkpoint.name, branch);
        if (!leftovers.files.isEmpty())
            text += QStringLiteral(": these stayed as they were: ") + leftovers.files.join(QStringLiteral(", "));
        Q_EMIT failed(text + QStringLiteral(". Git said: ") + leftovers.messages.join(QStringLiteral("\n")));
        co_return;
    }
    // The checkout keeps what was not committed (an applied answer, a removed
    // file): the files are as they were only when nothing was carried.
    auto counting = attempt(uncommittedFiles(git, *projectPath));
    const Attempt<int> counted = co_await std::move(counting);
    if (!self)
        co_return;
    const int carried = counted.value.value_or(-1);
    chatDebugLine(QStringLiteral("✅ Restored checkpoint: %1 on branch %2").arg(checkpoint.name, branch));
    if (carried != 0)
        chatDebugLine(QStringLiteral("⚠️ Uncommitted changes carried to %1: %2 files").arg(branch).arg(carried));
    analytics->checkpointRestored(double(checkpoint.date.msecsTo(now)) / 1000.0);
    Q_EMIT restored(checkpoint.name, branch, carried);
}

QCoro::Task<void> ChatCheckpoints::confirmRestore()
{
    const QUuid id = m_warnedRestore;
    m_warnedRestore = QUuid();
    setRestoreWarning({});
    if (!id.isNull())
        co_await restore(id, true);
}

void ChatCheckpoints::cancelRestore()
{
    m_warnedRestore = QUuid();
    setRestoreWarning({});
}

} // namespace tandro
