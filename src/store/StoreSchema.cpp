// The local store's table and index statements, and the upgrades from each earlier version.
#include "store/StoreSchema.h"

#include "store/ChatEntities.h"
#include "store/CheckpointEntities.h"
#include "store/ConfigCacheEntities.h"
#include "store/GeneratorSettingsEntities.h"
#include "store/MCPServerEntity.h"
#include "store/SettingsEntities.h"
#include "store/UserContentEntities.h"

namespace tandro {

namespace {

// The history lists a user's chats newest last message first (ties newest
// row first): this index serves the filter and the order, ties included
// through the rowid each of its entries ends with.
const char *const createChatHistoryIndex =
    R"(CREATE INDEX "ChatEntity_history" ON "ChatEntity" ("userId", "lastMessageAt"))";

// Each piece is identified by its chat, message and position: positions 0 and 1 of one message can
// both be stored, but a second 0 is refused. The two-column foreign key relies on the UNIQUE
// ("chatId", "id") of MessageEntity, since SQLite needs a unique parent key. With foreign keys
// enforced, deleting a chat removes its messages and through them their pieces. The text is used
// both for new stores and for the 1.5.0 to 1.6.0 upgrade, so editing it changes that old step too;
// stores already past 1.6.0 would need a step of their own.
const char *const createMessagePieces = R"(CREATE TABLE "MessagePieceEntity" (
    "chatId" TEXT NOT NULL,
    "messageId" TEXT NOT NULL,
    "position" INTEGER NOT NULL,
    "data" BLOB NOT NULL,
    UNIQUE ("chatId", "messageId", "position"),
    FOREIGN KEY ("chatId", "messageId")
        REFERENCES "MessageEntity" ("chatId", "id") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED
) STRICT)";

