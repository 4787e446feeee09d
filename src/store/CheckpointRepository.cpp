// Creating, listing and deleting named checkpoints in the store.
#include "store/CheckpointRepository.h"

#include "platform/sqlite/ModelContext.h"

namespace tandro {

using namespace persistence;

// Keeps named checkpoints in the store through one shared ModelContext. Writes change the context
// first and then call save(), and the creation time taken from the injected clock is what both
// listings sort by. The methods are coroutines but wait for nothing inside, so none is suspended
// halfway through its work.
QCoro::Task<CheckpointEntity> CheckpointSwiftDataRepository::createCheckpoint(QString name, QString description,
                                                                              std::optional<QString> branchName,
                                                                              std::optional<QString> commitHash,
                                                                              std::optional<QString> repositoryPath,
                                                                              std::optional<QString> projectPath)
{
    ModelContext::OwnChanges own(m_context);
    CheckpointEntity row;
    row.id = QUuid::createUuid();
    row.name = name;
    row.checkpointDescription = description;
    row.createdAt = m_clock.now();
    row.branchName = branchName;
    row.commitHash = commitHash;
    // The two paths are what the filtered getCheckpoints() compares, so a row created without them
    // appears only in the full list.
    row.repositoryPath = repositoryPath;
    row.projectPath = projectPath;
    m_context.insert(row);
    m_context.save();
    // Hands back the row with its new id, which the caller needs for deleteCheckpoint().
    co_return row;
}

QCoro::Task<QList<CheckpointEntity>> CheckpointSwiftDataRepository::getCheckpoints()
{
    co_return m_context.fetch<CheckpointEntity>({{}, {{"createdAt", SortOrder::reverse}}, std::nullopt});
}

QCoro::Task<QList<CheckpointEntity>> CheckpointSwiftDataRepository::getCheckpoints(QString repositoryPath,
                                                                                 QString projectPath)
{
    // Both paths must match: a checkpoint taken in repository /r for project /r/a is not listed
    // for /r/b.
    co_return m_context.fetch<CheckpointEntity>(
        {equals("repositoryPath", repositoryPath) && equals("projectPath", projectPath),
         {{"createdAt", SortOrder::reverse}},
         std::nullopt});
}

QCoro::Task<void> CheckpointSwiftDataRepository::deleteCheckpoint(QUuid id)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = m_context.fetch<CheckpointEntity>({equals("id", id), {}, std::nullopt});
    // An unknown id, or one already deleted, ends here with an exception that reaches whoever
    // awaits the task; nothing is removed or saved.
    if (rows.isEmpty())
        throw CheckpointError::checkpointNotFound();
    m_context.remove(rows.first());
    m_context.save();
    co_return;
}

} // namespace tandro
