// The one schema of the local store: its entity tables and version history.
#pragma once

#include "platform/sqlite/ModelContainer.h"
#include "platform/sqlite/ModelSchema.h"

#include <vector>

namespace tandro {

// The one schema of the local store: eighteen entity tables, version 1.7.0
// (1.1.0 added the file snapshots' existed flag and bytes, 1.2.0 their
// permission bits, 1.3.0 the named checkpoints' repository and project, 1.4.0
// what the apply left in each file, 1.5.0 the folder a change-set checkpoint
// was taken in, 1.6.0 the pieces of long messages, 1.7.0 the index the chat
// history is listed by). PRAGMA user_version holds major * 10000 + minor * 100
// + patch (10700).
struct SchemaVersion {
    int major = 1;
    int minor = 0;
    int patch = 0;
    int userVersion() const { return major * 10000 + minor * 100 + patch; }
};

inline constexpr SchemaVersion storeSchemaVersion{1, 7, 0};

// The tables' creation statements and version.
const StoreSchema &storeSchema();

// The entity tables in schema order (ChatEntity first, ChangeSetCheckpointEntity last).
const std::vector<const persistence::TableBase *> &storeTables();

} // namespace tandro
