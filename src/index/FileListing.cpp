// Building the private listing file from the walk and the index, and reading it back a page at a time.
#include "index/FileListing.h"

#include "index/IndexDatabase.h"
#include "index/IndexDatabaseQueue.h"

#include <QFileInfo>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace tandro {

// Named, so the unity build's other files of the module keep their own helpers.
namespace listing_file {
namespace {

using indexColumns::bindOptionalText;
using indexColumns::bindText;

using Kind = FileIndexingStatus::Status::Kind;

// The rows' status column.
constexpr int statusFailed = 0;
constexpr int statusNotIndexed = 1;
constexpr int statusIndexed = 2;

int statusCode(Kind kind)
{
    switch (kind) {
    case Kind::failed: return statusFailed;
    case Kind::indexed: return statusIndexed;
    case Kind::notIndexed:
    case Kind::indexing: break;
    }
    return statusNotIndexed;
}

void bindTime(SQLite::Statement &statement, int index, const std::optional<QDateTime> &time)
{
    if (time && time->isValid())
        statement.bind(index, static_cast<int64_t>(time->toMSecsSinceEpoch()));
    else
        statement.bind(index);
}

QString text(const SQLite::Column &column) { return QString::fromUtf8(column.getText()); }

std::optional<QString> optionalText(const SQLite::Column &column)
{
    if (column.isNull())
        return std::nullopt;
    return text(column);
}

std::optional<QDateTime> optionalTime(const SQLite::Column &column)
{
    if (column.isNull())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(column.getInt64(), QTimeZone::utc());
}

QString valueText(sqlite3_value *value)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return bytes ? QString::fromUtf8(bytes, sqlite3_value_bytes(value)) : QString();
}

// listing_contains(name, path, search): whether the name or the path holds
// the search, ignoring case as QString does (beyond ASCII too, unlike LIKE).
void listingContains(sqlite3_context *context, int, sqlite3_value **values)
{
    auto *search = static_cast<QString *>(sqlite3_get_auxdata(context, 2));
    if (!search) {
        search = new QString(valueText(values[2]));
        sqlite3_set_auxdata(context, 2, search, [](void *kept) { delete static_cast<QString *>(kept); });
        // SQLite may have freed it at once; then it is read again next time.
        search = static_cast<QString *>(sqlite3_get_auxdata(context, 2));
    }
    const QString needle = search ? *search : valueText(values[2]);
    const bool found = valueText(values[0]).contains(needle, Qt::CaseInsensitive) ||
                       valueText(values[1]).contains(needle, Qt::CaseInsensitive);
    sqlite3_result_int(context, found ? 1 : 0);
}

void createTables(SQLite::Database &db)
{
    // A private file: a larger cache keeps the path index's pages in memory
    // while the walk fills it, and stays well within the page's budget.
    db.exec("PRAGMA cache_size = -16384");
    db.createFunction("listing_contains", 3, true, nullptr, &listingContains);
    db.exec("CREATE TABLE staged (record_id INTEGER NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL, "
            "size INTEGER NOT NULL, language TEXT, modified INTEGER, indexed_at INTEGER)");
    db.exec("CREATE TABLE files (seq INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
            "size INTEGER NOT NULL, language TEXT, status INTEGER NOT NULL, modified INTEGER, indexed_at INTEGER, "
            "error TEXT)");
}

// The index's rows, a page of its queue at a time, then in the order the
// page lists them: most recently indexed first, equal times by id, highest first.
void copyIndexRows(SQLite::Database &db, IndexDatabase &index, const std::stop_token &stop)
{
    SQLite::Statement insert(db, "INSERT INTO staged (record_id, path, name, size, language, modified, indexed_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)");
    qint64 afterId = 0;
    while (true) {
        if (stop.stop_requested())
            throw CancelledError();
        const QList<IndexedFileRecord> page = index.dbQueue().read([afterId](SQLite::Database &indexDb) {
            return IndexedFileRecord::fetchListingPage(indexDb, afterId, FileListing::indexPageRows);
        });
        for (const IndexedFileRecord &record : page) {
            insert.bind(1, static_cast<int64_t>(*record.id));
            bindText(insert, 2, record.filePath);
            bindText(insert, 3, record.fileName);
            insert.bind(4, static_cast<int64_t>(record.fileSize));
            bindOptionalText(insert, 5, record.language);
            bindTime(insert, 6, record.lastModifiedAt);
            bindTime(insert, 7, record.indexedAt);
            insert.exec();
            insert.reset();
        }
        if (page.size() < FileListing::indexPageRows)
            break;
        afterId = *page.constLast().id;
    }
    db.exec("INSERT OR IGNORE INTO files (path, name, size, language, status, modified, indexed_at) "
            "SELECT path, name, size, language, " +
            std::to_string(statusIndexed) +
            ", modified, indexed_at FROM staged ORDER BY indexed_at DESC, record_id DESC");
    db.exec("DROP TABLE staged");
}

// The walked files without a row, whose size and date can be read.
void addWalkedFiles(SQLite::Database &db, const FileListing::Walk &walk, const std::stop_token &stop)
{
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO files (path, name, size, language, status, modified) "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
    walk([&](const QString &path) {
        if (stop.stop_requested())
            return false;
        const QFileInfo info(path);
        if (!info.exists())
            return true;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            return true;
        bindText(insert, 1, path);
        bindText(insert, 2, info.fileName());
        insert.bind(3, static_cast<int64_t>(info.size()));
        bindOptionalText(insert, 4, IndexedFileRecord::detectLanguage(path));
        insert.bind(5, statusNotIndexed);
        bindTime(insert, 6, modified.toUTC());
        insert.exec();
        insert.reset();
        return true;
    });
    if (stop.stop_requested())
        throw CancelledError();
}

// A listed file named in the errors is failed, with the first such error's message.
void markFailures(SQLite::Database &db, const QList<IndexingError> &errors)
{
    SQLite::Statement mark(db, "UPDATE files SET status = ?, error = ? WHERE path = ? AND status <> ?");
    for (const IndexingError &error : errors) {
        mark.bind(1, statusFailed);
        bindText(mark, 2, error.errorMessage);
        bindText(mark, 3, error.filePath);
        mark.bind(4, statusFailed);
        mark.exec();
        mark.reset();
    }
}

FileListing::Summary summarize(SQLite::Database &db)
{
    FileListing::Summary summary;
    SQLite::Statement statuses(db, "SELECT status, COUNT(*) FROM files GROUP BY status");
    while (statuses.executeStep()) {
        const qint64 count = statuses.getColumn(1).getInt64();
        summary.total += count;
        switch (statuses.getColumn(0).getInt()) {
        case statusFailed: summary.failed = count; break;
        case statusIndexed: summary.indexed = count; break;
        default: summary.notIndexed += count; break;
        }
    }
    SQLite::Statement languages(db, "SELECT language, COUNT(*) FROM files WHERE language IS NOT NULL "
                                    "GROUP BY language");
    while (languages.executeStep())
        summary.languages.append({text(languages.getColumn(0)), languages.getColumn(1).getInt64()});
    return summary;
}

// The query's filters as a WHERE clause, and binding its values.
struct Filters {
    std::string clause;
    const FileListing::Query &query;

