// Folding the write-ahead log on a connection of its own: commits watched, folds held and waited for.
#include "platform/sqlite/LogFolder.h"

#include "base/Log.h"
#include "platform/sqlite/Logging.h"

#include <QFile>

#include <chrono>

#include <sqlite3.h>

namespace tandro {

LogFolder::LogFolder(const QString &filePath)
{
    const QByteArray native = QFile::encodeName(filePath);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        logLine(lcPlatformSqlite(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                QStringLiteral("The store's log is folded back on the saving thread: ") +
                    QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return;
    }
    // Closing this connection never folds: that is the store connection's
    // part at quit.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A first read opens the log and its index beside the file now, not by
    // name at the first fold.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
        logLine(lcPlatformSqlite(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                QStringLiteral("The store's log is folded back on the saving thread: ") +
                    QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return;
    }
    m_db = db;
    m_thread = std::thread([this] { run(); });
}

LogFolder::~LogFolder()
{
    if (!m_db)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    sqlite3_close(m_db);
}

void LogFolder::watch(sqlite3 *connection)
{
    if (m_db)
        sqlite3_wal_hook(connection, &LogFolder::onCommit, this);
}

int LogFolder::onCommit(void *self, sqlite3 *, const char *, int pages)
{
    if (pages >= foldPages)
        static_cast<LogFolder *>(self)->requestFold();
    return SQLITE_OK;
}

void LogFolder::hold()
{
    std::lock_guard lock(m_mutex);
    ++m_holds;
}

void LogFolder::release()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_holds > 0)
            --m_holds;
    }
    requestFold();
}

bool LogFolder::isHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_holds > 0;
}

void LogFolder::requestFold()
{
    if (!m_db)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_holds > 0)
            return;
        m_requested = true;
    }
    m_wake.notify_all();
}

bool LogFolder::waitUntilIdle(int limitMs)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [this] { return !m_folding && (!m_requested || m_holds > 0 || m_pauses > 0); });
}

LogFolder::Pause::Pause(LogFolder *folder) : m_folder(folder)
{
    if (!m_folder)
        return;
    std::unique_lock lock(m_folder->m_mutex);
    ++m_folder->m_pauses;
    m_folder->m_wake.wait(lock, [this] { return !m_folder->m_folding; });
}

LogFolder::Pause::~Pause()
{
    if (!m_folder)
        return;
    {
        std::lock_guard lock(m_folder->m_mutex);
        --m_folder->m_pauses;
    }
    m_folder->m_wake.notify_all();
}

void LogFolder::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || (m_requested && m_holds == 0 && m_pauses == 0); });
        if (m_stopping)
            return;
        m_requested = false;
        m_folding = true;
        lock.unlock();
        int logFrames = 0;
        int folded = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded);
        // Not folded now (a reader holds the log's end, the disk failed):
        // the next commit past the size asks again, and quit folds it all.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            logLine(lcPlatformSqlite(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                    QStringLiteral("The store's log was not folded back: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
        lock.lock();
        m_folding = false;
        m_wake.notify_all();
    }
}

} // namespace tandro
