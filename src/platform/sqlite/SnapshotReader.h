// SnapshotReader: one long read of a store file on a read-only connection that never blocks saves.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tandro {

// One long read of a store file on a read-only connection of its own, so that
// the thread that saves (the main thread) never waits for it nor it for a
// save. Made and used on any thread, by one thread at a time. The rows of its
// query are the store as it stood at the first step, whatever saves land
// while it is read a page at a time.
//
//   SnapshotReader reader(path, sql, {userId}, 2s);
//   while (reader.step(1000, [&](const persistence::Row &row) { ... })) {}
class SnapshotReader {
public:
    // Opens the file (never creating it) and prepares `sql`, a statement of
    // our own whose parameters take `values`. A read waits at most lockWait
    // for a lock another connection holds. Throws StoreError.
    SnapshotReader(const QString &filePath, const QByteArray &sql, const std::vector<persistence::SqlValue> &values,
                   std::chrono::milliseconds lockWait);
    ~SnapshotReader();
    SnapshotReader(const SnapshotReader &) = delete;
    SnapshotReader &operator=(const SnapshotReader &) = delete;

    // Hands at most `limit` further rows to onRow, each borrowed until it
    // returns; false once the query has no rows left. Throws StoreError (and
    // whatever onRow throws).
    bool step(int limit, const std::function<void(const persistence::Row &)> &onRow);

private:
    [[noreturn]] void fail(int rc);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    std::vector<persistence::SqlValue> m_values; // bound: they live as long as the statement
    bool m_done = false;
};

} // namespace tandro
