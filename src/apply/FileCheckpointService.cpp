// Taking file snapshots before a change set and restoring them, links and permission bits included.
#include "apply/FileCheckpointService.h"

#include "apply/CodeApplyError.h"
#include "apply/GitOwnFiles.h"
#include "apply/Logging.h"
#include "apply/ProjectFiles.h"
#include "base/Log.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/RegularFile.h"
#include "base/Text.h"
#include "platform/sqlite/ModelContext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

using namespace persistence;

namespace {

// The largest file recorded: a snapshot is held whole in memory and in one
// value of the store.
constexpr qint64 snapshotByteLimit = qint64(256) * 1024 * 1024;

// Whether the file already holds the snapshot's bytes and permission bits:
// then a restore leaves it alone (a file the change set failed to write may
// be one this process may not write).
bool holdsSnapshot(const ProjectRoot &root, const FileSnapshotEntity &snapshot);

// A snapshot of a symbolic link (one a change set removed): its mode keeps
// the link's type bits and its bytes the link's target.
bool isLinkSnapshot(const FileSnapshotEntity &snapshot)
{
    return snapshot.existed && snapshot.permissions && (mode_t(*snapshot.permissions) & S_IFMT) == S_IFLNK;
}

// The folder holding path, opened through the project, and the name in it.
struct FolderEntry {
    ProjectFd folder;
    QByteArray name;
};

FolderEntry entryOf(const ProjectRoot &root, const QString &path)
{
    const QFileInfo info(path);
    return {root.openFolder(info.path()), QFile::encodeName(info.fileName())};
}

// What the link at path (never followed) leads to; nothing when it is no link.
std::optional<QByteArray> snapshotLinkTarget(const ProjectRoot &root, const QString &path)
{
    const FolderEntry entry = entryOf(root, path);
    if (!entry.folder.isValid())
        return std::nullopt;
    QByteArray target(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::readlinkat(entry.folder.fd.get(), entry.name.constData(), target.data(),
                                         size_t(target.size()));
        if (got < 0)
            return std::nullopt;
        if (got < target.size()) {
            target.truncate(got);
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Puts the link back at path, in place of what is there now (never a folder).
void restoreLink(const ProjectRoot &root, const QString &path, const QByteArray &target)
{
    const QString name = QFileInfo(path).fileName();
    if (root.leadsIntoGitFolder(path) || name == u".git")
        throw CodeApplyError::insideGit(path);
    const FolderEntry entry = entryOf(root, path);
    if (!entry.folder.isValid())
        throw CodeApplyError::writeFailed(path, ProjectRoot::describe(entry.folder.error));
    // Made under a name of its own and moved into place, as a file is written.
    const QByteArray temporary = "." + entry.name + ".tandro-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    const int fd = entry.folder.fd.get();
    if (::symlinkat(target.constData(), fd, temporary.constData()) != 0)
        throw CodeApplyError::writeFailed(path, ProjectRoot::describe(errno));
    if (::renameat(fd, temporary.constData(), fd, entry.name.constData()) != 0) {
        const int failure = errno;
        ::unlinkat(fd, temporary.constData(), 0);
        throw CodeApplyError::writeFailed(path, ProjectRoot::describe(failure));
    }
}

// Puts one snapshot back inside the project: the recorded bytes and
// permission bits (a link as the link), or no file for one the change set
// created.
void restoreSnapshot(const ProjectRoot &root, const FileSnapshotEntity &snapshot)
{
    if (!root.relativePath(snapshot.filePath))
        throw CodeApplyError::outsideProject(snapshot.filePath);
    if (!snapshot.existed) {
        removeProjectFile(root, snapshot.filePath);
        return;
    }
    if (holdsSnapshot(root, snapshot))
        return;
    if (isLinkSnapshot(snapshot)) {
        restoreLink(root, snapshot.filePath, snapshot.originalBytes);
        return;
    }
    writeProjectFile(root, snapshot.filePath, snapshot.originalBytes,
                     snapshot.permissions ? std::optional<mode_t>(mode_t(*snapshot.permissions)) : std::nullopt);
}

// Throws CodeApplyError::projectFolderChanged when the opened project folder
// is not the one a checkpoint was taken in (checkpoints of earlier versions
// have no record and are not compared).
void requireSameFolder(const ProjectRoot *root, const QList<ChangeSetCheckpointEntity> &checkpoints)
{
    if (!root)
        return;
    for (const ChangeSetCheckpointEntity &checkpoint : checkpoints) {
        if (!checkpoint.projectDevice || !checkpoint.projectInode)
            continue;
        const FileIdentity recorded{std::uint64_t(*checkpoint.projectDevice), std::uint64_t(*checkpoint.projectInode)};
        if (recorded != root->identity())
            throw CodeApplyError::projectFolderChanged();
    }
}

// What the file holds now, as recorded in FileSnapshotEntity::appliedHash:
// the SHA-256 of its bytes in hex, "" for no file; none when it cannot be
// read as a regular file. Read through the project's descriptor, in pieces:
// the file may be far larger than any snapshot.
std::optional<QString> currentHash(const ProjectRoot &root, const QString &path)
{
    if (!root.status(path, false))
        return QString();
    ProjectFd opened = root.openFile(path, O_RDONLY | O_NONBLOCK);
    if (!opened.isValid())
        return std::nullopt;
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(opened.fd.get(), buffer.data(), size_t(buffer.size()));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool holdsSnapshot(const ProjectRoot &root, const FileSnapshotEntity &snapshot)
{
    if (!snapshot.existed)
        return !root.status(snapshot.filePath, false);
    if (isLinkSnapshot(snapshot))
        return snapshotLinkTarget(root, snapshot.filePath) == snapshot.originalBytes;
    const std::optional<struct stat> status = root.status(snapshot.filePath, true);
    if (!status || !S_ISREG(status->st_mode) || status->st_size != snapshot.originalBytes.size())
        return false;
    if (snapshot.permissions && qint64(status->st_mode & 07777) != *snapshot.permissions)
        return false;
    const QByteArray recorded = QCryptographicHash::hash(snapshot.originalBytes, QCryptographicHash::Sha256);
    return currentHash(root, snapshot.filePath) == QString::fromLatin1(recorded.toHex());
}

} // namespace

FileCheckpointService::FileCheckpointService(ModelContext &modelContext, Clock &clock)
    : m_context(modelContext), m_clock(clock)
{
}

QCoro::Task<FileCheckpoint> FileCheckpointService::createCheckpoint(QUuid changeSetId, QStringList filePaths,
                                                                     QString projectPath, QStringList removedPaths)
{
    logLine(lcApply(), QStringLiteral("📍"), QString(), QStringLiteral("Creating checkpoint for changeSet: ") + text::uuidText(changeSetId));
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
    // Git's folders under any name: a file there is never recorded, so an
    // undo never writes there either.
    GitOwnFiles gitFiles;
    if (root)
        gitFiles = co_await findGitOwnFiles(projectPath);
    for (const QString &given : filePaths) {
        FileSnapshotEntity snapshot;
        bool linkEntry = false;
        try {
            const ProjectFileLocation location = locateInProject(projectPath, given);
            if (root) {
                refuseGitLocation(*root, location, given);
                refuseGitOwnedLocation(gitFiles, *root, location, given);
            }
            snapshot.filePath = location.physicalPath;
            // A link the change set removes is itself the entry: its folder's
            // physical path and its own name.
            if (removedPaths.contains(given)) {
                const std::optional<QString> folder =
                    resolveInProject(projectPath, QFileInfo(location.path).path());
                const QString entry = folder ? *folder + u'/' + QFileInfo(location.path).fileName() : QString();
                const std::optional<struct stat> status =
                    root && folder ? root->status(entry, false) : std::optional<struct stat>();
                if (status && S_ISLNK(status->st_mode)) {
                    snapshot.filePath = entry;
                    linkEntry = true;
                }
            }
        } catch (const CodeApplyError &e) {
            logLine(lcApply(), QStringLiteral("⚠️"), QString(), QStringLiteral("Not recorded for snapshot: ") + e.message());
            continue;
        }
        if (recordedBefore.contains(snapshot.filePath)) {
            logLine(lcApply(), QStringLiteral("📍"), QString(), QStringLiteral("Already recorded for this changeSet: ") + given);
            continue;
        }
        // Read through the project's descriptor, like every later write. An
        // existing file that cannot be recorded stops the whole change set:
        // without its snapshot no Undo could bring it back.
        if (!root)
            throw CodeApplyError::notSnapshotted(given, QStringLiteral("the project folder cannot be opened"));
        const std::optional<struct stat> status = root->status(snapshot.filePath, false);
        if (linkEntry) {
            const std::optional<QByteArray> target = snapshotLinkTarget(*root, snapshot.filePath);
            if (!target)
                throw CodeApplyError::notSnapshotted(given, QStringLiteral("the link cannot be read"));
            snapshot.existed = true;
            snapshot.originalBytes = *target;
            snapshot.permissions = qint64(S_IFLNK | 0777);
        } else if (status) {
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
        } else {
            logLine(lcApply(), QStringLiteral("📄"), QString(), QStringLiteral("Snapshot created for new file: ") + given);
        }
        snapshot.id = QUuid::createUuid();
        snapshot.createdAt = m_clock.now();
        snapshot.checkpointId = result.checkpoint.id;
        m_context.insert(snapshot);
        result.fileSnapshots.append(snapshot);
    }
    // The folder itself, when a file of it was recorded: a restore acts on this one only.
    if (root && !result.fileSnapshots.isEmpty()) {
        result.checkpoint.projectDevice = qint64(root->identity().device);
        result.checkpoint.projectInode = qint64(root->identity().inode);
    }
    m_context.insert(result.checkpoint);
    m_context.save();
    logLine(lcApply(), QStringLiteral("✅"), QString(),
            QStringLiteral("Checkpoint created with %1 file snapshots").arg(result.fileSnapshots.size()));
    co_return result;
}

QCoro::Task<bool> FileCheckpointService::hasCheckpoint(QUuid changeSetId)
{
    co_return !unrestoredCheckpoints(changeSetId).isEmpty();
}

QCoro::Task<void> FileCheckpointService::recordApplied(QUuid changeSetId, QString projectPath)
{
    ModelContext::OwnChanges own(m_context);
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    try {
        for (const ChangeSetCheckpointEntity &checkpoint : unrestoredCheckpoints(changeSetId)) {
            for (FileSnapshotEntity snapshot :
                 m_context.fetch<FileSnapshotEntity>({equals("checkpointId", checkpoint.id), {}, {}})) {
                snapshot.appliedHash = root ? currentHash(*root, snapshot.filePath) : std::nullopt;
                m_context.update(snapshot);
            }
        }
        m_context.save();
    } catch (const std::exception &e) {
        // The queued updates go with `own`.
        logLine(lcApply(), QStringLiteral("⚠️"), QString(), QStringLiteral("What the changes wrote was not recorded: ") + errorMessage(e));
    }
    co_return;
}

QCoro::Task<QStringList> FileCheckpointService::changedSinceApplied(QUuid changeSetId, QString projectPath)
{
    QStringList changed;
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    const QList<ChangeSetCheckpointEntity> checkpoints = unrestoredCheckpoints(changeSetId);
    requireSameFolder(root.get(), checkpoints);
    for (const FileSnapshotEntity &snapshot : snapshotsToRestore(checkpoints)) {
        if (!root) {
            changed.append(snapshot.filePath);
            continue;
        }
        if (snapshot.appliedHash) {
            if (currentHash(*root, snapshot.filePath) != snapshot.appliedHash)
                changed.append(snapshot.filePath);
            continue;
        }
        // No record of what the apply left (a snapshot taken before 1.4.0, or
        // a file that could not be read then): whatever differs from the
        // snapshot may hold the user's later edits, so the user is asked.
        if (!holdsSnapshot(*root, snapshot))
            changed.append(snapshot.filePath);
    }
    co_return changed;
}

QList<FileSnapshotEntity> FileCheckpointService::snapshotsToRestore(const QList<ChangeSetCheckpointEntity> &checkpoints)
{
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
    return toRestore;
}

QCoro::Task<CheckpointRestore> FileCheckpointService::restoreCheckpoint(QUuid changeSetId, QString projectPath,
                                                                        QStringList kept)
{
    CheckpointRestore result;
    logLine(lcApply(), QStringLiteral("↩️"), QString(), QStringLiteral("Restoring checkpoint for changeSet: ") + text::uuidText(changeSetId));
    ModelContext::OwnChanges own(m_context);
    QList<ChangeSetCheckpointEntity> checkpoints = unrestoredCheckpoints(changeSetId);
    if (checkpoints.isEmpty()) {
        logLine(lcApply(), QStringLiteral("⚠️"), QString(), QStringLiteral("No checkpoint found for changeSet: ") + text::uuidText(changeSetId));
        co_return result;
    }
    result.found = true;

    // Nothing is written in a folder the path leads to now instead.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    requireSameFolder(root.get(), checkpoints);
    const QList<FileSnapshotEntity> toRestore = snapshotsToRestore(checkpoints);
    // A snapshot an earlier version recorded inside a git folder not named
    // ".git" is not written back there.
    GitOwnFiles gitFiles;
    if (root)
        gitFiles = co_await findGitOwnFiles(projectPath);

    int restored = 0;
    QSet<QString> left;
    for (const FileSnapshotEntity &snapshot : toRestore) {
        if (kept.contains(snapshot.filePath)) {
            left.insert(snapshot.filePath);
            result.keptFiles.append(snapshot.filePath);
            continue;
        }
        try {
            if (!root)
                throw CodeApplyError::noProjectOpen(snapshot.filePath);
            refuseGitOwnedLocation(gitFiles, *root, locateInProject(projectPath, snapshot.filePath), snapshot.filePath,
                                   snapshot.existed ? std::optional<QByteArray>(snapshot.originalBytes) : std::nullopt);
            restoreSnapshot(*root, snapshot);
            ++restored;
        } catch (const std::exception &e) {
            left.insert(snapshot.filePath);
            result.failedFiles.append(snapshot.filePath + QStringLiteral(": ") + errorMessage(e));
            logLine(lcApply(), QStringLiteral("❌"), QString(),
                    QStringLiteral("Failed to restore file ") + snapshot.filePath + QStringLiteral(": ") +
                        errorMessage(e));
        }
    }
    const qsizetype errors = result.failedFiles.size();

    // A file left as it is (failed or kept) keeps its snapshot, and its checkpoint stays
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
    logLine(lcApply(), QStringLiteral("✅"), QString(),
            QStringLiteral("Checkpoint restored: %1 files restored, %2 errors").arg(restored).arg(errors));
    co_return result;
}

QList<ChangeSetCheckpointEntity> FileCheckpointService::unrestoredCheckpoints(const QUuid &changeSetId)
{
    return m_context.fetch<ChangeSetCheckpointEntity>(
        {equals("changeSetId", changeSetId) && equals("isRestored", false), {{"createdAt", SortOrder::forward}}, {}});
}

} // namespace tandro
