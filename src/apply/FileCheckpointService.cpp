#include "apply/FileCheckpointService.h"

#include "apply/CodeApplyError.h"
#include "apply/ProjectFiles.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/sqlite/ModelContext.h"

#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tandro {

using namespace persistence;

namespace {

// The permission bits of an existing file.
std::optional<qint64> permissionsOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_mode & 07777);
}

// Puts one snapshot back: the recorded bytes and permission bits, or no file
// for one the change set created.
void restoreSnapshot(const FileSnapshotEntity &snapshot)
{
    if (!snapshot.existed) {
        removeRegularFile(snapshot.filePath);
        return;
    }
    writeFileAtomically(snapshot.filePath, snapshot.originalBytes);
    if (snapshot.permissions &&
        ::chmod(QFile::encodeName(snapshot.filePath).constData(), mode_t(*snapshot.permissions)) != 0)
        throw CodeApplyError::writeFailed(snapshot.filePath, QString::fromLocal8Bit(std::strerror(errno)));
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

    for (const QString &given : filePaths) {
        FileSnapshotEntity snapshot;
        try {
            snapshot.filePath = locateInProject(projectPath, given).physicalPath;
        } catch (const CodeApplyError &e) {
            logLine(QStringLiteral("⚠️"), QString(), QStringLiteral("Not recorded for snapshot: ") + e.message());
            continue;
        }
        if (recordedBefore.contains(snapshot.filePath)) {
            logLine(QStringLiteral("📍"), QString(), QStringLiteral("Already recorded for this changeSet: ") + given);
            continue;
        }
        const QFileInfo info(snapshot.filePath);
        if (info.exists() || info.isSymLink()) {
            const auto bytes = readRegularFile(snapshot.filePath);
            if (!bytes) {
                logLine(QStringLiteral("⚠️"), QString(),
                        QStringLiteral("Could not read file for snapshot: ") + given +
                            QStringLiteral(" - not a readable file; it is not recorded"));
                continue;
            }
            snapshot.existed = true;
            snapshot.originalBytes = *bytes;
            snapshot.permissions = permissionsOf(snapshot.filePath);
            snapshot.originalContent = text::decodeUtf8Strict(*bytes).value_or(QString());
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

QCoro::Task<bool> FileCheckpointService::restoreCheckpoint(QUuid changeSetId)
{
    logLine(QStringLiteral("↩️"), QString(), QStringLiteral("Restoring checkpoint for changeSet: ") + text::uuidText(changeSetId));
    ModelContext::OwnChanges own(m_context);
    QList<ChangeSetCheckpointEntity> checkpoints = unrestoredCheckpoints(changeSetId);
    if (checkpoints.isEmpty()) {
        logLine(QStringLiteral("⚠️"), QString(), QStringLiteral("No checkpoint found for changeSet: ") + text::uuidText(changeSetId));
        co_return false;
    }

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
    int errors = 0;
    for (const FileSnapshotEntity &snapshot : toRestore) {
        try {
            restoreSnapshot(snapshot);
            ++restored;
        } catch (const std::exception &e) {
            ++errors;
            logLine(QStringLiteral("❌"), QString(),
                    QStringLiteral("Failed to restore file ") + snapshot.filePath + QStringLiteral(": ") +
                        errorMessage(e));
        }
    }

    for (ChangeSetCheckpointEntity &checkpoint : checkpoints) {
        checkpoint.isRestored = true;
        m_context.update(checkpoint);
    }
    m_context.save();
    logLine(QStringLiteral("✅"), QString(),
            QStringLiteral("Checkpoint restored: %1 files restored, %2 errors").arg(restored).arg(errors));
    co_return errors == 0;
}

QList<ChangeSetCheckpointEntity> FileCheckpointService::unrestoredCheckpoints(const QUuid &changeSetId)
{
    return m_context.fetch<ChangeSetCheckpointEntity>(
        {equals("changeSetId", changeSetId) && equals("isRestored", false), {{"createdAt", SortOrder::forward}}, {}});
}

} // namespace tandro
