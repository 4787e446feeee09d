// ModelContext: the store's working context: fetches, queued changes saved together, change signals.
#pragma once

#include "platform/sqlite/LogFolder.h"
#include "platform/sqlite/ModelSchema.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tandro {

// The change signal of one entity type: emitted after a save that wrote rows
// of that type (deletes that cascade or nullify count for the tables they
// reach). Views and view models re-read on it.
class EntityChanges : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// The working context of the store, bound to the thread that made it (the main
// thread): fetches read saved rows; insert, update and remove queue changes;
// save() writes every queued change in one transaction.
//
//   auto rows = context.fetch<MemoryEntity>({
//       persistence::equals("projectPath", path) && persistence::equals("userId", userId),
//       {{"lastAccessedAt", persistence::SortOrder::reverse}},
//       std::nullopt});
//   MemoryEntity m = rows.first();
//   m.title = newTitle;
//   context.update(m);
//   context.save();
//
// save() is all or nothing. When it fails, nothing of it is written and every
// queued change stays queued: the next successful save writes it.
// Fetches see only saved rows, never queued changes.
class ModelContext : public QObject {
    Q_OBJECT
public:
    // The connection must outlive the context.
    explicit ModelContext(sqlite3 *connection, QObject *parent = nullptr);
    ~ModelContext() override;

    // The rows that match, in the descriptor's order. Throws StoreError.
    template <class E>
    QList<E> fetch(const FetchDescriptor<E> &descriptor = {})
    {
        const auto &table = E::table();
        QList<E> rows;
        runFetch(table, descriptor, [&](sqlite3_stmt *statement) { rows.append(table.read(statement)); });
        return rows;
    }

    // The rows fetch() would return, each handed to onRow in place as it is
    // read, without an entity or a list of them all (see persistence::Row).
    template <class E>
    void fetchEachRow(const FetchDescriptor<E> &descriptor, const std::function<void(const persistence::Row &)> &onRow)
    {
        runFetch(E::table(), descriptor, [&](sqlite3_stmt *statement) { onRow(persistence::Row(statement)); });
    }

    // Queues the row for insertion. When a stored row has the same unique
    // value(s), the save updates that row with these values instead (it keeps
    // its place in insertion order and its related rows). A row that could
    // never be written (an invalid time in a required column) is refused with
    // StoreError and nothing is queued.
    template <class E>
    void insert(const E &entity)
    {
        const auto &table = E::table();
        queue({&table, PendingKind::upsert, table.values(entity)});
    }

    // Queues writing every field of a stored row, found by its unique value(s).
    // When no such row is stored at save time, nothing is written. Refuses a
    // row that could never be written, like insert.
    template <class E>
    void update(const E &entity)
    {
        const auto &table = E::table();
        const SqlValueList all = table.values(entity);
        SqlValueList values;
        for (size_t i = 0; i < all.size(); ++i)
            if (!isKey(table, int(i)))
                values.push_back(all[i]);
        for (int k : table.keyIndices())
            values.push_back(all[size_t(k)]);
        queue({&table, PendingKind::update, std::move(values)});
    }

    // Queues deleting the stored row with the entity's unique value(s); related
    // rows follow the table's delete rules (cascade or nullify). Never fails.
    template <class E>
    void remove(const E &entity)
    {
        const auto &table = E::table();
        queue({&table, PendingKind::remove, table.keyValues(entity)});
    }

    // Writes every queued change in one transaction. On success the queue is
    // empty and the change signal of every touched entity type fires once. On
    // failure nothing is written, the queue is kept and StoreError is thrown.
    void save();
    // save() with SQLite's secure delete on for its transaction, followed by
    // a checkpoint that empties the write-ahead log into the store file: the
    // old bytes of the rows it replaces or removes are overwritten, in the
    // file and in the log alike. For writes that take secrets out of the
    // store. A checkpoint that cannot finish (another connection reading)
    // is retried by SQLite's next checkpoint; only the save's failure throws.
    void saveErasingReplacedContent();
    // save(), but without waiting for the write lock: false, with nothing
    // written and the queue kept, when another connection holds it.
    bool trySave();

    // How long a save waits for a write lock that another connection holds
    // (SQLite's busy timeout). Kept short: the context lives on the main thread.
    void setLockWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds lockWait() const { return m_lockWait; }
    // Whether the error says another connection held the lock it needed.
    static bool isLockedOut(const StoreError &error);
    // The error of a save that did not get the write lock within waited.
    static StoreError lockedOut(std::chrono::milliseconds waited);

