#include "apply/FileCheckpointService.h"

#include "apply/CodeApplyError.h"
#include "apply/ProjectFiles.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"
#include "base/RegularFile.h"
#include "base/Text.h"
#include "platform/sqlite/ModelContext.h"

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace tandro {

using namespace persistence;

namespace {

// The largest file recorded: a snapshot is held whole in memory and in one
// value of the store.
constexpr qint64 snapshotByteLimit = qint64(256) * 1024 * 1024;

// Puts one snapshot back inside the project: the recorded bytes and
// permission bits, or no file for one the change set created.
void restoreSnapshot(const ProjectRoot &root, const FileSnapshotEntity &snapshot)
{
    if (!root.relativePath(snapshot.filePath))
        throw CodeApplyError::outsideProject(snapshot.filePath);
    if (!snapshot.existed) {
        removeProjectFile(root, snapshot.filePath);
        return;
    }
    writeProjectFile(root, snapshot.filePath, snapshot.originalBytes,
                     snapshot.permissions ? std::optional<mode_t>(mode_t(*snapshot.permissions)) : std::nullopt);
}

} // namespace

FileCheckpointService::FileCheckpointService(ModelContext &modelContext, Clock &clock)
    : m_context(modelContext), m_clock(clock)
{
}

QCoro::Task<FileCheckpoint> FileCheckpointService::createCheckpoint(QUuid changeSetId, QStringList filePaths,
                                                                     QString projectPath)
{
    logLine(QStringLiteral("📍"), QString(), QStringLiteral("Creating checkpoint for changeSet: ") + text::uuidText(changeSetId));
    ModelContext::OwnChanges own(m_context);
    // A file that an earlier application of this change set already recorded
    // keeps that first snapshot: the file now holds the change set's own output.
    QSet<QString> recordedBefore;
    for (const ChangeSetCheckpointEntity &earlier : unrestoredCheckpoints(changeSetId))
        for (const FileSnapshotEntity &snapshot :
             m_context.fetch<FileSnapshotEntity>({equals("checkpointId", earlier.id), {}, {}}))
            recordedBefore.insert(snapshot.filePath);

    FileCheckpoint result;
    result.checkpoint.id = QUuid::createUuid();
    result.checkpoint.changeSetId = changeSetId;
    result.checkpoint.createdAt = m_clock.now();
    result.checkpoint.isRestored = false;

    std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    for (const QString &given : filePaths) {
        FileSnapshotEntity snapshot;
        try {
            const ProjectFileLocation location = locateInProject(projectPath, given);
            // Never recorded, so an undo never writes there either.
            if (root)
                refuseGitLocation(*root, location, given);
            snapshot.filePath = location.physicalPath;
        } catch (const CodeApplyError &e) {
            logLine(QStringLiteral("⚠️"), QString(), QStringLiteral("Not recorded for snapshot: ") + e.message());
            continue;
        }
        if (recordedBefore.contains(snapshot.filePath)) {
            logLine(QStringLiteral("📍"), QString(), QStringLiteral("Already recorded for this changeSet: ") + given);
            continue;
        }
        // Read through the project's descriptor, like every later write. An
        // existing file that cannot be recorded stops the whole change set:
        // without its snapshot no Undo could bring it back.
        if (!root)
            throw CodeApplyError::notSnapshotted(given, QStringLiteral("the project folder cannot be opened"));
        const std::optional<struct stat> status = root->status(snapshot.filePath, false);
        if (status) {
            const std::optional<struct stat> target = root->status(snapshot.filePath, true);
            if (target && S_ISREG(target->st_mode) && target->st_size > snapshotByteLimit)
                throw CodeApplyError::notSnapshotted(
                    given, QStringLiteral("it is larger than %1 MB").arg(snapshotByteLimit / (1024 * 1024)));
            ProjectFd opened = root->openFile(snapshot.filePath, O_RDONLY | O_NONBLOCK);
            if (!opened.isValid())
                throw CodeApplyError::notSnapshotted(given, ProjectRoot::describe(opened.error));
            QString failure;
            std::optional<RegularFileContents> contents =
                readRegularFile(opened.fd.release(), snapshotByteLimit, failure);
            if (!contents)
                throw CodeApplyError::notSnapshotted(given, failure);
            snapshot.existed = true;
            snapshot.originalBytes = std::move(contents->bytes);
            if (target)
                snapshot.permissions = qint64(target->st_mode & 07777);
            snapshot.originalContent = text::decodeUtf8Strict(snapshot.originalBytes).value_or(QString());
        } else {
            logLine(QStringLiteral("📄"), QString(), QStringLiteral("Snapshot created for new file: ") + given);
        }
        snapshot.id = QUuid::createUuid();
        snapshot.createdAt = m_clock.now();
        snapshot.checkpointId = result.checkpoint.id;
        m_context.insert(snapshot);
        result.fileSnapshots.append(snapshot);
    }
    m_context.insert(result.checkpoint);
    m_context.save();
    logLine(QStringLiteral("✅"), QString(),
            QStringLiteral("Checkpoint created with %1 file snapshots").arg(result.fileSnapshots.size()));
    co_return result;
}

QCoro::Task<bool> FileCheckpointService::hasCheckpoint(QUuid changeSetId)
{
    co_return !unrestoredCheckpoints(changeSetId).isEmpty();
}

QCoro::Task<CheckpointRestore> FileCheckpointService::restoreCheckpoint(QUuid changeSetId, QString projectPath)
{
    CheckpointRestore result;
    logLine(QStringLiteral("↩️"), QString(), QStringLiteral("Restoring checkpoint for changeSet: ") + text::uuidText(changeSetId));
    ModelContext::OwnChanges own(m_context);
    QList<ChangeSetCheckpointEntity> checkpoints = unrestoredCheckpoints(changeSetId);
    if (checkpoints.isEmpty()) {
        logLine(QStringLiteral("⚠️"), QString(), QStringLiteral("No checkpoint found for changeSet: ") + text::uuidText(changeSetId));
        co_return result;
    }
    result.found = true;

    // Oldest checkpoint first: each file gets the snapshot taken before the
    // change set first touched it.
    QList<FileSnapshotEntity> toRestore;
    QSet<QString> recorded;
    for (const ChangeSetCheckpointEntity &checkpoint : checkpoints) {
        const auto snapshots = m_context.fetch<FileSnapshotEntity>({equals("checkpointId", checkpoint.id), {}, {}});
        for (const FileSnapshotEntity &snapshot : snapshots) {
            if (!recorded.contains(snapshot.filePath)) {
                recorded.insert(snapshot.filePath);
                toRestore.append(snapshot);
            }
        }
    }

    int restored = 0;
    QSet<QString> left;
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    for (const FileSnapshotEntity &snapshot : toRestore) {
        try {
            if (!root)
                throw CodeApplyError::noProjectOpen(snapshot.filePath);
            restoreSnapshot(*root, snapshot);
            ++restored;
        } catch (const std::exception &e) {
            left.insert(snapshot.filePath);
            result.failedFiles.append(snapshot.filePath + QStringLiteral(": ") + errorMessage(e));
            logLine(QStringLiteral("❌"), QString(),
                    QStringLiteral("Failed to restore file ") + snapshot.filePath + QStringLiteral(": ") +
                        errorMessage(e));
        }
    }
    const qsizetype errors = result.failedFiles.size();

    // A file left as it is keeps its snapshot, and its checkpoint stays
    // unrestored, so that a later restore can finish; the snapshots of the
    // files put back are spent.
    for (ChangeSetCheckpointEntity &checkpoint : checkpoints) {
        bool keep = false;
        if (!left.isEmpty()) {
            for (const FileSnapshotEntity &snapshot :
                 m_context.fetch<FileSnapshotEntity>({equals("checkpointId", checkpoint.id), {}, {}})) {
                if (left.contains(snapshot.filePath))
                    keep = true;
                else
                    m_context.remove(snapshot);
            }
        }
        if (keep)
            continue;
        checkpoint.isRestored = true;
        m_context.update(checkpoint);
    }
    m_context.save();
    logLine(QStringLiteral("✅"), QString(),
            QStringLiteral("Checkpoint restored: %1 files restored, %2 errors").arg(restored).arg(errors));
    co_return result;
}

QList<ChangeSetCheckpointEntity> FileCheckpointService::unrestoredCheckpoints(const QUuid &changeSetId)
{
    return m_context.fetch<ChangeSetCheckpointEntity>(
        {equals("changeSetId", changeSetId) && equals("isRestored", false), {{"createdAt", SortOrder::forward}}, {}});
}

} // namespace tandro
