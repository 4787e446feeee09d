// The index's SQL for files, metadata and vectors, each write passing its vector changes on after commit.
#include "index/EmbeddingRepository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace tandro {

namespace {

// Hands a write's changes to the loaded vectors once the write commits.
void followVectors(IndexDatabaseQueue &queue, const std::shared_ptr<VectorTable> &vectors, VectorChanges changes)
{
    // Read while the write still runs and captured by value, so the callback reports the
    // generation of this write and not that of a later one.
    const quint64 generation = queue.writeGeneration();
    // The shared pointer keeps the vector table alive until the callback has run. A write that
    // throws before it gets here registers nothing, so its vectors are not passed on.
    queue.afterCommit([vectors, generation, changes = std::move(changes)] { vectors->apply(generation, changes); });
}

// The row id of a record just inserted: its own id when it came with one, otherwise the
// connection's last inserted row id. Call it right after the insert on the same connection, since
// another insert would change the answer.
long long storedId(SQLite::Database &db, const IndexedFileRecord &record)
{
    return record.id ? *record.id : db.getLastInsertRowid();
}

// Inserts or rewrites by path and leaves record.id filled in on both branches; saveFile and
// saveFiles dereference it right after. An id the caller had set is ignored, because only the path
// decides which row is meant. The lookup and the write must share one transaction, or another
// writer could add the path in between.
void saveIndexedFileRecord(SQLite::Database &db, IndexedFileRecord &record)
{
    if (auto stored = IndexedFileRecord::fetchByPath(db, record.filePath)) {
        // Taking over the stored id makes update hit the existing row, and the vector is then
        // replaced under the id the table already knows.
        record.id = stored->id;
        record.update(db);
    } else {
        // The path has no row, so an id left over from elsewhere is dropped: a record arriving
        // with id 7 must not claim row 7, which may belong to another path.
        record.id.reset();
        record.insert(db);
        record.id = db.getLastInsertRowid();
    }
}

} // namespace

// The insert, the vector change and the registration of the callback all run inside one queued
// write. A second row for the path makes the insert throw, and then no change is registered.
QCoro::Task<void> EmbeddingRepositoryImpl::insertFile(IndexedFileRecord record)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              record = std::move(record)](SQLite::Database &db) {
        record.insert(db);
        VectorChanges changes;
        changes.stored(storedId(db, record), record.embeddingData);
        followVectors(*queue, vectors, std::move(changes));
    });
}

QCoro::Task<void> EmbeddingRepositoryImpl::updateFile(IndexedFileRecord record)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              record = std::move(record)](SQLite::Database &db) {
        record.update(db);
        VectorChanges changes;
        // The update comes first because it reports a missing row by throwing; the id is
        // dereferenced only once a row was rewritten.
        changes.stored(*record.id, record.embeddingData);
        followVectors(*queue, vectors, std::move(changes));
    });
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

QCoro::Task<QList<IndexedFileRecord>> EmbeddingRepositoryImpl::getFileListing()
{
    // The database stays alive through the task, whoever drops the repository.
    const std::shared_ptr<IndexDatabase> database = m_databaseManager;
    QList<IndexedFileRecord> records;
    // The cursor is exclusive: a page holds rows with ids above it, so 0 starts before the first
    // automatically assigned row id, 1.
    qint64 afterId = 0;
    while (true) {
        auto reading = database->dbQueue().asyncRead([afterId](SQLite::Database &db) {
            return IndexedFileRecord::fetchListingPage(db, afterId, listingPageRows);
        });
        QList<IndexedFileRecord> page = co_await std::move(reading);
        if (page.isEmpty())
            break;
        // Continuing from the last id instead of an offset means that rows deleted between two
        // reads don't shift the following page and make it miss rows.
        afterId = *page.constLast().id;
        // A short page is the last one. With 4500 rows the pages hold 2000, 2000 and 500 and the
        // loop ends after three reads; with exactly 4000 a third, empty read ends it. The size
        // must be taken before the page is moved away below.
        const bool last = page.size() < listingPageRows;
        records.append(std::move(page));
        if (last)
            break;
    }
    // As getAllFiles orders them (its index keeps equal times by id, read backwards).
    std::sort(records.begin(), records.end(), [](const IndexedFileRecord &a, const IndexedFileRecord &b) {
        // Pages arrive by ascending id, so the order by time has to be made here. Of ids 3, 5 and
        // 9, where 3 is the newest and the others share a time, the result is 3, 9, 5.
        return a.indexedAt != b.indexedAt ? a.indexedAt > b.indexedAt : *a.id > *b.id;
    });
    co_return records;
}

// The lambda is mutable because saving writes the row's id back into the captured record, and the
// vector change is filed under that id.
QCoro::Task<void> EmbeddingRepositoryImpl::saveFile(IndexedFileRecord record)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              record = std::move(record)](SQLite::Database &db) mutable {
        saveIndexedFileRecord(db, record);
        VectorChanges changes;
        changes.stored(*record.id, record.embeddingData);
        followVectors(*queue, vectors, std::move(changes));
    });
}

