// Fetching rows, queueing changes and writing them in one transaction, with log folds and lock waits.
#include "platform/sqlite/ModelContext.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace tandro {

namespace {

// Turns typed fetches and queued row changes into SQL on one borrowed SQLite connection. Fetches
// build a SELECT and step it straight away, while changes gather in a queue that a save writes in
// order inside one transaction; change signals go out after the commit. Both paths take their
// statements from a cache keyed by SQL text and must reset them after use. Fetching, saving and
// folding belong on the context's own thread. When the connection is swapped, the cached
// statements go with the old one, while the queue and the lock wait carry over.
QByteArray quoted(const char *name)
{
    return '"' + QByteArray(name) + '"';
}

// Resets a statement and its bindings when the scope ends, also on a throw.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt *statement) : m_statement(statement) {}
    ~StatementUse()
    {
        // A statement left mid-step would keep its read snapshot open and refuse new bindings.
        // Bindings survive a reset, so they are cleared separately; otherwise the cached statement
        // would hold on to the last values.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;

private:
    sqlite3_stmt *m_statement;
};

} // namespace

ModelContext::ModelContext(sqlite3 *connection, QObject *parent) : QObject(parent), m_db(connection) {}

ModelContext::~ModelContext()
{
    // Statements have to be finalized while their connection is still open. The connection itself
    // is not closed here, as the context only borrows it.
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
}

void ModelContext::replaceConnection(sqlite3 *connection)
{
    // Prepared statements belong to the connection that compiled them, so the cache is emptied
    // before the switch; leftovers would also keep the old connection from closing cleanly.
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    m_db = connection;
    // The busy timeout is a setting of each connection, so the remembered wait has to be applied
    // to the new one.
    if (m_db)
        sqlite3_busy_timeout(m_db, int(m_lockWait.count()));
}

void ModelContext::requireConnection() const
{
    if (!m_db)
        throw StoreError(QStringLiteral("The store is closed: it could not be opened again"), SQLITE_CANTOPEN);
}

bool ModelContext::isKey(const persistence::TableBase &table, int index)
{
    const auto &keys = table.keyIndices();
    return std::find(keys.begin(), keys.end(), index) != keys.end();
}

void ModelContext::queue(Pending change)
{
    m_pending.push_back(std::move(change));
}

void ModelContext::discardSince(size_t mark)
{
    // With a mark of 2 and five queued changes, the last three go. After a successful save the
    // queue is empty, thus shorter than the mark, and nothing is erased.
    if (m_pending.size() > mark)
        m_pending.erase(m_pending.begin() + std::ptrdiff_t(mark), m_pending.end());
}

EntityChanges *ModelContext::changesOf(const char *tableName)
{
    const QByteArray key(tableName);
    auto it = m_changes.find(key);
    // The signal object is made on first request and then reused, so listeners and save() meet on
    // the same one. It is a child of the context and dies with it.
    if (it == m_changes.end())
        it = m_changes.insert(key, new EntityChanges(this));
    return *it;
}

void ModelContext::fail(int rc)
{
    // Reads the connection's last error, so it must run before another call on that connection
    // replaces it. The extended code is preferred; rc serves only when the connection reports
    // none.
    const int extended = sqlite3_extended_errcode(m_db);
    throw StoreError(QString::fromUtf8(sqlite3_errmsg(m_db)), extended != 0 ? extended : rc);
}

// Returns a cached statement, shared by everyone who asks for the same SQL text. Callers wrap it
// in StatementUse, and must not ask for the same text again while still stepping it.
sqlite3_stmt *ModelContext::prepared(const QByteArray &sql)
{
    if (auto it = m_statements.constFind(sql); it != m_statements.constEnd())
        return *it;
    requireConnection();
    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                      nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc);
    }
    m_statements.insert(sql, statement);
    return statement;
}

