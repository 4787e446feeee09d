// The tables of named checkpoints, change-set checkpoints and file snapshots.
#include "store/CheckpointEntities.h"

namespace tandro {

using persistence::column;

// Maps three row structs onto stored tables for the sqlite layer. Each table() pairs column names
// with struct members and names id as the unique column, and the repositories' typed fetch, insert
// and remove calls work on rows described this way. Change-set checkpoints and file snapshots
// belong together through checkpointId, while named checkpoints stand alone.
const persistence::Table<CheckpointEntity> &CheckpointEntity::table()
{
    using E = CheckpointEntity;
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so callers may keep the returned reference.
    static const persistence::Table<E> t("CheckpointEntity",
                                         {column("id", &E::id), column("name", &E::name),
                                          column("checkpointDescription", &E::checkpointDescription),
                                          column("createdAt", &E::createdAt), column("branchName", &E::branchName),
                                          column("commitHash", &E::commitHash), column("chatId", &E::chatId),
                                          column("repositoryPath", &E::repositoryPath),
                                          column("projectPath", &E::projectPath)},
                                         {"id"});
    return t;
}

const persistence::Table<ChangeSetCheckpointEntity> &ChangeSetCheckpointEntity::table()
{
    using E = ChangeSetCheckpointEntity;
    // The last list names the table whose rows go when a checkpoint is deleted. It is plain text,
    // so the compiler will not notice if it stops matching the name given in
    // FileSnapshotEntity::table().
    static const persistence::Table<E> t("ChangeSetCheckpointEntity",
                                         {column("id", &E::id), column("changeSetId", &E::changeSetId),
                                          column("createdAt", &E::createdAt), column("isRestored", &E::isRestored),
                                          column("projectDevice", &E::projectDevice),
                                          column("projectInode", &E::projectInode)},
                                         {"id"}, {"FileSnapshotEntity"});
    return t;
}

const persistence::Table<FileSnapshotEntity> &FileSnapshotEntity::table()
{
    using E = FileSnapshotEntity;
    // originalContent stays a column beside originalBytes because rows from older stores hold
    // their text there.
    static const persistence::Table<E> t("FileSnapshotEntity",
                                         {column("id", &E::id), column("filePath", &E::filePath),
                                          column("originalContent", &E::originalContent),
                                          column("existed", &E::existed),
                                          column("originalBytes", &E::originalBytes),
                                          column("createdAt", &E::createdAt),
                                          column("checkpointId", &E::checkpointId),
                                          column("permissions", &E::permissions),
                                          column("appliedHash", &E::appliedHash)},
                                         {"id"});
    return t;
}

} // namespace tandro
