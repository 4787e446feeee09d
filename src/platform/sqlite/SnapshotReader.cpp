// Opening a store file read-only and stepping through one snapshot's rows a page at a time.
#include "platform/sqlite/SnapshotReader.h"

#include <sqlite3.h>

namespace tandro {

SnapshotReader::SnapshotReader(const QString &filePath, const QByteArray &sql,
                               const std::vector<persistence::SqlValue> &values, std::chrono::milliseconds lockWait)
    : m_values(values)
{
    const QByteArray path = filePath.toUtf8();
    try {
        int rc = sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
        sqlite3_busy_timeout(m_db, int(lockWait.count()));
        rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
        for (size_t i = 0; i < m_values.size(); ++i)
            persistence::bind(m_statement, int(i) + 1, m_values[i]);
    } catch (...) {
        // No destructor runs for a constructor that throws.
        sqlite3_finalize(m_statement);
        sqlite3_close_v2(m_db);
        throw;
    }
}

SnapshotReader::~SnapshotReader()
{
    sqlite3_finalize(m_statement);
    sqlite3_close_v2(m_db);
}

bool SnapshotReader::step(int limit, const std::function<void(const persistence::Row &)> &onRow)
{
    for (int n = 0; n < limit && !m_done; ++n) {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_DONE) {
            m_done = true;
            break;
        }
        if (rc != SQLITE_ROW)
            fail(rc);
        onRow(persistence::Row(m_statement));
    }
    return !m_done;
}

void SnapshotReader::fail(int rc)
{
    // An open that failed still has a handle, which holds the reason.
    const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
    throw StoreError(QStringLiteral("The store cannot be read: ") + reason, extended != 0 ? extended : rc);
}

} // namespace tandro
