// The index file's fixed schema, its column forms and dates, and the reads and writes of its rows.
#include "index/IndexDatabase.h"

#include "base/Dates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

// ---- columns ---------------------------------------------------------------------

namespace indexColumns {

// bindTimestamp goes through here, so the dates this file writes share one fixed-width UTC form.
// That matters beyond looks: fetchAllOrdered lets SQLite sort indexed_at as text, and text order
// is time order only while the forms agree.
QString timestampText(const QDateTime &time)
{
    return dates::formatIndexTimestamp(time);
}

namespace {

// Tries the form written by timestampText first, then the looser ones. Text that fits none of them
// gives no value instead of an error, so a caller can't tell it from a NULL column.
std::optional<QDateTime> parseStoredDateText(const QString &text)
{
    if (auto exact = dates::parseIndexTimestamp(text))
        return exact;
    // fromString must match the whole text, so a short form can't accept a longer date by dropping
    // its end. For example "2024-03-05 14:30" fails the first form, which wants seconds, and
    // matches the second as 14:30:00.
    static const char *const forms[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss.zzz",
                                        "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm", "yyyy-MM-dd"};
    for (const char *form : forms) {
        QDateTime time = QDateTime::fromString(text, QString::fromLatin1(form));
        if (time.isValid()) {
            // fromString returns local time. Setting the zone keeps the clock reading and only
            // changes what it refers to, so 14:30 becomes 14:30 UTC; a conversion with toUTC would
            // shift it by the machine's offset.
            time.setTimeZone(QTimeZone::utc());
            return time;
        }
    }
    return std::nullopt;
}

} // namespace

// SQLite types each value rather than the column, so one column can hold text in one row and a
// number in another. The branch is therefore chosen from the value that was read.
std::optional<QDateTime> readTimestamp(SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    if (value.isInteger() || value.isFloat()) {
        const double seconds = value.getDouble();
        // Seconds may carry a fraction, and what lies below a millisecond is cut off: 1700000000.5
        // becomes 1700000000500 ms.
        return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
    }
    return parseStoredDateText(QString::fromUtf8(value.getText()));
}

void bindText(SQLite::Statement &statement, int index, const QString &text)
{
    // This overload of bind has SQLite copy the text, so the temporary string may end with this
    // statement although the SQL runs later.
    statement.bind(index, text.toStdString());
}

// Keeps an absent text apart from an empty one: bind with an index alone stores NULL, while an
// empty string is stored as text of length zero.
void bindOptionalText(SQLite::Statement &statement, int index, const std::optional<QString> &text)
{
    if (text)
        bindText(statement, index, *text);
    else
        statement.bind(index);
}

} // namespace indexColumns