// Rows are handed over while the statement is still being stepped, so onRow must not start a fetch
// that yields the same SQL: it would bind and reset this very statement. A throw from onRow ends
// the fetch and still resets the statement.
void ModelContext::runFetch(const persistence::TableBase &table, const persistence::Predicate &predicate,
                            const std::vector<persistence::SortKey> &sortBy, std::optional<int> limit,
                            const std::function<void(sqlite3_stmt *)> &onRow)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ModelContext", "used off its thread");
    QByteArray sql = table.selectSql();
    if (!predicate.matchesAll())
        sql += " WHERE " + predicate.sql();
    QList<QByteArray> order;
    for (const auto &key : sortBy) {
        QByteArray term = quoted(key.column.text());
        if (key.comparator == persistence::Comparator::localizedStandard)
            term += QByteArray(" COLLATE ") + persistence::localizedStandardCollation;
        term += key.order == persistence::SortOrder::reverse ? " DESC" : " ASC";
        order << term;
    }
    // Ties keep insertion order, in the direction of the first key.
    const bool reversed = !sortBy.empty() && sortBy.front().order == persistence::SortOrder::reverse;
    order << (reversed ? QByteArray("rowid DESC") : QByteArray("rowid ASC"));
    sql += " ORDER BY " + order.join(", ");
    // The limit is bound rather than written into the text, so fetches differing only in their
    // limit share one cached statement. Its placeholder comes last, hence it is bound after the
    // predicate's values.
    if (limit)
        sql += " LIMIT ?";

    sqlite3_stmt *statement = prepared(sql);
    StatementUse use(statement);
    int index = 1;
    for (const auto &value : predicate.values())
        persistence::bind(statement, index++, value);
    if (limit)
        persistence::bind(statement, index++, qint64(*limit));
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(rc);
        onRow(statement);
    }
}

void ModelContext::execute(sqlite3_stmt *statement, const SqlValueList &values)
{
    StatementUse use(statement);
    int index = 1;
    for (const auto &value : values)
        persistence::bind(statement, index++, value);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE)
        fail(rc);
}

const QByteArray &ModelContext::sqlOf(const Pending &change)
{
    switch (change.kind) {
    case PendingKind::upsert:
        return change.table->upsertSql();
    case PendingKind::update:
        return change.table->updateSql();
    case PendingKind::remove:
        break;
    }
    return change.table->deleteSql();
}

// Relies on an upsert's values standing in column order, so that index i names both column and
// value; an update's values, with the keys moved to the end, would not fit. When no row has these
// keys, the statement matches nothing.
void ModelContext::emptyResizedValues(const Pending &change)
{
    const persistence::TableBase &table = *change.table;
    const QList<QByteArray> &names = table.columnNames();
    QList<QByteArray> assignments;
    QList<QByteArray> sizeChecks;
    SqlValueList values;
    for (size_t i = 0; i < change.values.size() && i < size_t(names.size()); ++i) {
        const auto *bytes = std::get_if<QByteArray>(&change.values[i]);
        // The new value's size decides, not the stored one's: 16384 bytes qualify, 16383 do not.
        // Key columns are left alone because the upsert still has to find the row by them.
        if (!bytes || bytes->size() < largeValueSize || isKey(table, int(i)))
            continue;
        const QByteArray column = quoted(names.at(qsizetype(i)).constData());
        // substr keeps a blob a blob, of length zero, so a NOT NULL column accepts it, and a
        // stored NULL stays NULL.
        assignments << column + " = substr(" + column + ", 1, 0)";
        // The length of a stored blob is in its header: its pages are not read.
        sizeChecks << "length(" + column + ") IS NOT ?";
        values.push_back(qint64(bytes->size()));
    }
    if (assignments.isEmpty())
        return;
    QList<QByteArray> keys;
    SqlValueList keyValues;
    for (int k : table.keyIndices()) {
        keys << quoted(names.at(k).constData()) + " = ?";
        keyValues.push_back(change.values[size_t(k)]);
    }
    // The SET part has no placeholders, so keys are bound first and sizes after them. A stored
    // 18000-byte blob about to become 20000 bytes matches and is emptied; one already of 20000
    // does not. With several large columns, one differing size empties them all.
    const QByteArray sql = "UPDATE " + quoted(table.name()) + " SET " + assignments.join(", ") + " WHERE " +
                           keys.join(" AND ") + " AND (" + sizeChecks.join(" OR ") + ")";
    keyValues.insert(keyValues.end(), values.begin(), values.end());
    execute(prepared(sql), keyValues);
}

void ModelContext::writeAll()
{
    // Changes run in the order they were queued, so a later one sees the effect of an earlier one.
    // The queue is left untouched here, which lets a failed save be tried again.
    for (const Pending &change : m_pending) {
        const QByteArray &sql = sqlOf(change);
        if (sql.isEmpty())
            continue; // an update of a table whose every column is its key changes nothing
        if (change.kind == PendingKind::upsert)
            emptyResizedValues(change);
        execute(prepared(sql), change.values);
    }
}

QString ModelContext::filePath() const
{
    if (!m_db)
        return {};
    const char *file = sqlite3_db_filename(m_db, "main");
    return file ? QFile::decodeName(file) : QString();
}

qint64 ModelContext::logSize() const
{
    if (!m_db)
        return 0;
    const char *file = sqlite3_db_filename(m_db, "main");
    // A store in memory has an empty name; without this check the lookup would go to a file called
    // "-wal" in the working directory.
    if (!file || !*file)
        return 0;
    const QFileInfo log(QFile::decodeName(file) + QStringLiteral("-wal"));
    return log.exists() ? log.size() : 0;
}