    // Run at the start of every save, before anything is written; throws
    // StoreError to refuse the save (the store file is no longer where it
    // was opened, for one).
    // The check may switch the context to another connection to the same
    // file (replaceConnection()).
    void setWriteCheck(std::function<void()> check) { m_writeCheck = std::move(check); }
    // Goes on with another connection to the same store file, outside any
    // save or fetch; the old one is no longer used and may be closed. None
    // (nullptr): every fetch and save fails with StoreError until one is given.
    void replaceConnection(sqlite3 *connection);

    // Whether changes are queued.
    bool hasChanges() const { return !m_pending.empty(); }

    // The write-ahead log beside the store file: saves land there first and
    // reach the store file only when the log is folded back into it.
    // logSize(): the log file's size in bytes (0 when there is none).
    // foldLog(): passive copies what no reader holds and never waits;
    // truncate copies all of it and empties the log file, so the store file
    // alone holds every save. Throws StoreError when the fold fails or,
    // for truncate, cannot finish.
    enum class LogFold { passive, truncate };
    qint64 logSize() const;
    // The store file the connection has open; empty for a store in memory.
    QString filePath() const;
    void foldLog(LogFold how);

    // The log is folded back on a thread of its own once it passes a size
    // (see LogFolder; set by the container). holdLogFolds() keeps those folds
    // from starting until as many releaseLogFolds() calls, the last of which
    // asks for one: for saves that rewrite the same rows again soon.
    // waitForLogFolds() waits until no fold is asked for or running, at most
    // `limit`; true when none is left.
    void setLogFolder(LogFolder *folder) { m_logFolder = folder; }
    void holdLogFolds();
    void releaseLogFolds();
    bool waitForLogFolds(std::chrono::milliseconds limit);

    // One caller's changes: those queued while it lives. When it ends with
    // some of them still queued (its save failed, or it threw before saving),
    // they are dropped, so that a failed write is neither written by a later
    // save of someone else nor makes that save fail too. Repositories open
    // one around each operation that writes:
    //
    //   ModelContext::OwnChanges own(m_context);
    //   m_context.insert(row);
    //   m_context.save();
    class OwnChanges {
    public:
        explicit OwnChanges(ModelContext &context) : m_context(context), m_mark(context.m_pending.size()) {}
        ~OwnChanges() { m_context.discardSince(m_mark); }
        OwnChanges(const OwnChanges &) = delete;
        OwnChanges &operator=(const OwnChanges &) = delete;

    private:
        ModelContext &m_context;
        size_t m_mark;
    };

    // The change signal of an entity type.
    template <class E>
    EntityChanges *changes()
    {
        return changesOf(E::table().name());
    }
    EntityChanges *changesOf(const char *tableName);

private:
    using SqlValueList = std::vector<persistence::SqlValue>;
    enum class PendingKind { upsert, update, remove };
    struct Pending {
        const persistence::TableBase *table;
        PendingKind kind;
        SqlValueList values;
    };

    static bool isKey(const persistence::TableBase &table, int index);
    static const QByteArray &sqlOf(const Pending &change);
    void queue(Pending change);
    void discardSince(size_t mark);
    void runFetch(const persistence::TableBase &table, const persistence::Predicate &predicate,
                  const std::vector<persistence::SortKey> &sortBy, std::optional<int> limit,
                  const std::function<void(sqlite3_stmt *)> &onRow);
    template <class E>
    void runFetch(const persistence::TableBase &table, const FetchDescriptor<E> &d,
                  const std::function<void(sqlite3_stmt *)> &onRow)
    {
        runFetch(table, d.predicate, d.sortBy, d.fetchLimit, onRow);
    }
    sqlite3_stmt *prepared(const QByteArray &sql);
    void execute(sqlite3_stmt *statement, const SqlValueList &values);
    void writeAll();
    // A stored blob past a page lives in pages of its own. When an upsert
    // replaces one with a value of another size, SQLite takes new pages for
    // the new value before it frees the old ones, so a row rewritten again
    // and again (an answer saved as it grows) spreads over twice its pages,
    // each written to the log and folded back. Emptying the stored value
    // first, in the same transaction, frees its pages for the new value to
    // take: the row keeps to the same pages however often it is rewritten.
    // Unchanged values of the same size are left to SQLite, which writes
    // only the pages that differ.
    void emptyResizedValues(const Pending &change);
    static constexpr qsizetype largeValueSize = 16 * 1024;
    [[noreturn]] void fail(int rc);
    // Throws StoreError when the context has no connection.
    void requireConnection() const;

    sqlite3 *m_db;
    std::vector<Pending> m_pending;
    QHash<QByteArray, sqlite3_stmt *> m_statements;
    QHash<QByteArray, EntityChanges *> m_changes;
    std::function<void()> m_writeCheck;
    LogFolder *m_logFolder = nullptr;
    std::chrono::milliseconds m_lockWait{0};
};

} // namespace tandro
