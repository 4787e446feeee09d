// IndexDatabaseQueue: one SQLite connection on its own worker, running reads and writes in order.
#pragma once

#include "base/Error.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

// The code index's access to SQLite: one connection per database file, used
// by one worker thread of its own, which runs the submitted reads and writes
// one at a time in the order they were submitted. A write runs in one
// transaction, committed when the work returns and rolled back when it
// throws; a read runs in one (deferred) transaction too, so it sees one state.
//
//   auto count = co_await queue.asyncRead([](SQLite::Database &db) { ... return n; });
//   queue.write([&](SQLite::Database &db) { ... });      // blocks the caller
//
// The awaitable forms resume the caller on its own thread (through its event
// loop). Errors of SQLite come back as IndexDatabaseError; other errors thrown
// by the work come back unchanged.
namespace tandro {

enum class IndexDatabaseErrorKind { sqlite, recordNotFound, fileSystem };

class IndexDatabaseError : public KindError<IndexDatabaseError, IndexDatabaseErrorKind> {
public:
    using KindError::KindError;
    // SQLite's own text, with its result code.
    static IndexDatabaseError sqlite(const QString &message, int code);
    static IndexDatabaseError recordNotFound(const QString &table);
    static IndexDatabaseError fileSystem(const QString &message);
    // SQLite's (primary) result code; 0 for the other kinds.
    int sqliteCode() const { return m_code; }

private:
    int m_code = 0;
};

// A named schema change, applied once per file.
struct DatabaseMigration {
    QString name;
    std::function<void(SQLite::Database &)> apply;
    // Tells whether a file that has no record of this migration already holds
    // what it makes (written by a build that kept no records); then it is
    // recorded without being applied.
    std::function<bool(SQLite::Database &)> alreadyApplied;
};

class IndexDatabaseQueue {
public:
    // Opens (creating when missing) the file on the worker thread. Throws
    // IndexDatabaseError when it can't be opened.
    explicit IndexDatabaseQueue(const QString &path);
    // Runs what was submitted, then closes the connection.
    ~IndexDatabaseQueue();
    IndexDatabaseQueue(const IndexDatabaseQueue &) = delete;
    IndexDatabaseQueue &operator=(const IndexDatabaseQueue &) = delete;

    const QString &path() const { return m_path; }

    // Applies, in order, every migration not yet recorded in the file, each in
    // its own write transaction together with its record. Throws on failure.
    void migrate(const QList<DatabaseMigration> &migrations);
    // The names recorded as applied, in the order applied.
    QStringList appliedMigrations();
    // The bookkeeping table.
    static QString migrationsTable() { return QStringLiteral("schema_migrations"); }

    // Bumped by every write transaction that commits: caches of the file's content made on
    // the worker thread compare it to know that they are stale. Read it only
    // inside work of this queue.
    quint64 writeGeneration() const { return m_writeGeneration; }
    // Called from inside write work: runs `done` on the worker right after
    // that write's transaction commits (never when it rolls back), before the
    // next work of the queue.
    void afterCommit(std::function<void()> done) { m_afterCommit.push_back(std::move(done)); }

    // Blocking forms: the calling thread waits for the result.
    template <class F>
    auto read(F work) -> std::invoke_result_t<F &, SQLite::Database &>
    {
        return runBlocking(std::move(work), false);
    }
    template <class F>
    auto write(F work) -> std::invoke_result_t<F &, SQLite::Database &>
    {
        return runBlocking(std::move(work), true);
    }

    // Awaitable forms.
    template <class F>
    auto asyncRead(F work)
    {
        return runAwaitable(std::move(work), false);
    }
    template <class F>
    auto asyncWrite(F work)
    {
        return runAwaitable(std::move(work), true);
    }

private:
    template <class R>
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    struct NoValue {};

    template <class R>
    static QCoro::Task<R> awaitOutcome(QFuture<Outcome<R>> future)
    {
        Outcome<R> outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
    static QCoro::Task<void> awaitVoidOutcome(QFuture<Outcome<NoValue>> future)
    {
        Outcome<NoValue> outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    }

    template <class F>
    auto runAwaitable(F work, bool writes)
    {
        using R = std::invoke_result_t<F &, SQLite::Database &>;
        using Stored = std::conditional_t<std::is_void_v<R>, NoValue, R>;
        auto promise = std::make_shared<QPromise<Outcome<Stored>>>();
        QFuture<Outcome<Stored>> future = promise->future();
        promise->start();
        submit([promise, work = std::move(work), writes, this]() mutable {
            Outcome<Stored> outcome;
            try {
                inTransaction(writes, [&](SQLite::Database &db) {
                    if constexpr (std::is_void_v<R>) {
                        work(db);
                        outcome.value = NoValue{};
                    } else {
                        outcome.value = work(db);
                    }
                });
            } catch (...) {
                outcome.error = std::current_exception();
            }
            promise->addResult(std::move(outcome));
            promise->finish();
        });
        if constexpr (std::is_void_v<R>)
            return awaitVoidOutcome(std::move(future));
        else
            return awaitOutcome<R>(std::move(future));
    }

    template <class F>
    auto runBlocking(F work, bool writes) -> std::invoke_result_t<F &, SQLite::Database &>
    {
        using R = std::invoke_result_t<F &, SQLite::Database &>;
        std::packaged_task<R()> task([this, &work, writes]() -> R {
            if constexpr (std::is_void_v<R>) {
                inTransaction(writes, [&](SQLite::Database &db) { work(db); });
            } else {
                std::optional<R> result;
                inTransaction(writes, [&](SQLite::Database &db) { result = work(db); });
                return std::move(*result);
            }
        });
        std::future<R> result = task.get_future();
        submit([&task] { task(); });
        return result.get();
    }

    // Runs work inside a transaction; SQLite's errors become IndexDatabaseError.
    void inTransaction(bool writes, const std::function<void(SQLite::Database &)> &work);
    void submit(std::function<void()> job);
    void runWorker();

    QString m_path;
    std::unique_ptr<SQLite::Database> m_database; // used on the worker thread only
    quint64 m_writeGeneration = 0;                 // likewise
    std::vector<std::function<void()>> m_afterCommit; // likewise

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace tandro