// Times are REAL seconds since 2001-01-01 UTC, UUIDs upper-case TEXT, flags
// INTEGER 0/1. Foreign keys are checked when the save commits, so a save may
// write a chat's messages before the chat. The column lists must match the
// entities' tables, in order.
const char *const createStatements[] = {
    R"(CREATE TABLE "ChatEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "title" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "lastMessageAt" REAL NOT NULL,
    "userId" TEXT,
    "statsInputTokens" INTEGER NOT NULL DEFAULT 0,
    "statsOutputTokens" INTEGER NOT NULL DEFAULT 0,
    "statsCachedTokens" INTEGER NOT NULL DEFAULT 0,
    "statsReasoningTokens" INTEGER NOT NULL DEFAULT 0,
    "statsContextSize" INTEGER NOT NULL DEFAULT 0,
    "statsCreditDeducted" TEXT,
    "statsRemainingBalance" TEXT
) STRICT)",
    createChatHistoryIndex,
    R"(CREATE TABLE "MessageEntity" (
    "id" TEXT NOT NULL,
    "contentData" BLOB NOT NULL,
    "isFromUser" INTEGER NOT NULL,
    "timestamp" REAL NOT NULL,
    "toolCallsData" BLOB,
    "chatId" TEXT NOT NULL
        REFERENCES "ChatEntity" ("id") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
    UNIQUE ("chatId", "id")
) STRICT)",
    createMessagePieces,
    R"(CREATE TABLE "AppSettingsEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "selectedModelId" TEXT NOT NULL,
    "selectedModelName" TEXT NOT NULL,
    "lastUpdated" REAL NOT NULL,
    "thinkingModeEnabled" INTEGER NOT NULL DEFAULT 1,
    "automaticErrorCorrectionEnabled" INTEGER NOT NULL,
    "automaticErrorCorrectionShowPreview" INTEGER NOT NULL,
    "excludedTypesStorage" TEXT NOT NULL
) STRICT)",
    R"(CREATE TABLE "CheckpointEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "name" TEXT NOT NULL,
    "checkpointDescription" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "branchName" TEXT,
    "commitHash" TEXT,
    "chatId" TEXT
        REFERENCES "ChatEntity" ("id") ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED,
    "repositoryPath" TEXT,
    "projectPath" TEXT
) STRICT)",
    R"(CREATE INDEX "CheckpointEntity_chatId" ON "CheckpointEntity" ("chatId"))",
    R"(CREATE TABLE "MemoryEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "title" TEXT NOT NULL,
    "content" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "lastAccessedAt" REAL NOT NULL,
    "projectPath" TEXT NOT NULL,
    "userId" TEXT,
    "tagsStorage" TEXT NOT NULL
) STRICT)",
    R"(CREATE TABLE "PromptEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "name" TEXT NOT NULL,
    "content" TEXT NOT NULL,
    "category" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "lastUsedAt" REAL,
    "usageCount" INTEGER NOT NULL,
    "projectPath" TEXT,
    "isGlobal" INTEGER NOT NULL,
    "isActive" INTEGER NOT NULL,
    "userId" TEXT
) STRICT)",
    R"(CREATE TABLE "APIKeyEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "provider" TEXT NOT NULL,
    "key" TEXT NOT NULL,
    "isActive" INTEGER NOT NULL,
    "createdAt" REAL NOT NULL,
    "userId" TEXT
) STRICT)",
    R"(CREATE TABLE "ModelSettingsEntity" (
    "modelId" TEXT NOT NULL UNIQUE,
    "isEnabled" INTEGER NOT NULL,
    "isDefault" INTEGER NOT NULL,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL,
    "userId" TEXT
) STRICT)",
    R"(CREATE TABLE "ToolSettingsEntity" (
    "toolId" TEXT NOT NULL UNIQUE,
    "isEnabled" INTEGER NOT NULL,
    "lastToggled" REAL NOT NULL,
    "createdAt" REAL NOT NULL
) STRICT)",
    R"(CREATE TABLE "TestGeneratorSettingsEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "isEnabled" INTEGER NOT NULL,
    "testFramework" TEXT NOT NULL,
    "generateMocks" INTEGER NOT NULL,
    "codeCoverageTarget" REAL NOT NULL,
    "namingConvention" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL
) STRICT)",
    R"(CREATE TABLE "DocGeneratorSettingsEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "isEnabled" INTEGER NOT NULL,
    "docStyle" TEXT NOT NULL,
    "includePrivateMembers" INTEGER NOT NULL,
    "generateExamples" INTEGER NOT NULL,
    "autoGenerateOnSave" INTEGER NOT NULL,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL
) STRICT)",
    R"(CREATE TABLE "AgentsConfigEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "isEnabled" INTEGER NOT NULL,
    "autoDetect" INTEGER NOT NULL,
    "customPath" TEXT,
    "showNotificationWhenLoaded" INTEGER NOT NULL,
    "includeParentAgentsFiles" INTEGER NOT NULL DEFAULT 0,
    "projectPath" TEXT,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL
) STRICT)",
    R"(CREATE TABLE "MCPServerEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "name" TEXT NOT NULL,
    "command" TEXT NOT NULL,
    "argsData" BLOB NOT NULL,
    "envVarsData" BLOB NOT NULL,
    "isEnabled" INTEGER NOT NULL,
    "galleryId" TEXT,
    "isBuiltIn" INTEGER NOT NULL,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL
) STRICT)",
    R"(CREATE TABLE "CustomModelEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "name" TEXT NOT NULL,
    "modelId" TEXT NOT NULL,
    "providerTypeRaw" TEXT NOT NULL,
    "baseURL" TEXT,
    "hasAPIKey" INTEGER NOT NULL,
    "maxOutputTokens" INTEGER NOT NULL,
    "isEnabled" INTEGER NOT NULL,
    "createdAt" REAL NOT NULL,
    "updatedAt" REAL NOT NULL,
    "userId" TEXT
) STRICT)",
    R"(CREATE TABLE "AppConfigCacheEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "configDataJSON" TEXT NOT NULL,
    "fetchedAt" REAL NOT NULL,
    "userId" TEXT,
    "etag" TEXT,
    "maxAge" REAL
) STRICT)",
    R"(CREATE TABLE "FileSnapshotEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "filePath" TEXT NOT NULL,
    "originalContent" TEXT NOT NULL,
    "existed" INTEGER NOT NULL,
    "originalBytes" BLOB NOT NULL,
    "createdAt" REAL NOT NULL,
    "checkpointId" TEXT
        REFERENCES "ChangeSetCheckpointEntity" ("id") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
    "permissions" INTEGER,
    "appliedHash" TEXT
) STRICT)",
    R"(CREATE INDEX "FileSnapshotEntity_checkpointId" ON "FileSnapshotEntity" ("checkpointId"))",
    R"(CREATE TABLE "ChangeSetCheckpointEntity" (
    "id" TEXT NOT NULL UNIQUE,
    "changeSetId" TEXT NOT NULL,
    "createdAt" REAL NOT NULL,
    "isRestored" INTEGER NOT NULL,
    "projectDevice" INTEGER,
    "projectInode" INTEGER
) STRICT)",
};

} // namespace

