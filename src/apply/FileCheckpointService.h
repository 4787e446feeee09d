#pragma once

#include "base/Clock.h"
#include "store/CheckpointEntities.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace tandro {

class ModelContext;

// A checkpoint with the snapshots it owns, in the order of the paths given.
struct FileCheckpoint {
    ChangeSetCheckpointEntity checkpoint;
    QList<FileSnapshotEntity> fileSnapshots;
};

// Records the files a change set is about to touch, so that the change set can
// be undone: restoring writes every recorded file back byte for byte, with its
// permission bits, and removes the files the change set created. Checkpoints live in the store and
// survive a restart; a restored one stays there, marked restored. Main thread.
class FileCheckpointService {
public:
    explicit FileCheckpointService(ModelContext &modelContext, Clock &clock = Clock::system());

    // Takes the snapshots (call it before any of the files is written). Paths
    // are absolute or relative to projectPath, in the change set's order;
    // repetitions are allowed. A path outside the project, and an existing
    // file that cannot be read, is not recorded, so a restore leaves it alone;
    // nor is a file that an unrestored checkpoint of the same change set holds
    // already (a retried application keeps the first snapshot). Throws the
    // store's save error; then nothing of this checkpoint stays queued.
    QCoro::Task<FileCheckpoint> createCheckpoint(QUuid changeSetId, QStringList filePaths, QString projectPath);

    // Whether the change set has a checkpoint that was not restored yet.
    QCoro::Task<bool> hasCheckpoint(QUuid changeSetId);

    // Restores the change set's unrestored checkpoints and marks them restored.
    // When a file was recorded more than once, its oldest snapshot wins: what
    // the file held before the change set first touched it. Returns false when there is
    // nothing to restore, otherwise whether every file was restored; a file that
    // fails does not stop the others. Throws the store's fetch or save error.
    QCoro::Task<bool> restoreCheckpoint(QUuid changeSetId);

private:
    QList<ChangeSetCheckpointEntity> unrestoredCheckpoints(const QUuid &changeSetId);

    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
