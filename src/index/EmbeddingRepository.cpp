#include "index/EmbeddingRepository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tandro {

QCoro::Task<void> EmbeddingRepositoryImpl::insertFile(IndexedFileRecord record)
{
    return m_databaseManager->dbQueue().asyncWrite(
        [record = std::move(record)](SQLite::Database &db) { record.insert(db); });
}

QCoro::Task<void> EmbeddingRepositoryImpl::updateFile(IndexedFileRecord record)
{
    return m_databaseManager->dbQueue().asyncWrite(
        [record = std::move(record)](SQLite::Database &db) { record.update(db); });
}

QCoro::Task<std::optional<IndexedFileRecord>> EmbeddingRepositoryImpl::getFile(QString filePath)
{
    return m_databaseManager->dbQueue().asyncRead(
        [filePath = std::move(filePath)](SQLite::Database &db) { return IndexedFileRecord::fetchByPath(db, filePath); });
}

QCoro::Task<QList<IndexedFileRecord>> EmbeddingRepositoryImpl::getAllFiles()
{
    return m_databaseManager->dbQueue().asyncRead(
        [](SQLite::Database &db) { return IndexedFileRecord::fetchAllOrdered(db); });
}

namespace {

void saveIndexedFileRecord(SQLite::Database &db, IndexedFileRecord &record)
{
    if (auto stored = IndexedFileRecord::fetchByPath(db, record.filePath)) {
        record.id = stored->id;
        record.update(db);
    } else {
        record.id.reset();
        record.insert(db);
    }
}

} // namespace

QCoro::Task<void> EmbeddingRepositoryImpl::saveFile(IndexedFileRecord record)
{
    return m_databaseManager->dbQueue().asyncWrite(
        [record = std::move(record)](SQLite::Database &db) mutable { saveIndexedFileRecord(db, record); });
}

QCoro::Task<void> EmbeddingRepositoryImpl::saveFiles(QList<IndexedFileRecord> records)
{
    return m_databaseManager->dbQueue().asyncWrite([records = std::move(records)](SQLite::Database &db) mutable {
        for (IndexedFileRecord &record : records)
            saveIndexedFileRecord(db, record);
    });
}

QCoro::Task<void> EmbeddingRepositoryImpl::deleteFile(QString filePath)
{
    return m_databaseManager->dbQueue().asyncWrite(
        [filePath = std::move(filePath)](SQLite::Database &db) { IndexedFileRecord::deleteByPath(db, filePath); });
}

QCoro::Task<qint64> EmbeddingRepositoryImpl::deleteAllFiles()
{
    return m_databaseManager->dbQueue().asyncWrite([](SQLite::Database &db) -> qint64 {
        SQLite::Statement statement(db, "DELETE FROM indexed_files");
        return statement.exec();
    });
}

QCoro::Task<qint64> EmbeddingRepositoryImpl::getFileCount()
{
    return m_databaseManager->getFileCount();
}

QCoro::Task<std::optional<ProjectMetadata>> EmbeddingRepositoryImpl::getProjectMetadata()
{
    return m_databaseManager->dbQueue().asyncRead(
        [](SQLite::Database &db) { return ProjectMetadata::fetchFirst(db); });
}

QCoro::Task<void> EmbeddingRepositoryImpl::updateProjectMetadata(ProjectMetadata metadata)
{
    return m_databaseManager->dbQueue().asyncWrite(
        [metadata = std::move(metadata)](SQLite::Database &db) { metadata.update(db); });
}

QCoro::Task<QList<std::pair<IndexedFileRecord, float>>> EmbeddingRepositoryImpl::searchSimilar(QList<float> query,
                                                                                              int limit)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncRead([queue, vectors = m_databaseManager->vectorTable(), query = std::move(query),
                             limit](SQLite::Database &db) {
        QList<std::pair<IndexedFileRecord, float>> results;
        if (limit <= 0)
            return results;
        // Scan ids and vectors only, then read the winners' whole rows.
        vectors->refresh(db, queue->writeGeneration());
        const auto matches = vectors->topMatches(query.constData(), std::size_t(query.size()), limit);
        SQLite::Statement row(db, std::string("SELECT ") + IndexedFileRecord::columns() +
                                      " FROM indexed_files WHERE id = ?");
        for (const auto &[id, similarity] : matches) {
            row.reset();
            row.bind(1, static_cast<int64_t>(id));
            if (row.executeStep())
                results.append({IndexedFileRecord::fromRow(row), similarity});
        }
        return results;
    });
}

float EmbeddingRepositoryImpl::cosineSimilarity(const QList<float> &a, const QList<float> &b)
{
    if (a.size() != b.size())
        return 0.0f;
    const auto length = std::size_t(a.size());
    return VectorTable::cosine(a.constData(), b.constData(), length, VectorTable::norm(a.constData(), length),
                               VectorTable::norm(b.constData(), length));
}

} // namespace tandro