void ModelContext::foldLog(LogFold how)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ModelContext", "used off its thread");
    requireConnection();
    const LogFolder::Pause pause(m_logFolder);
    const int mode = how == LogFold::truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE;
    int logFrames = 0;
    int folded = 0;
    if (const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, mode, &logFrames, &folded); rc != SQLITE_OK)
        fail(rc);
    // A truncating fold that another connection held up reports the frames it left.
    if (how == LogFold::truncate && logFrames > 0 && folded < logFrames)
        throw StoreError(QStringLiteral("The write-ahead log could not be folded back: %1 of %2 pages are still in it")
                             .arg(logFrames - folded)
                             .arg(logFrames),
                         SQLITE_BUSY);
}

void ModelContext::saveErasingReplacedContent()
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ModelContext", "used off its thread");
    if (m_pending.empty())
        return;
    // Run before the connection's setting below: it may replace the connection.
    if (m_writeCheck)
        m_writeCheck();
    requireConnection();
    int wasSecure = 0;
    {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA secure_delete", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            wasSecure = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
    }
    if (const int rc = sqlite3_exec(m_db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fail(rc);
    const auto restore = [this, wasSecure] {
        sqlite3_exec(m_db, wasSecure ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF", nullptr, nullptr,
                     nullptr);
    };
    try {
        save();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // The pages as they were before the save may still sit in the log, and
    // the store file keeps its old pages until a checkpoint copies the new
    // ones over them.
    const LogFolder::Pause pause(m_logFolder);
    // The result is ignored because the rows are already committed: throwing here would tell the
    // caller that the save had failed.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void ModelContext::holdLogFolds()
{
    if (m_logFolder)
        m_logFolder->hold();
}

void ModelContext::releaseLogFolds()
{
    if (m_logFolder)
        m_logFolder->release();
}

bool ModelContext::waitForLogFolds(std::chrono::milliseconds limit)
{
    return !m_logFolder || m_logFolder->waitUntilIdle(int(limit.count()));
}

void ModelContext::save()
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ModelContext", "used off its thread");
    if (m_pending.empty())
        return;
    if (m_writeCheck)
        m_writeCheck();
    requireConnection();

    // Taking the write lock at once makes a competing writer show up here, before any row is
    // written. It stands outside the try block since a failed BEGIN leaves nothing to roll back.
    if (const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fail(rc);
    try {
        writeAll();
        // Deferred foreign keys are checked here.
        if (const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            fail(rc);
    } catch (...) {
        // SQLite rolls back by itself on some errors, such as a full disk, and is then in
        // autocommit mode again. A COMMIT refused over a foreign key leaves the transaction open,
        // so it is ended here.
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    QList<QByteArray> touched;
    auto touch = [&touched](const char *name) {
        const QByteArray n(name);
        if (!touched.contains(n))
            touched.append(n);
    };
    for (const Pending &change : m_pending) {
        touch(change.table->name());
        if (change.kind == PendingKind::remove)
            for (const char *other : change.table->alsoChangedByDelete())
                touch(other);
    }
    // Cleared before the signals go out, so a slot that queues or saves changes starts from an
    // empty queue and does not write these again. The table names were gathered beforehand for
    // that reason.
    m_pending.clear();
    for (const QByteArray &name : std::as_const(touched))
        Q_EMIT changesOf(name.constData())->changed();
}

bool ModelContext::trySave()
{
    // The save's check may open the store again: the wait is set on the
    // connection the save ends with.
    const auto setWait = [this](int ms) {
        if (m_db)
            sqlite3_busy_timeout(m_db, ms);
    };
    setWait(0);
    try {
        save();
    } catch (const StoreError &e) {
        setWait(int(m_lockWait.count()));
        // Only a lock conflict becomes false; other store errors reach the caller, with the usual
        // wait already restored.
        if (isLockedOut(e))
            return false;
        throw;
    }
    setWait(int(m_lockWait.count()));
    return true;
}

void ModelContext::setLockWait(std::chrono::milliseconds wait)
{
    m_lockWait = wait;
    if (m_db)
        sqlite3_busy_timeout(m_db, int(wait.count()));
}

StoreError ModelContext::lockedOut(std::chrono::milliseconds waited)
{
    return StoreError(QStringLiteral("Another program holds the store's write lock (waited %1 s)")
                          .arg(double(waited.count()) / 1000.0, 0, 'g', 2),
                      SQLITE_BUSY);
}

bool ModelContext::isLockedOut(const StoreError &error)
{
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // which is SQLITE_BUSY.
    const int primary = error.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace tandro
