// Opening a store file privately, its collations and schema upgrades, and rescuing a damaged file's rows.
#include "platform/sqlite/ModelContainer.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

[[noreturn]] void rethrowStoreError(const SQLite::Exception &e)
{
    throw StoreError(QString::fromUtf8(e.what()), e.getExtendedErrorCode());
}

// Creates the file with mode 0600 unless it exists. SQLite would create it
// with the process's default mode.
void createPrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == EEXIST)
        return;
    throw StoreError(QStringLiteral("The store file could not be created: %1 (%2)")
                         .arg(path, QString::fromLocal8Bit(strerror(errno))));
}

// Text as people sort it: case-insensitive, runs of digits by their value.
int localizedStandardCompare(void *state, int lengthA, const void *a, int lengthB, const void *b)
{
    auto *collator = static_cast<QCollator *>(state);
    const QString textA = QString::fromUtf8(static_cast<const char *>(a), lengthA);
    const QString textB = QString::fromUtf8(static_cast<const char *>(b), lengthB);
    return collator->compare(textA, textB);
}

void destroyCollator(void *state)
{
    delete static_cast<QCollator *>(state);
}

void registerCollations(sqlite3 *db)
{
    // The "C" locale has no collation rules (no number order): fall back to
    // the common English rules there.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    auto *collator = new QCollator(locale);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    collator->setNumericMode(true);
    const int rc = sqlite3_create_collation_v2(db, persistence::localizedStandardCollation, SQLITE_UTF8, collator,
                                               &localizedStandardCompare, &destroyCollator);
    if (rc != SQLITE_OK) {
        delete collator;
        throw StoreError(QString::fromUtf8(sqlite3_errmsg(db)), rc);
    }
}

} // namespace

namespace {

// A connection to the store file, read-write when the file and its folder
// allow it; SQLite falls back to read-only without failing when they do not.
std::unique_ptr<SQLite::Database> openConnection(const QString &filePath)
{
    auto database = std::make_unique<SQLite::Database>(QFile::encodeName(filePath).toStdString(),
                                                       SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX);
    database->setBusyTimeout(5000);
    database->exec("PRAGMA foreign_keys = ON");
    registerCollations(database->getHandle());
    return database;
}

bool connectionIsReadOnly(SQLite::Database &database)
{
    return sqlite3_db_readonly(database.getHandle(), "main") == 1;
}

// Why the file cannot be written: the system's own words for the file, or
// else for its folder.
QString writeProblem(const QString &filePath)
{
    for (const QString &path : {filePath, QFileInfo(filePath).absolutePath()})
        if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) != 0)
            return QString::fromLocal8Bit(strerror(errno));
    return QStringLiteral("opened read-only");
}

// SQLite makes the write-ahead log and its index ("-wal", "-shm") with the
// store file's mode of the moment: made while the file could only be read,
// they stay read-only once it can be written again, and every connection
// would then refuse to write. They get the store file's mode, as SQLite
// would give them now; files of another owner are left alone.
void matchLogModes(const QString &filePath)
{
    struct stat store {};
    if (::stat(QFile::encodeName(filePath).constData(), &store) != 0)
        return;
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const int fd = ::open(QFile::encodeName(filePath + suffix).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat log {};
        if (::fstat(fd, &log) == 0 && S_ISREG(log.st_mode) && log.st_uid == ::geteuid() &&
            log.st_uid == store.st_uid && (log.st_mode & 0777) != (store.st_mode & 0777))
            ::fchmod(fd, store.st_mode & 0777);
        ::close(fd);
    }
}

} // namespace