// Gives the two ways to reach the current layout: the full list of statements for a new store, and
// a chain of steps for older ones. Each step starts at the number where the one before it ends,
// from 10000 to 10700, so a store at 10400 has three steps left: to 10500, 10600 and 10700. A
// layout change therefore needs three edits that agree: the creation statements, a new step at the
// end of the chain, and storeSchemaVersion.
const StoreSchema &storeSchema()
{
    // The lambda runs once, on the first call, and the language makes that initialization safe
    // across threads. Several steps add columns with ALTER TABLE, which SQLite places at the end
    // of the table, whatever their position in the statements for new stores. A NOT NULL column
    // added this way needs a default for the rows already there. That is why existed and
    // originalBytes have defaults in their upgrade but none in the creation statement, and why the
    // UPDATE that fills originalBytes from the old text must come after the column is added.
    static const StoreSchema schema = [] {
        StoreSchema s;
        // The version becomes one integer: 1.7.0 gives 1 * 10000 + 7 * 100 + 0 = 10700. Numbers
        // keep the order of versions only while minor and patch stay below 100; 1.100.0 would give
        // 20000, the same as 2.0.0.
        s.version = storeSchemaVersion.userVersion();
        // The order of the array is kept. An index statement must come after the table it is on,
        // as ChatEntity_history does after ChatEntity. A foreign key may name a table that is
        // created later: FileSnapshotEntity refers to ChangeSetCheckpointEntity, which is last,
        // and SQLite does not look for the parent table when it creates the child.
        for (const char *statement : createStatements)
            s.createStatements.append(QByteArray(statement));
        // 1.0.0 -> 1.1.0: snapshots keep whether the file existed and its exact bytes.
        s.upgrades.append({SchemaVersion{1, 0, 0}.userVersion(), SchemaVersion{1, 1, 0}.userVersion(),
                           {R"(ALTER TABLE "FileSnapshotEntity" ADD COLUMN "existed" INTEGER NOT NULL DEFAULT 1)",
                            R"(ALTER TABLE "FileSnapshotEntity" ADD COLUMN "originalBytes" BLOB NOT NULL DEFAULT x'')",
                            R"(UPDATE "FileSnapshotEntity" SET "originalBytes" = CAST("originalContent" AS BLOB))"}});
        // 1.1.0 -> 1.2.0: snapshots keep the file's permission bits.
        s.upgrades.append({SchemaVersion{1, 1, 0}.userVersion(), SchemaVersion{1, 2, 0}.userVersion(),
                           {R"(ALTER TABLE "FileSnapshotEntity" ADD COLUMN "permissions" INTEGER)"}});
        // 1.2.0 -> 1.3.0: named checkpoints keep the repository and project they were taken in.
        s.upgrades.append({SchemaVersion{1, 2, 0}.userVersion(), SchemaVersion{1, 3, 0}.userVersion(),
                           {R"(ALTER TABLE "CheckpointEntity" ADD COLUMN "repositoryPath" TEXT)",
                            R"(ALTER TABLE "CheckpointEntity" ADD COLUMN "projectPath" TEXT)"}});
        // 1.3.0 -> 1.4.0: snapshots keep what the apply left in the file.
        s.upgrades.append({SchemaVersion{1, 3, 0}.userVersion(), SchemaVersion{1, 4, 0}.userVersion(),
                           {R"(ALTER TABLE "FileSnapshotEntity" ADD COLUMN "appliedHash" TEXT)"}});
        // 1.4.0 -> 1.5.0: change-set checkpoints keep the project folder they were taken in.
        s.upgrades.append({SchemaVersion{1, 4, 0}.userVersion(), SchemaVersion{1, 5, 0}.userVersion(),
                           {R"(ALTER TABLE "ChangeSetCheckpointEntity" ADD COLUMN "projectDevice" INTEGER)",
                            R"(ALTER TABLE "ChangeSetCheckpointEntity" ADD COLUMN "projectInode" INTEGER)"}});
        // 1.5.0 -> 1.6.0: a long message may keep the beginning of its stored content in pieces.
        s.upgrades.append(
            {SchemaVersion{1, 5, 0}.userVersion(), SchemaVersion{1, 6, 0}.userVersion(), {createMessagePieces}});
        // 1.6.0 -> 1.7.0: the history's index.
        s.upgrades.append(
            {SchemaVersion{1, 6, 0}.userVersion(), SchemaVersion{1, 7, 0}.userVersion(), {createChatHistoryIndex}});
        // The last step appended must end at the same number as s.version, here 10700. If
        // storeSchemaVersion were raised without a matching step, the chain would stop short of
        // the current version.
        return s;
    }();
    return schema;
}

// Lists the mapping objects of the entities, in the same sequence as the CREATE TABLE statements
// above. The three CREATE INDEX statements have no entry here, so 21 statements stand against 18
// tables. A new entity has to be added here as well as to the creation statements and the
// upgrades; nothing in this code checks that the lists agree.
const std::vector<const persistence::TableBase *> &storeTables()
{
    // The vector is filled on the first call, which also calls table() on each entity. It holds
    // plain pointers to objects that the entities own, so callers must not delete them.
    static const std::vector<const persistence::TableBase *> tables = {
        &ChatEntity::table(),
        &MessageEntity::table(),
        &MessagePieceEntity::table(),
        &AppSettingsEntity::table(),
        &CheckpointEntity::table(),
        &MemoryEntity::table(),
        &PromptEntity::table(),
        &APIKeyEntity::table(),
        &ModelSettingsEntity::table(),
        &ToolSettingsEntity::table(),
        &TestGeneratorSettingsEntity::table(),
        &DocGeneratorSettingsEntity::table(),
        &AgentsConfigEntity::table(),
        &MCPServerEntity::table(),
        &CustomModelEntity::table(),
        &AppConfigCacheEntity::table(),
        &FileSnapshotEntity::table(),
        &ChangeSetCheckpointEntity::table(),
    };
    // Returned by reference, so every caller sees the same vector and the same table addresses.
    return tables;
}

} // namespace tandro
