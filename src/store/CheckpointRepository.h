// Named bookmarks of the project's git state (branch and commit), and their store repository.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "store/CheckpointEntities.h"

#include <qcoro/qcorotask.h>

namespace tandro {

class ModelContext;

enum class CheckpointErrorKind { checkpointNotFound };
class CheckpointError : public KindError<CheckpointError, CheckpointErrorKind> {
public:
    using KindError::KindError;
    static CheckpointError checkpointNotFound() { return {Kind::checkpointNotFound, QStringLiteral("Checkpoint not found")}; }
};

// Named bookmarks of the project's git state (branch and commit).
class CheckpointRepository {
public:
    virtual ~CheckpointRepository() = default;
    // repositoryPath and projectPath record the project it was taken in.
    virtual QCoro::Task<CheckpointEntity> createCheckpoint(QString name, QString description,
                                                           std::optional<QString> branchName,
                                                           std::optional<QString> commitHash,
                                                           std::optional<QString> repositoryPath = std::nullopt,
                                                           std::optional<QString> projectPath = std::nullopt) = 0;
    // Every checkpoint, newest first.
    virtual QCoro::Task<QList<CheckpointEntity>> getCheckpoints() = 0;
    // The checkpoints taken in this repository and project folder, newest first.
    virtual QCoro::Task<QList<CheckpointEntity>> getCheckpoints(QString repositoryPath, QString projectPath) = 0;
    virtual QCoro::Task<void> deleteCheckpoint(QUuid id) = 0;
};

class CheckpointSwiftDataRepository final : public CheckpointRepository {
public:
    explicit CheckpointSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_context(modelContext), m_clock(clock)
    {
    }
    QCoro::Task<CheckpointEntity> createCheckpoint(QString name, QString description, std::optional<QString> branchName,
                                                   std::optional<QString> commitHash,
                                                   std::optional<QString> repositoryPath = std::nullopt,
                                                   std::optional<QString> projectPath = std::nullopt) override;
    QCoro::Task<QList<CheckpointEntity>> getCheckpoints() override;
    QCoro::Task<QList<CheckpointEntity>> getCheckpoints(QString repositoryPath, QString projectPath) override;
    QCoro::Task<void> deleteCheckpoint(QUuid id) override;

private:
    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