    explicit Filters(const FileListing::Query &q) : query(q)
    {
        std::string conditions;
        const auto add = [&conditions](const std::string &condition) {
            conditions += conditions.empty() ? " WHERE " : " AND ";
            conditions += condition;
        };
        if (query.status)
            add("status = ?");
        if (query.languages) {
            std::string marks;
            for (qsizetype i = 0; i < query.languages->size(); ++i)
                marks += i == 0 ? "?" : ", ?";
            add(query.languages->isEmpty() ? "0" : "language IN (" + marks + ")");
        }
        if (!query.search.isEmpty())
            add("listing_contains(name, path, ?)");
        clause = conditions;
    }

    // Binds the filters' values from 1; the next free index.
    int bind(SQLite::Statement &statement) const
    {
        int index = 1;
        if (query.status)
            statement.bind(index++, statusCode(*query.status));
        if (query.languages)
            for (const QString &language : *query.languages)
                bindText(statement, index++, language);
        if (!query.search.isEmpty())
            bindText(statement, index++, query.search);
        return index;
    }
};

FileIndexingStatus rowFrom(SQLite::Statement &row)
{
    FileIndexingStatus file;
    file.id = file.filePath = text(row.getColumn(0));
    file.fileName = text(row.getColumn(1));
    file.fileSize = row.getColumn(2).getInt64();
    file.language = optionalText(row.getColumn(3));
    switch (row.getColumn(4).getInt()) {
    case statusFailed:
        file.errorMessage = optionalText(row.getColumn(7));
        file.status = FileIndexingStatus::Status::failed(file.errorMessage.value_or(QString()));
        break;
    case statusIndexed: file.status = FileIndexingStatus::Status::indexed(); break;
    default: file.status = FileIndexingStatus::Status::notIndexed(); break;
    }
    file.lastModified = optionalTime(row.getColumn(5));
    file.indexedAt = optionalTime(row.getColumn(6));
    return file;
}

FileListing::Page readPage(SQLite::Database &db, const FileListing::Query &query)
{
    const Filters filters(query);
    FileListing::Page page;
    SQLite::Statement count(db, "SELECT COUNT(*) FROM files" + filters.clause);
    filters.bind(count);
    if (count.executeStep())
        page.count = count.getColumn(0).getInt64();
    const int perPage = std::max(1, query.perPage);
    const qint64 pages = std::max<qint64>(1, (page.count + perPage - 1) / perPage);
    page.page = int(std::clamp<qint64>(query.page, 1, pages));
    SQLite::Statement rows(db, "SELECT path, name, size, language, status, modified, indexed_at, error FROM files" +
                                   filters.clause + " ORDER BY seq LIMIT ? OFFSET ?");
    const int next = filters.bind(rows);
    rows.bind(next, perPage);
    rows.bind(next + 1, static_cast<int64_t>(page.page - 1) * perPage);
    while (rows.executeStep())
        page.rows.append(rowFrom(rows));
    return page;
}

} // namespace
} // namespace listing_file