ModelContainer::ModelContainer(const QString &filePath, const StoreSchema &schema) : m_filePath(filePath)
{
    Q_ASSERT(schema.version > 0);
    if (QFileInfo(filePath).isDir())
        throw StoreError(QStringLiteral("The store file is a folder: %1").arg(filePath));
    createPrivateFile(filePath);
    try {
        m_database = openConnection(filePath);
        // Until the file has passed its check, closing it must not fold its
        // write-ahead log into it.
        sqlite3_db_config(m_database->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        checkIntact();
        sqlite3_db_config(m_database->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        applySchema(schema);
        m_database->exec("PRAGMA journal_mode = WAL");
        m_database->exec("PRAGMA synchronous = NORMAL");
        m_readOnly = connectionIsReadOnly(*m_database);
    } catch (const SQLite::Exception &e) {
        rethrowStoreError(e);
    }
    struct stat status {};
    if (::stat(QFile::encodeName(filePath).constData(), &status) == 0) {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
    m_mainContext = std::make_unique<ModelContext>(m_database->getHandle());
    // The log is folded back beside the saves, not in them. A store opened
    // read-only has no log of its own to fold; once it is opened again for
    // writing, SQLite folds it in the saves.
    if (!m_readOnly) {
        m_logFolder = std::make_unique<LogFolder>(filePath);
        m_logFolder->watch(m_database->getHandle());
        if (m_logFolder->isOpen())
            m_mainContext->setLogFolder(m_logFolder.get());
    }
    m_mainContext->setLockWait(saveLockWait);
    m_mainContext->setWriteCheck([this] {
        checkStillInPlace();
        reopenIfReadOnly();
    });
}

StoreError ModelContainer::readOnlyError(const QString &filePath)
{
    return StoreError(QStringLiteral("The store can only be read, not written: %1 (%2)")
                          .arg(filePath, writeProblem(filePath)),
                      SQLITE_READONLY);
}

void ModelContainer::reopenIfReadOnly()
{
    if (!m_readOnly)
        return;
    // While the file still cannot be written, the read-only connection stays.
    if (m_database && ::faccessat(AT_FDCWD, QFile::encodeName(m_filePath).constData(), W_OK, AT_EACCESS) != 0)
        throw readOnlyError(m_filePath);
    // SQLite shares one log index among the connections of a process to the
    // same file: the read-only connection closes before the next one opens,
    // or that one would go on with its read-only index. Every user of the
    // store goes on with the same context, on the new connection.
    m_mainContext->replaceConnection(nullptr);
    m_database.reset();
    matchLogModes(m_filePath);
    try {
        m_database = openConnection(m_filePath);
        m_database->exec("PRAGMA journal_mode = WAL");
        m_database->exec("PRAGMA synchronous = NORMAL");
    } catch (const SQLite::Exception &e) {
        // Tried again at the next save.
        m_database.reset();
        throw StoreError(QStringLiteral("The store could not be opened again: %1").arg(QString::fromUtf8(e.what())),
                         e.getExtendedErrorCode());
    }
    m_mainContext->replaceConnection(m_database->getHandle());
    if (connectionIsReadOnly(*m_database))
        throw readOnlyError(m_filePath);
    m_readOnly = false;
}

void ModelContainer::checkStillInPlace() const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw StoreError(QStringLiteral("The data folder is gone: %1").arg(folder));
    if (::stat(QFile::encodeName(m_filePath).constData(), &status) != 0)
        throw StoreError(QStringLiteral("The store file is gone: %1").arg(m_filePath));
    if (quint64(status.st_dev) != m_device || quint64(status.st_ino) != m_inode)
        throw StoreError(QStringLiteral("The store file was replaced by another file: %1").arg(m_filePath));
}

ModelContainer::~ModelContainer()
{
    // A fold in progress ends first; the context's prepared statements must
    // go before the connection.
    m_logFolder.reset();
    m_mainContext.reset();
    m_database.reset();
}

void ModelContainer::checkIntact()
{
    // quick_check reads every page once (no index-to-table cross-check), a
    // few milliseconds for a store of some megabytes. A file that is no
    // database fails here with SQLITE_NOTADB.
    SQLite::Statement check(*m_database, "PRAGMA quick_check(1)");
    if (!check.executeStep())
        throw StoreError(QStringLiteral("The store file is damaged: the check gave no answer"), SQLITE_CORRUPT);
    const QString verdict = QString::fromStdString(check.getColumn(0).getString());
    if (verdict != QLatin1String("ok"))
        throw StoreError(QStringLiteral("The store file is damaged: %1").arg(verdict), SQLITE_CORRUPT);
}

bool ModelContainer::isDamage(const StoreError &error)
{
    const int primary = error.code() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

// A connection to a damaged file that only reads: queries are refused any
// write, and closing it never checkpoints its write-ahead log into the file.
class DamagedFileReader {
public:
    explicit DamagedFileReader(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(m_db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    }
    ~DamagedFileReader() { sqlite3_close(m_db); }
    DamagedFileReader(const DamagedFileReader &) = delete;
    DamagedFileReader &operator=(const DamagedFileReader &) = delete;

    sqlite3 *handle() const { return m_db; }

    // The table's column names; empty when the table or its schema is unreadable.
    QByteArrayList columns(const QByteArray &table) const
    {
        QByteArrayList names;
        if (!m_db)
            return names;
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = "PRAGMA table_info(\"" + table + "\")";
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                names.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
        sqlite3_finalize(statement);
        return names;
    }

private:
    sqlite3 *m_db = nullptr;
};

QByteArray quotedColumns(const QByteArrayList &columns)
{
    QByteArrayList quoted;
    for (const QByteArray &column : columns)
        quoted.append('"' + column + '"');
    return quoted.join(", ");
}

QByteArrayList tablesOf(sqlite3 *db)
{
    QByteArrayList tables;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                           -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return tables;
}

// Whether the insert failed for what the row holds (a value of the wrong
// type or size, a broken constraint) rather than for the store it goes into.
bool isRefusedRow(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

// Reads the table from one end until the end or a damaged page, and inserts
// each row; rows already copied from the other end stop the read. Returns
// the rows inserted.
qint64 copyRowsFrom(sqlite3 *from, sqlite3_stmt *insert, const QByteArray &table, const QByteArray &columns,
                    int columnCount, bool backwards, QSet<qint64> &seen)
{
    const QByteArray sql = "SELECT rowid, " + columns + " FROM \"" + table + "\" ORDER BY rowid" +
                           (backwards ? " DESC" : "");
    sqlite3_stmt *read = nullptr;
    qint64 copied = 0;
    if (sqlite3_prepare_v2(from, sql.constData(), -1, &read, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        return 0;
    }
    while (sqlite3_step(read) == SQLITE_ROW) {
        const qint64 rowid = sqlite3_column_int64(read, 0);
        if (seen.contains(rowid))
            break;
        seen.insert(rowid);
        for (int i = 0; i < columnCount; ++i)
            sqlite3_bind_value(insert, i + 1, sqlite3_column_value(read, i + 1));
        const int rc = sqlite3_step(insert);
        if (rc == SQLITE_DONE)
            ++copied;
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        // A row refused for what it holds is left out; a store that cannot
        // take rows at all (a full disk, a read or write error) ends the copy
        // at once, instead of failing once for every row left.
        if (rc != SQLITE_DONE && !isRefusedRow(rc)) {
            sqlite3_finalize(read);
            sqlite3 *db = sqlite3_db_handle(insert);
            throw StoreError(QString::fromUtf8(sqlite3_errstr(rc)), sqlite3_extended_errcode(db));
        }
    }
    sqlite3_finalize(read);
    return copied;
}

} // namespace

qint64 ModelContainer::copyReadableRowsFrom(const QString &damagedPath)
{
    const DamagedFileReader damaged(damagedPath);
    if (!damaged.handle())
        return 0;
    sqlite3 *db = m_database->getHandle();
    // Rows come in any order (a message before its chat); what lost its
    // parent is removed before the commit, with the foreign keys checked again.
    sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
    qint64 copied = 0;
    try {
        m_database->exec("BEGIN IMMEDIATE");
        for (const QByteArray &table : tablesOf(db)) {
            // The columns both files have: a damaged file of an earlier
            // version lacks the newer ones, which take their defaults.
            const QByteArrayList theirs = damaged.columns(table);
            QByteArrayList ours;
            SQLite::Statement info(*m_database, "PRAGMA table_info(\"" + table.toStdString() + "\")");
            while (info.executeStep()) {
                const QByteArray name = QByteArray::fromStdString(info.getColumn(1).getString());
                if (theirs.contains(name))
                    ours.append(name);
            }
            if (ours.isEmpty())
                continue;
            const QByteArray columns = quotedColumns(ours);
            QByteArrayList marks;
            for (qsizetype i = 0; i < ours.size(); ++i)
                marks.append("?");
            const QByteArray sql = "INSERT OR IGNORE INTO \"" + table + "\" (" + columns + ") VALUES (" +
                                   marks.join(", ") + ")";
            sqlite3_stmt *insert = nullptr;
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr) != SQLITE_OK) {
                sqlite3_finalize(insert);
                throw StoreError(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
            }
            const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> finalized(insert, &sqlite3_finalize);
            QSet<qint64> seen;
            const int count = int(ours.size());
            copied += copyRowsFrom(damaged.handle(), insert, table, columns, count, false, seen);
            copied += copyRowsFrom(damaged.handle(), insert, table, columns, count, true, seen);
        }
        // Children whose parent row was not readable go too.
        for (;;) {
            SQLite::Statement orphans(*m_database, "PRAGMA foreign_key_check");
            QList<std::pair<std::string, qint64>> found;
            while (orphans.executeStep())
                found.append({orphans.getColumn(0).getString(), orphans.getColumn(1).getInt64()});
            if (found.isEmpty())
                break;
            for (const auto &[table, rowid] : found) {
                SQLite::Statement remove(*m_database, "DELETE FROM \"" + table + "\" WHERE rowid = ?");
                remove.bind(1, static_cast<int64_t>(rowid));
                copied -= remove.exec();
            }
        }
        m_database->exec("COMMIT");
    } catch (const SQLite::Exception &e) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        rethrowStoreError(e);
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return copied;
}

namespace {

// A schema version as the release that made it is called: 10800 is 1.8.0.
QString versionText(int version)
{
    return QStringLiteral("%1.%2.%3").arg(version / 10000).arg(version / 100 % 100).arg(version % 100);
}

} // namespace

void ModelContainer::applySchema(const StoreSchema &schema)
{
    SQLite::Database &db = *m_database;
    // A store of this version is only read here: no write lock is taken, so
    // another program holding it (a backup, a sqlite3 shell) does not hold up
    // the start. The first read also tells a file that is no SQLite database.
    if (db.execAndGet("PRAGMA user_version").getInt() == schema.version)
        return;
    db.exec("BEGIN IMMEDIATE");
    try {
        int version = db.execAndGet("PRAGMA user_version").getInt();
        if (version != 0 && version != schema.version) {
            for (const StoreSchema::Upgrade &upgrade : schema.upgrades) {
                if (upgrade.fromVersion != version)
                    continue;
                for (const QByteArray &statement : upgrade.statements)
                    db.exec(statement.constData());
                version = upgrade.toVersion;
            }
            if (version == schema.version)
                db.exec("PRAGMA user_version = " + std::to_string(schema.version));
        }
        if (version == schema.version) {
            db.exec("COMMIT");
            return;
        }
        if (version != 0) {
            if (version > schema.version)
                throw StoreError(QStringLiteral("The store was made by a newer version of Tandro, which this one "
                                                "cannot read (made by Tandro %1; this is %2)")
                                     .arg(versionText(version), versionText(schema.version)));
            throw StoreError(QStringLiteral("The store was made by Tandro %1, which this version (%2) cannot bring "
                                            "forward")
                                 .arg(versionText(version), versionText(schema.version)));
        }
        const int objects = db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt();
        if (objects != 0)
            throw StoreError(QStringLiteral("The store file holds tables of no known schema version"));
        for (const QByteArray &statement : schema.createStatements)
            db.exec(statement.constData());
        db.exec("PRAGMA user_version = " + std::to_string(schema.version));
        db.exec("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db.getHandle()))
            sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace tandro