QCoro::Task<void> EmbeddingRepositoryImpl::saveFiles(QList<IndexedFileRecord> records)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              records = std::move(records)](SQLite::Database &db) mutable {
        // One change set collects the whole list, so the loaded vectors follow the transaction in
        // a single step. A path that occurs twice finds the row of its first occurrence and
        // rewrites it, and the later record wins.
        VectorChanges changes;
        for (IndexedFileRecord &record : records) {
            saveIndexedFileRecord(db, record);
            changes.stored(*record.id, record.embeddingData);
        }
        followVectors(*queue, vectors, std::move(changes));
    });
}

QCoro::Task<void> EmbeddingRepositoryImpl::deleteFile(QString filePath)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              filePath = std::move(filePath)](SQLite::Database &db) {
        VectorChanges changes;
        // The ids must be collected before the rows go, because afterwards the path no longer
        // leads to them and their vectors would stay loaded.
        for (const long long id : IndexedFileRecord::idsByPath(db, filePath))
            changes.deleted(id);
        IndexedFileRecord::deleteByPath(db, filePath);
        followVectors(*queue, vectors, std::move(changes));
    });
}

QCoro::Task<qint64> EmbeddingRepositoryImpl::deleteFiles(QStringList filePaths)
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              filePaths = std::move(filePaths)](SQLite::Database &db) -> qint64 {
        VectorChanges changes;
        qint64 deleted = 0;
        for (const QString &path : filePaths) {
            for (const long long id : IndexedFileRecord::idsByPath(db, path))
                changes.deleted(id);
            // Adds up rows, not paths: a path without a row adds 0, and a path listed twice counts
            // once because its second delete finds nothing.
            deleted += IndexedFileRecord::deleteByPath(db, path);
        }
        followVectors(*queue, vectors, std::move(changes));
        return deleted;
    });
}

QCoro::Task<QStringList> EmbeddingRepositoryImpl::getAllFilePaths()
{
    return m_databaseManager->dbQueue().asyncRead([](SQLite::Database &db) {
        SQLite::Statement query(db, "SELECT file_path FROM indexed_files ORDER BY id");
        QStringList paths;
        while (query.executeStep()) {
            const SQLite::Column path = query.getColumn(0);
            // The length comes from SQLite, so the text is not cut at an embedded null byte.
            paths.append(QString::fromUtf8(path.getText(), path.getBytes()));
        }
        return paths;
    });
}

QCoro::Task<QList<StoredFilePath>> EmbeddingRepositoryImpl::getFilePathsPage(qint64 afterId, int limit)
{
    return m_databaseManager->dbQueue().asyncRead([afterId, limit](SQLite::Database &db) {
        // Pass the last id of one page as afterId to get the next. The condition is strict, so no
        // row is returned twice. SQLite treats a negative limit as no limit at all.
        SQLite::Statement query(db, "SELECT id, file_path FROM indexed_files WHERE id > ? ORDER BY id LIMIT ?");
        query.bind(1, static_cast<int64_t>(afterId));
        query.bind(2, limit);
        QList<StoredFilePath> page;
        while (query.executeStep()) {
            const SQLite::Column path = query.getColumn(1);
            page.append({query.getColumn(0).getInt64(), QString::fromUtf8(path.getText(), path.getBytes())});
        }
        return page;
    });
}

QCoro::Task<qint64> EmbeddingRepositoryImpl::deleteAllFiles()
{
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable()](SQLite::Database &db) -> qint64 {
        SQLite::Statement statement(db, "DELETE FROM indexed_files");
        const qint64 deleted = statement.exec();
        VectorChanges changes;
        // One flag stands for all rows, which spares reading every id before the delete.
        changes.clearedAll = true;
        followVectors(*queue, vectors, std::move(changes));
        return deleted;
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
    IndexDatabaseQueue *queue = &m_databaseManager->dbQueue();
    return queue->asyncWrite([queue, vectors = m_databaseManager->vectorTable(),
                              metadata = std::move(metadata)](SQLite::Database &db) {
        metadata.update(db);
        // The empty change set still brings this write's generation to the vector table, so the
        // table hears of writes that leave the vectors alone too.
        followVectors(*queue, vectors, {}); // no vector changed
    });
}

// Ranks in memory and reads from the database only the rows that won, so the content of files that
// don't match is never loaded. The refresh and the row reads share one queued read.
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
        // The matches come best first and the rows are appended in that order. One prepared
        // statement serves them all and has to be reset before each new id is bound.
        for (const auto &[id, similarity] : matches) {
            row.reset();
            row.bind(1, static_cast<int64_t>(id));
            // An id without a row is left out, so the result can be shorter than the limit.
            if (row.executeStep())
                results.append({IndexedFileRecord::fromRow(row), similarity});
        }
        return results;
    });
}

float EmbeddingRepositoryImpl::cosineSimilarity(const QList<float> &a, const QList<float> &b)
{
    // Must come first: one length is used for both arrays below, and a shorter second vector would
    // be read past its end.
    if (a.size() != b.size())
        return 0.0f;
    const auto length = std::size_t(a.size());
    return VectorTable::cosine(a.constData(), b.constData(), length, VectorTable::norm(a.constData(), length),
                               VectorTable::norm(b.constData(), length));
}

} // namespace tandro
