// EmbeddingRepository: reading and writing one project's code index, and similarity search over it.
#pragma once

#include "index/IndexDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

// Reading and writing one project's code index, and the similarity search
// over its vectors. Every operation runs its SQL on the database's queue and
// resumes the caller on its own thread.
namespace tandro {

// A stored file's row id and path.
struct StoredFilePath {
    qint64 id = 0;
    QString path;
};

class EmbeddingRepository {
public:
    virtual ~EmbeddingRepository() = default;

    // Fails on a second row for the path (the path is unique).
    virtual QCoro::Task<void> insertFile(IndexedFileRecord record) = 0;
    // Rewrites the row with the record's id; recordNotFound without one.
    virtual QCoro::Task<void> updateFile(IndexedFileRecord record) = 0;
    virtual QCoro::Task<std::optional<IndexedFileRecord>> getFile(QString filePath) = 0;
    // Most recently indexed first.
    virtual QCoro::Task<QList<IndexedFileRecord>> getAllFiles() = 0;
    // What a list of the files shows: every column but the content and the
    // vector (left empty), in the order of getAllFiles (equal times by id,
    // highest first).
    // Read a page of rows at a time, so other work of the database runs
    // between the pages.
    virtual QCoro::Task<QList<IndexedFileRecord>> getFileListing() = 0;
    // Inserts the record or, when its path is stored, rewrites that row (which
    // keeps its id), in one transaction: two writers of one path never fail.
    virtual QCoro::Task<void> saveFile(IndexedFileRecord record) = 0;
    // saveFile for every record, all in one transaction: all are stored or none.
    virtual QCoro::Task<void> saveFiles(QList<IndexedFileRecord> records) = 0;
    // A path without a row is no error.
    virtual QCoro::Task<void> deleteFile(QString filePath) = 0;
    // Deletes the rows of these paths in one transaction; the number deleted.
    virtual QCoro::Task<qint64> deleteFiles(QStringList filePaths) = 0;
    // The stored paths, in the order of the rows' ids.
    virtual QCoro::Task<QStringList> getAllFilePaths() = 0;
    // Up to `limit` stored paths whose ids follow `afterId`, by id: a big
    // index read a page at a time.
    virtual QCoro::Task<QList<StoredFilePath>> getFilePathsPage(qint64 afterId, int limit) = 0;
    // The number of rows deleted; the project's row stays.
    virtual QCoro::Task<qint64> deleteAllFiles() = 0;
    virtual QCoro::Task<qint64> getFileCount() = 0;
    virtual QCoro::Task<std::optional<ProjectMetadata>> getProjectMetadata() = 0;
    virtual QCoro::Task<void> updateProjectMetadata(ProjectMetadata metadata) = 0;
    // At most limit files, most similar first; equal similarities in the
    // order of the rows' ids. Nothing for a limit of 0 or less.
    virtual QCoro::Task<QList<std::pair<IndexedFileRecord, float>>> searchSimilar(QList<float> query, int limit) = 0;
};

class EmbeddingRepositoryImpl final : public EmbeddingRepository {
public:
    explicit EmbeddingRepositoryImpl(std::shared_ptr<IndexDatabase> databaseManager)
        : m_databaseManager(std::move(databaseManager))
    {
    }

    const std::shared_ptr<IndexDatabase> &databaseManager() const { return m_databaseManager; }

    QCoro::Task<void> insertFile(IndexedFileRecord record) override;
    QCoro::Task<void> updateFile(IndexedFileRecord record) override;
    QCoro::Task<std::optional<IndexedFileRecord>> getFile(QString filePath) override;
    QCoro::Task<QList<IndexedFileRecord>> getAllFiles() override;
    QCoro::Task<QList<IndexedFileRecord>> getFileListing() override;
    // Rows per read of getFileListing.
    static constexpr int listingPageRows = 2000;
    QCoro::Task<void> saveFile(IndexedFileRecord record) override;
    QCoro::Task<void> saveFiles(QList<IndexedFileRecord> records) override;
    QCoro::Task<void> deleteFile(QString filePath) override;
    QCoro::Task<qint64> deleteFiles(QStringList filePaths) override;
    QCoro::Task<QStringList> getAllFilePaths() override;
    QCoro::Task<QList<StoredFilePath>> getFilePathsPage(qint64 afterId, int limit) override;
    QCoro::Task<qint64> deleteAllFiles() override;
    QCoro::Task<qint64> getFileCount() override;
    QCoro::Task<std::optional<ProjectMetadata>> getProjectMetadata() override;
    QCoro::Task<void> updateProjectMetadata(ProjectMetadata metadata) override;
    QCoro::Task<QList<std::pair<IndexedFileRecord, float>>> searchSimilar(QList<float> query, int limit) override;

    // Cosine similarity in 32-bit floats, summed in index order: 0 for vectors
    // of different lengths, a zero or empty vector, and anything that is not a
    // number.
    static float cosineSimilarity(const QList<float> &a, const QList<float> &b);

private:
    std::shared_ptr<IndexDatabase> m_databaseManager;
};

} // namespace tandro
