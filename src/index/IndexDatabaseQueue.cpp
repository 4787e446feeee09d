// The index database's worker thread: opening, migrating and running reads and writes in transactions.
#include "index/IndexDatabaseQueue.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>

namespace tandro {

// Only this factory sets a code; errors made by the two below keep the member's default.
IndexDatabaseError IndexDatabaseError::sqlite(const QString &message, int code)
{
    IndexDatabaseError error(Kind::sqlite, message);
    error.m_code = code;
    return error;
}

IndexDatabaseError IndexDatabaseError::recordNotFound(const QString &table)
{
    return {Kind::recordNotFound, QStringLiteral("Record not found in table ") + table};
}

IndexDatabaseError IndexDatabaseError::fileSystem(const QString &message)
{
    return {Kind::fileSystem, message};
}

namespace {

// The low byte of an extended SQLite code is its primary code, so callers can compare with the
// plain constants: 2067 (a unique constraint) becomes 19 (a constraint).
IndexDatabaseError fromSQLiteException(const SQLite::Exception &e)
{
    return IndexDatabaseError::sqlite(QString::fromUtf8(e.what()), e.getErrorCode() & 0xff);
}

// A read sees one state of the file from its first statement to its end.
class ReadTransaction {
public:
    // DEFERRED takes no lock until the first statement reads, and it doesn't ask for the write
    // lock.
    explicit ReadTransaction(SQLite::Database &db) : m_db(db) { m_db.exec("BEGIN DEFERRED"); }
    ~ReadTransaction()
    {
        // The destructor also runs while an exception from the work is passing through, and a
        // second one leaving it would end the program.
        try {
            m_db.exec("COMMIT");
        } catch (...) { // NOLINT(bugprone-empty-catch)
            // Expected: nothing was written, so a failed end loses nothing.
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    SQLite::Database &m_db;
};

} // namespace

IndexDatabaseQueue::IndexDatabaseQueue(const QString &path) : m_path(path)
{
    // Started in the body, when the mutex, the condition and the job list already exist. The
    // database is opened by a job, so the connection is opened, used by jobs and closed on this
    // one thread.
    m_worker = std::thread([this] { runWorker(); });
    try {
        // The packaged task carries an exception from the worker to opened.get(), which throws it
        // again on the constructing thread.
        std::packaged_task<void()> open([this] {
            try {
                m_database = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                // Another process (a second instance, the sqlite3 tool) may hold
                // the file for a moment.
                m_database->setBusyTimeout(5000);
            } catch (const SQLite::Exception &e) {
                throw fromSQLiteException(e);
            }
        });
        std::future<void> opened = open.get_future();
        // std::function needs something copyable and a packaged_task is not, so the job only
        // refers to the local one; get() waits for its result.
        submit([&open] { open(); });
        opened.get();
    } catch (...) {
        {
            // A constructor that throws gets no destructor call, and destroying a thread that was
            // not joined ends the program, so the worker is stopped and joined here.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
        throw;
    }
}

// Jobs already queued still run before the join returns, so this can take as long as they do. It
// must not happen on the worker, which would be waiting for itself.
IndexDatabaseQueue::~IndexDatabaseQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

// Jobs run one at a time in the order submitted. They must not let an exception out: runWorker
// doesn't catch it, and it would end the program.
void IndexDatabaseQueue::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void IndexDatabaseQueue::runWorker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The wait ends on a stop or on a job, so an empty list here means a stop. A stop with
            // jobs left keeps looping until they are done.
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs without the lock, so other threads can submit meanwhile, and so can the job itself.
        job();
    }
    m_database.reset();
}

void IndexDatabaseQueue::inTransaction(bool writes, const std::function<void(SQLite::Database &)> &work)
{
    try {
        if (writes) {
            m_afterCommit.clear();
            // IMMEDIATE takes the write lock at the start, so waiting for another process happens
            // here, before any work, and not at the first write inside it.
            SQLite::Transaction transaction(*m_database, SQLite::TransactionBehavior::IMMEDIATE);
            // Raised before the work, which thus sees its own write's number, and taken back on
            // failure: 7 becomes 8, then 7 again if the work or the commit throws. A failed BEGIN
            // never reaches it.
            ++m_writeGeneration;
            try {
                work(*m_database);
                transaction.commit();
            } catch (...) {
                // Rolled back: the file holds what it held before.
                --m_writeGeneration;
                m_afterCommit.clear();
                throw;
            }
            std::vector<std::function<void()>> done;
            // Callbacks run from a local list, so one that adds to m_afterCommit does not change
            // the list being walked. The data is committed by now: a callback that throws skips
            // the rest and reaches the caller, but undoes nothing.
            done.swap(m_afterCommit);
            for (const auto &callback : done)
                callback();
        } else {
            ReadTransaction transaction(*m_database);
            work(*m_database);
        }
    } catch (const SQLite::Exception &e) {
        // Only SQLite's own exceptions are translated; others, such as recordNotFound from an
        // update, pass through unchanged.
        throw fromSQLiteException(e);
    }
}

void IndexDatabaseQueue::migrate(const QList<DatabaseMigration> &migrations)
{
    write([](SQLite::Database &db) {
        db.exec("CREATE TABLE IF NOT EXISTS " + migrationsTable().toStdString() +
                " (identifier TEXT NOT NULL PRIMARY KEY)");
    });
    const QStringList applied = appliedMigrations();
    for (const DatabaseMigration &migration : migrations) {
        if (applied.contains(migration.name))
            continue;
        // The change and the row recording it share one transaction, so either both are kept or
        // neither, and a failed migration is tried again at the next opening. Migrations before it
        // in the list stay applied.
        write([&migration](SQLite::Database &db) {
            // The check is optional: without one, a migration that isn't recorded is applied.
            if (!migration.alreadyApplied || !migration.alreadyApplied(db))
                migration.apply(db);
            SQLite::Statement record(db, "INSERT INTO " + migrationsTable().toStdString() + " (identifier) VALUES (?)");
            record.bind(1, migration.name.toStdString());
            record.exec();
        });
    }
}

QStringList IndexDatabaseQueue::appliedMigrations()
{
    return read([](SQLite::Database &db) {
        QStringList names;
        // Row ids follow insertion, so the names come back in the order they were recorded.
        SQLite::Statement query(db, "SELECT identifier FROM " + migrationsTable().toStdString() + " ORDER BY rowid");
        while (query.executeStep())
            names.append(QString::fromUtf8(query.getColumn(0).getText()));
        return names;
    });
}

} // namespace tandro
