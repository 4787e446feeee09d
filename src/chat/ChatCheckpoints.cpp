// Named checkpoints: bookmarks of the open project's branch and commit. A
// restore starts a new branch at the bookmarked commit, so the current branch
// keeps its commits.
#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "base/Error.h"
#include "chat/ChatLog.h"
#include "store/CheckpointRepository.h"

#include <QPointer>
#include <QRegularExpression>

namespace tandro {

namespace {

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

QString ChatViewModel::checkpointBranchName(const QString &checkpointName, qint64 secondsSinceEpoch)
{
    QString name = checkpointName;
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("checkpoint/") + name.toLower() + QLatin1Char('-') + QString::number(secondsSinceEpoch);
}

QCoro::Task<std::optional<QString>> ChatViewModel::getCurrentBranch()
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")};
    QString failureText = QStringLiteral("⚠️ Could not get branch name: ");
    co_return co_await readGitValue(std::move(arguments), std::move(failureText));
}

QCoro::Task<std::optional<QString>> ChatViewModel::getCurrentCommitHash()
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("HEAD")};
    QString failureText = QStringLiteral("⚠️ Could not get commit hash: ");
    co_return co_await readGitValue(std::move(arguments), std::move(failureText));
}

QCoro::Task<std::optional<QString>> ChatViewModel::readGitValue(QStringList arguments, QString failureText)
{
    const std::optional<QString> projectPath = currentProjectPath();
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

QCoro::Task<void> ChatViewModel::createCheckpoint()
{
    const QPointer<ChatViewModel> self(this);
    if (m_checkpointName.isEmpty())
        co_return;
    const std::shared_ptr<CheckpointRepository> repository = m_services.checkpointRepository;
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;
    const std::optional<QString> branch = co_await getCurrentBranch();
    if (!self)
        co_return;
    const std::optional<QString> commit = co_await getCurrentCommitHash();
    if (!self || !repository)
        co_return;
    std::optional<CheckpointEntity> entity;
    try {
        entity = co_await repository->createCheckpoint(m_checkpointName, m_checkpointDescription, branch, commit);
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to create checkpoint: ") + tandro::errorMessage(e));
    }
    if (!self || !entity)
        co_return;
    const ChatCheckpoint checkpoint = checkpointFromEntity(*entity);
    QList<ChatCheckpoint> list = m_checkpoints;
    list.prepend(checkpoint);
    setCheckpoints(std::move(list));
    setCheckpointName({});
    setCheckpointDescription({});
    setShowCreateCheckpoint(false);
    chatDebugLine(QStringLiteral("✅ Checkpoint created: ") + checkpoint.name);
    analytics->checkpointCreated(1, checkpoint.commitHash.has_value());
}

QCoro::Task<void> ChatViewModel::loadCheckpoints()
{
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<CheckpointRepository> repository = m_services.checkpointRepository;
    if (!repository)
        co_return;
    QList<CheckpointEntity> entities;
    try {
        entities = co_await repository->getCheckpoints();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to load checkpoints: ") + tandro::errorMessage(e));
        co_return;
    }
    if (!self)
        co_return;
    QList<ChatCheckpoint> list;
    for (const CheckpointEntity &entity : std::as_const(entities))
        list.append(checkpointFromEntity(entity));
    const qsizetype count = list.size();
    setCheckpoints(std::move(list));
    chatDebugLine(QStringLiteral("✅ Loaded %1 checkpoints").arg(count));
}

QCoro::Task<void> ChatViewModel::deleteCheckpoint(QUuid id)
{
    const QPointer<ChatViewModel> self(this);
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

QCoro::Task<void> ChatViewModel::restoreCheckpoint(QUuid id)
{
    const QPointer<ChatViewModel> self(this);
    const auto found = std::find_if(m_checkpoints.cbegin(), m_checkpoints.cend(),
                                    [&id](const ChatCheckpoint &checkpoint) { return checkpoint.id == id; });
    if (found == m_checkpoints.cend()) {
        chatDebugLine(QStringLiteral("❌ Checkpoint not found: ") + id.toString(QUuid::WithoutBraces));
        raiseErrorAlert(QStringLiteral("Checkpoint not found"));
        co_return;
    }
    const ChatCheckpoint checkpoint = *found;
    if (!checkpoint.commitHash) {
        chatDebugLine(QStringLiteral("⚠️ Checkpoint has no commit hash: ") + checkpoint.name);
        raiseErrorAlert(QStringLiteral("Checkpoint has no associated commit"));
        co_return;
    }
    const std::optional<QString> projectPath = currentProjectPath();
    const std::shared_ptr<GitService> git = m_services.gitService;
    if (!projectPath || !git) {
        raiseErrorAlert(QStringLiteral("No project path available"));
        co_return;
    }
    // The stored hash goes to git as an argument: only a plain hexadecimal
    // object name may, never an option or a revision expression.
    static const QRegularExpression commitHashPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{7,64}")));
    if (!commitHashPattern.match(*checkpoint.commitHash).hasMatch()) {
        chatDebugLine(QStringLiteral("❌ Checkpoint has an invalid commit hash: ") + checkpoint.name);
        raiseErrorAlert(QStringLiteral("Checkpoint has an invalid commit hash"));
        co_return;
    }
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;
    const QDateTime now = clock().now();
    const QString branch = checkpointBranchName(checkpoint.name, now.toSecsSinceEpoch());
    std::optional<QString> failure;
    try {
        // The name comes from the user's text: git must accept it as a branch
        // name before anything is created.
        QStringList checkArguments{QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch};
        co_await git->executeGitCommand(std::move(checkArguments), *projectPath);
        co_await git->createBranch(branch, *checkpoint.commitHash, *projectPath);
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    if (!self)
        co_return;
    if (failure) {
        chatDebugLine(QStringLiteral("❌ Failed to restore checkpoint: ") + *failure);
        raiseErrorAlert(QStringLiteral("Failed to restore: ") + *failure);
        co_return;
    }
    chatDebugLine(QStringLiteral("✅ Restored checkpoint: %1 on branch %2").arg(checkpoint.name, branch));
    analytics->checkpointRestored(double(checkpoint.date.msecsTo(now)) / 1000.0);
}

} // namespace tandro