namespace {

using indexColumns::bindOptionalText;
using indexColumns::bindText;

QString textColumn(SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    // The byte count is passed so that a file's content holding a zero character is read to its
    // end and not cut there.
    return QString::fromUtf8(value.getText(), value.getBytes());
}

// The NULL test has to come first, because textColumn turns NULL into an empty string and the
// difference would be lost.
std::optional<QString> optionalTextColumn(SQLite::Statement &row, const char *column)
{
    if (row.getColumn(column).isNull())
        return std::nullopt;
    return textColumn(row, column);
}

// A NULL or unreadable date becomes an invalid QDateTime, so one bad date does not stop a row from
// being read. Callers that compute with the date should check isValid().
QDateTime requiredTimestamp(SQLite::Statement &row, const char *column)
{
    return indexColumns::readTimestamp(row, column).value_or(QDateTime());
}

void bindTimestamp(SQLite::Statement &statement, int index, const QDateTime &time)
{
    bindText(statement, index, indexColumns::timestampText(time));
}

// Binding NULL to the INTEGER PRIMARY KEY lets SQLite assign the id, which is how a record without
// one is inserted; a present id is stored as given.
void bindOptionalId(SQLite::Statement &statement, int index, const std::optional<qint64> &id)
{
    if (id)
        statement.bind(index, static_cast<int64_t>(*id));
    else
        statement.bind(index);
}

// Binds the file columns from index 1 in schema order, after the id.
void bindFileColumns(SQLite::Statement &statement, const IndexedFileRecord &record, int first)
{
    // insert passes 2, because the id takes parameter 1; update passes 1, so the eight columns
    // fill 1 to 8 and the id follows as 9. A column added here moves that last index too.
    bindText(statement, first, record.filePath);
    bindText(statement, first + 1, record.fileName);
    bindText(statement, first + 2, record.content);
    statement.bind(first + 3, record.embeddingData.constData(), int(record.embeddingData.size()));
    statement.bind(first + 4, static_cast<int64_t>(record.fileSize));
    bindOptionalText(statement, first + 5, record.language);
    bindTimestamp(statement, first + 6, record.lastModifiedAt);
    bindTimestamp(statement, first + 7, record.indexedAt);
}

// Fills five parameters from `first`: 2 to 6 in insert, after the id, and 1 to 5 in update, before
// it. A project that was never indexed gets NULL as its last_indexed_at.
void bindMetadataColumns(SQLite::Statement &statement, const ProjectMetadata &metadata, int first)
{
    bindText(statement, first, metadata.projectPath);
    bindText(statement, first + 1, metadata.projectName);
    if (metadata.lastIndexedAt)
        bindTimestamp(statement, first + 2, *metadata.lastIndexedAt);
    else
        statement.bind(first + 2);
    statement.bind(first + 3, static_cast<int64_t>(metadata.totalFiles));
    bindTimestamp(statement, first + 4, metadata.createdAt);
}

} // namespace

// ---- IndexedFileRecord -------------------------------------------------------------

QList<float> IndexedFileRecord::embeddingVector() const
{
    // Integer division drops an incomplete float at the end: 10 bytes give 2 floats, and the copy
    // below moves 8 bytes. The bytes are copied rather than read through a float pointer, since a
    // byte array does not promise a float's alignment.
    QList<float> vector(embeddingData.size() / qsizetype(sizeof(float)));
    // An empty vector may have a null data pointer, which memcpy must not be given even for a size
    // of zero.
    if (!vector.isEmpty())
        std::memcpy(vector.data(), embeddingData.constData(), size_t(vector.size()) * sizeof(float));
    return vector;
}

QByteArray IndexedFileRecord::encodeVector(const QList<float> &vector)
{
    // Copies the floats' bytes as they lie in memory, so 3 floats give 12 bytes and
    // embeddingVector reads back the same values.
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), vector.size() * qsizetype(sizeof(float)));
}

std::optional<QString> IndexedFileRecord::detectLanguage(const QString &path)
{
    // The search for the dot is limited to the file's name; otherwise "/a.b/Makefile" would get an
    // extension from its folder. Without a slash lastIndexOf gives -1, and the whole path is the
    // name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    // Lower case makes "Main.SWIFT" count as Swift. Only the part after the last dot is used, so
    // "a.swift.txt" has the extension "txt" and no language.
    const QString extension = name.mid(dot + 1).toLower();
    if (extension == u"swift")
        return QStringLiteral("swift");
    if (extension == u"m")
        return QStringLiteral("objective-c");
    // The test covers the whole path and is case-sensitive: "/p/View.mm/A.h" gives "objective-c++"
    // and "/p/A.h" gives "objective-c".
    if (extension == u"h")
        return path.contains(QLatin1String(".mm")) ? QStringLiteral("objective-c++") : QStringLiteral("objective-c");
    if (extension == u"mm")
        return QStringLiteral("objective-c++");
    if (extension == u"cpp" || extension == u"cc" || extension == u"cxx")
        return QStringLiteral("c++");
    if (extension == u"c")
        return QStringLiteral("c");
    return std::nullopt;
}

// fromRow looks columns up by name, so a name missing from this list makes it throw, while a
// change of order does not affect it.
const char *IndexedFileRecord::columns()
{
    return "id, file_path, file_name, content, embedding, file_size, language, last_modified_at, indexed_at";
}

