// FileCheckpointService: the checkpoints of files a change set touches, and putting them back.
#pragma once

#include "base/Clock.h"
#include "base/FileIdentity.h"
#include "store/CheckpointEntities.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace tandro {

class ModelContext;

// A checkpoint with the snapshots it owns, in the order of the paths given.
struct FileCheckpoint {
    ChangeSetCheckpointEntity checkpoint;
    QList<FileSnapshotEntity> fileSnapshots;

    // The folder the snapshots were taken in, when the checkpoint recorded one.
    std::optional<FileIdentity> takenIn() const
    {
        if (!checkpoint.projectDevice || !checkpoint.projectInode)
            return std::nullopt;
        return FileIdentity{std::uint64_t(*checkpoint.projectDevice), std::uint64_t(*checkpoint.projectInode)};
    }
};

// What restoring a change set's checkpoints did.
struct CheckpointRestore {
    // Whether the change set had a checkpoint that was not restored yet.
    bool found = false;
    // The files left as they are, each with why ("<path>: <reason>").
    QStringList failedFiles;
    // The files left as they are because the caller asked to keep them.
    QStringList keptFiles;

    bool succeeded() const { return found && failedFiles.isEmpty(); }
};

// Records the files a change set is about to touch, so that the change set can
// be undone: restoring writes every recorded file back byte for byte, with its
// permission bits, and removes the files the change set created. A checkpoint
// also records which folder the project was (its device and inode), so an
// Undo never acts on another folder that took its path. Checkpoints live in the store and
// survive a restart; a restored one stays there, marked restored. Main thread.
class FileCheckpointService {
public:
    explicit FileCheckpointService(ModelContext &modelContext, Clock &clock = Clock::system());

    // Takes the snapshots (call it before any of the files is written). Paths
    // are absolute or relative to projectPath, in the change set's order;
    // repetitions are allowed. A path the change set removes
    // (removedPaths, spelled as in filePaths) that names a symbolic link is
    // recorded as the link (its target), not as the file it leads to: the
    // removal takes the link, and a restore puts the link back. A path outside the project or inside a ".git"
    // folder is not recorded, so a restore leaves it alone; nor is a file that
    // an unrestored checkpoint of the same change set holds already (a retried
    // application keeps the first snapshot). Throws
    // CodeApplyError::notSnapshotted for an existing file that cannot be
    // recorded (unreadable, not a regular file, over 256 MB), and the store's
    // save error; then nothing of this checkpoint stays queued and the change
    // set must not be written.
    QCoro::Task<FileCheckpoint> createCheckpoint(QUuid changeSetId, QStringList filePaths, QString projectPath,
                                                 QStringList removedPaths = {});

    // Whether the change set has a checkpoint that was not restored yet.
    QCoro::Task<bool> hasCheckpoint(QUuid changeSetId);

    // Records what the change set left in each file its unrestored
    // checkpoints hold (call it once the change set was written, also after
    // a partial failure): the digest a later restore compares with. A file
    // that cannot be read gets none and is not compared. A failure of the
    // store is logged, not thrown: it only costs that comparison.
    QCoro::Task<void> recordApplied(QUuid changeSetId, QString projectPath);

    // The files a restore would put back that changed after the change set
    // was written (absolute paths, in the change set's order): their bytes
    // differ from what recordApplied saw, or they can no longer be read. A
    // file without that record (a snapshot of a store before 1.4.0, or a
    // file unreadable after the apply) is listed when it no longer holds its
    // snapshot: it may hold edits made after the apply. Throws
    // CodeApplyError::projectFolderChanged when projectPath now leads to
    // another folder than the one the snapshots were taken in.
    QCoro::Task<QStringList> changedSinceApplied(QUuid changeSetId, QString projectPath);

    // Restores the change set's unrestored checkpoints and marks them restored.
    // When a file was recorded more than once, its oldest snapshot wins: what
    // the file held before the change set first touched it. Only the folder
    // the snapshots were taken in is written: when projectPath now leads to
    // another one (a moved project, a link put in its place), nothing is
    // written and CodeApplyError::projectFolderChanged is thrown. A file that
    // already holds its snapshot's bytes and mode is left untouched. Files
    // are written and removed only inside projectPath, through its
    // descriptor, keeping their identity (`writeProjectFile`): a file whose
    // path now lies outside it, or leads out through a link, or into a ".git"
    // folder, is left alone and named among the failures. A file that fails
    // does not stop the others, and keeps its snapshot: the checkpoint holding
    // it stays unrestored, so a later restore can finish (the snapshots of the
    // files put back are spent). The files in `kept` (absolute paths as
    // changedSinceApplied gives them) are left alone the same way, without
    // counting as failures. Throws the store's fetch or save error.
    QCoro::Task<CheckpointRestore> restoreCheckpoint(QUuid changeSetId, QString projectPath,
                                                     QStringList kept = {});

private:
    QList<ChangeSetCheckpointEntity> unrestoredCheckpoints(const QUuid &changeSetId);
    // The snapshot of each file the change set touched, the oldest one for
    // a file recorded more than once, in the order they were recorded.
    QList<FileSnapshotEntity> snapshotsToRestore(const QList<ChangeSetCheckpointEntity> &checkpoints);

    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