// A private file: SQLite makes it (named only by itself, readable by this
// user only) and deletes it when the connection closes.
FileListing::FileListing() : m_queue(std::make_unique<IndexDatabaseQueue>(QString())) {}

FileListing::~FileListing() = default;

QCoro::Task<std::shared_ptr<FileListing>> FileListing::build(std::shared_ptr<IndexDatabase> index, Walk walk,
                                                             QList<IndexingError> errors, std::stop_token stop)
{
    std::shared_ptr<FileListing> listing(new FileListing);
    // The work holds the index, never the listing: the listing closes on the
    // thread that lets it go, not on its own worker.
    auto building = listing->m_queue->asyncWrite(
        [index = std::move(index), walk = std::move(walk), errors = std::move(errors), stop](SQLite::Database &db) {
            listing_file::createTables(db);
            listing_file::copyIndexRows(db, *index, stop);
            listing_file::addWalkedFiles(db, walk, stop);
            listing_file::markFailures(db, errors);
            db.exec("CREATE INDEX files_by_status ON files (status)");
            db.exec("CREATE INDEX files_by_language ON files (language)");
            return listing_file::summarize(db);
        });
    listing->m_summary = co_await std::move(building);
    co_return listing;
}

QCoro::Task<FileListing::Page> FileListing::page(std::shared_ptr<FileListing> listing, Query query)
{
    // The task holds the listing while the read runs, so the read may use its counter.
    std::atomic<quint64> *latest = &listing->m_latestRead;
    const quint64 read = ++*latest;
    auto reading = listing->m_queue->asyncRead([query = std::move(query), latest, read](SQLite::Database &db) {
        if (latest->load() != read)
            throw CancelledError();
        return listing_file::readPage(db, query);
    });
    co_return co_await std::move(reading);
}

} // namespace tandro