// A second row with the same file_path breaks the UNIQUE constraint and throws. The method is
// const, so an id chosen by SQLite is not written back to the record, and update on the same
// object would still find none.
void IndexedFileRecord::insert(SQLite::Database &db) const
{
    SQLite::Statement statement(db, "INSERT INTO indexed_files (id, file_path, file_name, content, embedding, "
                                    "file_size, language, last_modified_at, indexed_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bindOptionalId(statement, 1, id);
    bindFileColumns(statement, *this, 2);
    statement.exec();
}

void IndexedFileRecord::update(SQLite::Database &db) const
{
    if (!id)
        throw IndexDatabaseError::recordNotFound(tableName());
    SQLite::Statement statement(db, "UPDATE indexed_files SET file_path = ?, file_name = ?, content = ?, "
                                    "embedding = ?, file_size = ?, language = ?, last_modified_at = ?, "
                                    "indexed_at = ? WHERE id = ?");
    bindFileColumns(statement, *this, 1);
    statement.bind(9, static_cast<int64_t>(*id));
    // exec returns the number of rows matched by the WHERE clause, counting a row whose values
    // stay the same. Zero therefore means that no row has this id, for instance because it was
    // deleted meanwhile.
    if (statement.exec() == 0)
        throw IndexDatabaseError::recordNotFound(tableName());
}

// The statement must already stand on a row and must have selected each name used here, since
// SQLiteCpp throws for an unknown column name.
IndexedFileRecord IndexedFileRecord::fromRow(SQLite::Statement &row)
{
    IndexedFileRecord record;
    record.id = row.getColumn("id").getInt64();
    record.filePath = textColumn(row, "file_path");
    record.fileName = textColumn(row, "file_name");
    record.content = textColumn(row, "content");
    const SQLite::Column blob = row.getColumn("embedding");
    // The blob's memory belongs to the statement and is valid only until its next step or reset,
    // so the bytes are copied into the record.
    record.embeddingData = QByteArray(static_cast<const char *>(blob.getBlob()), blob.getBytes());
    record.fileSize = row.getColumn("file_size").getInt64();
    record.language = optionalTextColumn(row, "language");
    record.lastModifiedAt = requiredTimestamp(row, "last_modified_at");
    record.indexedAt = requiredTimestamp(row, "indexed_at");
    return record;
}

// The path is compared exactly, including case. file_path is UNIQUE, so one step is enough to find
// the row or to know there is none.
std::optional<IndexedFileRecord> IndexedFileRecord::fetchByPath(SQLite::Database &db, const QString &path)
{
    SQLite::Statement query(db, std::string("SELECT ") + columns() + " FROM indexed_files WHERE file_path = ?");
    bindText(query, 1, path);
    if (!query.executeStep())
        return std::nullopt;
    return fromRow(query);
}

// Holds whole rows, content and vectors included, in memory at once, so its cost grows with the
// project's text. fetchListingPage reads bounded pages without those two columns.
QList<IndexedFileRecord> IndexedFileRecord::fetchAllOrdered(SQLite::Database &db)
{
    SQLite::Statement query(db, std::string("SELECT ") + columns() + " FROM indexed_files ORDER BY indexed_at DESC");
    QList<IndexedFileRecord> records;
    while (query.executeStep())
        records.append(fromRow(query));
    return records;
}

// The caller passes the last id of one page to get the next. With ids 1, 2, 5, 9 and a limit of 2,
// `afterId` 0 gives 1 and 2, 2 gives 5 and 9, and 9 gives an empty list, the end. Rows deleted
// between two reads don't shift the later pages, as they would with an OFFSET.
QList<IndexedFileRecord> IndexedFileRecord::fetchListingPage(SQLite::Database &db, qint64 afterId, int limit)
{
    SQLite::Statement query(db, "SELECT id, file_path, file_name, file_size, language, last_modified_at, indexed_at "
                                "FROM indexed_files WHERE id > ? ORDER BY id LIMIT ?");
    query.bind(1, static_cast<int64_t>(afterId));
    query.bind(2, limit);
    QList<IndexedFileRecord> records;
    while (query.executeStep()) {
        // Filled by hand because fromRow would ask for the content and embedding columns, which
        // this statement leaves out.
        IndexedFileRecord record;
        record.id = query.getColumn("id").getInt64();
        record.filePath = textColumn(query, "file_path");
        record.fileName = textColumn(query, "file_name");
        record.fileSize = query.getColumn("file_size").getInt64();
        record.language = optionalTextColumn(query, "language");
        record.lastModifiedAt = requiredTimestamp(query, "last_modified_at");
        record.indexedAt = requiredTimestamp(query, "indexed_at");
        records.append(std::move(record));
    }
    return records;
}

// Returns the number of rows removed: 0 when the path is not indexed, which is not an error, and
// otherwise 1, since paths are unique.
int IndexedFileRecord::deleteByPath(SQLite::Database &db, const QString &path)
{
    SQLite::Statement statement(db, "DELETE FROM indexed_files WHERE file_path = ?");
    bindText(statement, 1, path);
    return statement.exec();
}

std::vector<long long> IndexedFileRecord::idsByPath(SQLite::Database &db, const QString &path)
{
    SQLite::Statement statement(db, "SELECT id FROM indexed_files WHERE file_path = ?");
    bindText(statement, 1, path);
    std::vector<long long> ids;
    while (statement.executeStep())
        ids.push_back(statement.getColumn(0).getInt64());
    return ids;
}

// ---- ProjectMetadata ---------------------------------------------------------------

void ProjectMetadata::insert(SQLite::Database &db) const
{
    // project_path is UNIQUE, so inserting the same project twice throws; changing its row goes
    // through update, which needs the id.
    SQLite::Statement statement(db, "INSERT INTO project_metadata (id, project_path, project_name, "
                                    "last_indexed_at, total_files, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    bindOptionalId(statement, 1, id);
    bindMetadataColumns(statement, *this, 2);
    statement.exec();
}

void ProjectMetadata::update(SQLite::Database &db) const
{
    if (!id)
        throw IndexDatabaseError::recordNotFound(tableName());
    SQLite::Statement statement(db, "UPDATE project_metadata SET project_path = ?, project_name = ?, "
                                    "last_indexed_at = ?, total_files = ?, created_at = ? WHERE id = ?");
    bindMetadataColumns(statement, *this, 1);
    statement.bind(6, static_cast<int64_t>(*id));
    // As with indexed files, no matched row is reported as an error rather than ignored.
    if (statement.exec() == 0)
        throw IndexDatabaseError::recordNotFound(tableName());
}

// Shared by both fetches below, whose column lists must keep the names read here. Only
// last_indexed_at stays optional; an unreadable created_at becomes an invalid date.
ProjectMetadata ProjectMetadata::fromRow(SQLite::Statement &row)
{
    ProjectMetadata metadata;
    metadata.id = row.getColumn("id").getInt64();
    metadata.projectPath = textColumn(row, "project_path");
    metadata.projectName = textColumn(row, "project_name");
    metadata.lastIndexedAt = indexColumns::readTimestamp(row, "last_indexed_at");
    metadata.totalFiles = row.getColumn("total_files").getInt64();
    metadata.createdAt = requiredTimestamp(row, "created_at");
    return metadata;
}

std::optional<ProjectMetadata> ProjectMetadata::fetchByProjectPath(SQLite::Database &db, const QString &path)
{
    SQLite::Statement query(db, "SELECT id, project_path, project_name, last_indexed_at, total_files, created_at "
                                "FROM project_metadata WHERE project_path = ?");
    bindText(query, 1, path);
    if (!query.executeStep())
        return std::nullopt;
    return fromRow(query);
}

std::optional<ProjectMetadata> ProjectMetadata::fetchFirst(SQLite::Database &db)
{
    // There is no ORDER BY, so with several rows SQLite decides which one comes first.
    SQLite::Statement query(db, "SELECT id, project_path, project_name, last_indexed_at, total_files, created_at "
                                "FROM project_metadata LIMIT 1");
    if (!query.executeStep())
        return std::nullopt;
    return fromRow(query);
}

// ---- IndexDatabase -----------------------------------------------------------------

namespace {

// The schema. Other readers run their own SQL on these tables, so names,
// declared types, constraints and the order of creation stay as they are.
void createInitialSchema(SQLite::Database &db)
{
    // Runs inside the migration's write transaction. SQLite rolls back table creation as well, so
    // a failure halfway leaves neither table behind.
    db.exec("CREATE TABLE project_metadata ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "project_path TEXT NOT NULL UNIQUE, "
            "project_name TEXT NOT NULL, "
            "last_indexed_at DATETIME, "
            "total_files INTEGER NOT NULL DEFAULT 0, "
            "created_at DATETIME NOT NULL)");
    // AUTOINCREMENT keeps SQLite from assigning a deleted row's id again, so an id held elsewhere
    // does not come to mean another file. Only `language` may be NULL, which matches the one
    // optional column that bindFileColumns binds.
    db.exec("CREATE TABLE indexed_files ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "file_path TEXT NOT NULL UNIQUE, "
            "file_name TEXT NOT NULL, "
            "content TEXT NOT NULL, "
            "embedding BLOB NOT NULL, "
            "file_size INTEGER NOT NULL, "
            "language TEXT, "
            "last_modified_at DATETIME NOT NULL, "
            "indexed_at DATETIME NOT NULL)");
    db.exec("CREATE INDEX idx_file_path ON indexed_files(file_path)");
    db.exec("CREATE INDEX idx_language ON indexed_files(language)");
    // Lets fetchAllOrdered's newest-first order be read from the index instead of being sorted.
    db.exec("CREATE INDEX idx_indexed_at ON indexed_files(indexed_at)");
}

// A file written by a build that recorded its migrations elsewhere already
// holds both tables.
bool holdsInitialSchema(SQLite::Database &db)
{
    // When both exist, migrate records the migration without running it. With just one of them the
    // answer is no, and createInitialSchema then fails on the table that is there.
    return db.tableExists("project_metadata") && db.tableExists("indexed_files");
}

// Makes the folder and its missing parents, each new one private to the user.
void makePrivateFolder(const QString &folder)
{
    // A folder that exists ends the recursion and keeps its mode. For "/a/b/c" with only "/a"
    // present, the calls go up to "/a", then create "/a/b" and after it "/a/b/c".
    if (QFileInfo(folder).isDir())
        return;
    const QString parent = QFileInfo(folder).absolutePath();
    // The root is its own parent, so this comparison keeps the recursion from running forever.
    if (parent != folder)
        makePrivateFolder(parent);
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw IndexDatabaseError::fileSystem(QStringLiteral("Could not create the folder “%1”: %2")
                                                 .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
}

// The file is created readable by its owner only (SQLite gives its journal the
// same mode), and one found with wider access is narrowed.
void makePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_TRUNC an existing database keeps its content, and a new one starts as an empty
    // file, which SQLite takes as an empty database. The mode given here applies only to a file
    // being created, hence the fchmod below for one that was already there.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw IndexDatabaseError::fileSystem(QStringLiteral("Could not open the file “%1”: %2")
                                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

IndexDatabase::IndexDatabase(const QString &path)
{
    // The order matters: the file needs its folder, and it must exist with its narrow mode before
    // SQLite opens it, since SQLite would otherwise create it with its own default mode.
    makePrivateFolder(QFileInfo(path).absolutePath());
    makePrivateFile(path);
    auto queue = std::make_unique<IndexDatabaseQueue>(path);
    // The recorded name decides whether the migration runs, so editing createInitialSchema has no
    // effect on files that already record it. A later schema change needs an entry of its own with
    // a new name.
    queue->migrate({DatabaseMigration{initialMigrationName(), &createInitialSchema, &holdsInitialSchema}});
    m_queue = std::move(queue);
}

QCoro::Task<qint64> IndexDatabase::getFileCount()
{
    // The work captures nothing, so it does not depend on this object's members. COUNT(*) yields
    // one row even for an empty table, which is why the result of the step is not checked.
    return m_queue->asyncRead([](SQLite::Database &db) -> qint64 {
        SQLite::Statement query(db, "SELECT COUNT(*) FROM indexed_files");
        query.executeStep();
        return query.getColumn(0).getInt64();
    });
}

} // namespace tandro
