// The stored rows of checkpoints: named git bookmarks, change-set checkpoints and their file snapshots.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// A named checkpoint of the project's git state. Made without a chat; the chat
// link exists in the schema only and is cleared when that chat is deleted.
// `name` is the user's free text, shown as the title; the branch a restore
// makes is derived from it. Checkpoints made before the project was recorded
// have no repository or project path and belong to no project.
struct CheckpointEntity {
    QUuid id;                            // unique
    QString name;
    QString checkpointDescription;       // may be empty
    QDateTime createdAt;                 // listed by it, newest first
    std::optional<QString> branchName{};
    std::optional<QString> commitHash{};
    std::optional<QUuid> chatId{};         // the chat link
    std::optional<QString> repositoryPath{}; // the working tree's top folder it was taken in
    std::optional<QString> projectPath{};    // the project folder it was taken in

    friend bool operator==(const CheckpointEntity &a, const CheckpointEntity &b) { return a.id == b.id; }
    static const persistence::Table<CheckpointEntity> &table();
};

// The earlier texts of the files one applied change set touched. Its snapshots
// are the FileSnapshotEntity rows whose checkpointId is its id; deleting it
// deletes them. `projectDevice` and `projectInode` name the project folder the
// snapshots were taken in (st_dev and st_ino, their bits kept as signed
// numbers), so a restore acts on that folder only; none for a checkpoint
// taken before 1.5.0 (or of no file).
struct ChangeSetCheckpointEntity {
    QUuid id;                            // unique
    QUuid changeSetId;                   // the applied change set
    QDateTime createdAt;
    bool isRestored = false;
    std::optional<qint64> projectDevice{};
    std::optional<qint64> projectInode{};

    friend bool operator==(const ChangeSetCheckpointEntity &a, const ChangeSetCheckpointEntity &b)
    {
        return a.id == b.id;
    }
    static const persistence::Table<ChangeSetCheckpointEntity> &table();
};

// One file as it was before a change was written. `existed` tells a file the
// change created (restoring removes it) from an empty one; `originalBytes` are
// the file's bytes exactly, so files that are not UTF-8 text come back as they
// were, and `permissions` its mode bits, so a removed script comes back
// executable; a symbolic link the change removed is kept as the link: its
// mode with the link's type bits (S_IFLNK | 0777) and its target as the
// bytes. `appliedHash` tells whether the file changed after the apply.
struct FileSnapshotEntity {
    QUuid id;                            // unique
    QString filePath;                    // absolute
    QString originalContent;             // the text, as stores before 1.1.0 kept it; empty since (the bytes hold it)
    bool existed = false;
    QByteArray originalBytes{};          // empty when the file did not exist
    QDateTime createdAt;
    std::optional<QUuid> checkpointId{};   // the owning change-set checkpoint
    std::optional<qint64> permissions{};   // the file's permission bits (0755...); none for a new file
    // What the change set left in the file: the SHA-256 of its bytes in hex,
    // "" when it left no file; none until the change set was written (or for
    // a file it left unreadable). Undo compares it with the file's bytes now.
    std::optional<QString> appliedHash{};

    friend bool operator==(const FileSnapshotEntity &a, const FileSnapshotEntity &b) { return a.id == b.id; }
    static const persistence::Table<FileSnapshotEntity> &table();
};

} // namespace tandro
