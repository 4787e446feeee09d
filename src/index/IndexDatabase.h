// IndexDatabase: one project's code index, a SQLite file of indexed source files and project metadata.
#pragma once

#include "model/ProjectIndexProtocols.h"
#include "index/IndexDatabaseQueue.h"
#include "index/VectorTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

// One project's code index: a SQLite file with one row per indexed source
// file (its text, embedding vector, size, language and dates) and one row
// describing the project. The file is read by later builds and by other
// readers, so its schema is fixed (see IndexDatabase.cpp).
namespace tandro {

// One indexed source file, a row of `indexed_files`.
struct IndexedFileRecord {
    std::optional<qint64> id; // absent until stored
    QString filePath;
    QString fileName;
    QString content;
    QByteArray embeddingData; // 32-bit floats, native (little-endian) order, no header
    qint64 fileSize = 0;
    std::optional<QString> language;
    QDateTime lastModifiedAt;
    QDateTime indexedAt;

    bool operator==(const IndexedFileRecord &) const = default;

    static QString tableName() { return QStringLiteral("indexed_files"); }

    // floor(bytes / 4) floats; trailing bytes are ignored.
    QList<float> embeddingVector() const;
    static QByteArray encodeVector(const QList<float> &vector);

    // "swift", "objective-c", "objective-c++", "c++", "c" or nothing, from
    // the path's extension (a header under a path holding ".mm" is
    // Objective-C++).
    static std::optional<QString> detectLanguage(const QString &path);

    // Every column, id NULL when absent. Throws on a constraint violation.
    void insert(SQLite::Database &db) const;
    // Every column of the row with this id; recordNotFound without one.
    void update(SQLite::Database &db) const;

    static std::optional<IndexedFileRecord> fetchByPath(SQLite::Database &db, const QString &path);
    // Most recently indexed first.
    static QList<IndexedFileRecord> fetchAllOrdered(SQLite::Database &db);
    // At most `limit` rows with an id above `afterId`, by ascending id, with
    // every column but the content and the vector (left empty).
    static QList<IndexedFileRecord> fetchListingPage(SQLite::Database &db, qint64 afterId, int limit);
    static int deleteByPath(SQLite::Database &db, const QString &path);
    // The ids of the rows with exactly this path.
    static std::vector<long long> idsByPath(SQLite::Database &db, const QString &path);
    // The row read by a statement that selected every column.
    static IndexedFileRecord fromRow(SQLite::Statement &row);
    // The column list in schema order, for statements that read whole rows.
    static const char *columns();
};

// The indexed project, the one row of `project_metadata`.
struct ProjectMetadata {
    std::optional<qint64> id;
    QString projectPath;
    QString projectName;
    std::optional<QDateTime> lastIndexedAt;
    qint64 totalFiles = 0;
    QDateTime createdAt;

    bool operator==(const ProjectMetadata &) const = default;

    static QString tableName() { return QStringLiteral("project_metadata"); }

    void insert(SQLite::Database &db) const;
    void update(SQLite::Database &db) const;
    static std::optional<ProjectMetadata> fetchByProjectPath(SQLite::Database &db, const QString &path);
    // The first row, whatever its path.
    static std::optional<ProjectMetadata> fetchFirst(SQLite::Database &db);
    static ProjectMetadata fromRow(SQLite::Statement &row);
};

// Timestamps are stored as "yyyy-MM-dd HH:mm:ss.SSS" in UTC. Reading also
// takes the form without milliseconds or with a "T", a date alone, and a
// number of seconds since 1970.
namespace indexColumns {
QString timestampText(const QDateTime &time);
std::optional<QDateTime> readTimestamp(SQLite::Statement &row, const char *column);
// Text is bound as UTF-8; an absent text as NULL.
void bindText(SQLite::Statement &statement, int index, const QString &text);
void bindOptionalText(SQLite::Statement &statement, int index, const std::optional<QString> &text);
} // namespace indexColumns

// One open project database. The file's folder is made (0700) when missing,
// the file is readable by its owner only, and the schema migration runs when
// the file does not record it yet.
class IndexDatabase : public ProjectIndexDatabaseProtocol {
public:
    // Throws IndexDatabaseError when the folder, the file or the migration fails.
    explicit IndexDatabase(const QString &path);

    IndexDatabaseQueue &dbQueue() { return *m_queue; }
    const QString &path() const { return m_queue->path(); }

    static QString initialMigrationName() { return QStringLiteral("v1_initial_schema"); }

    QCoro::Task<qint64> getFileCount() override;

    // The vectors the similarity search scans; touch it only inside work of
    // dbQueue().
    const std::shared_ptr<VectorTable> &vectorTable() const { return m_vectors; }

private:
    std::unique_ptr<IndexDatabaseQueue> m_queue;
    std::shared_ptr<VectorTable> m_vectors = std::make_shared<VectorTable>();
};

} // namespace tandro
