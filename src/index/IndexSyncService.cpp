#include "index/IndexSyncService.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/ProjectPath.h"
#include "base/Text.h"
#include "index/ProjectDatabaseCoordinator.h"

#include <QDateTime>
#include <QDir>

namespace tandro {

namespace {

QString syncedFileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "." and the lower-cased extension of the last component, or "".
QString lowerDottedExtension(const QString &path)
{
    const QString name = syncedFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

} // namespace

IndexSyncService::IndexSyncService(std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                                   std::shared_ptr<APIService> apiService)
    : m_coordinator(std::move(projectDatabaseCoordinator)), m_apiService(std::move(apiService))
{
}

std::shared_ptr<IndexDatabase> IndexSyncService::databaseContaining(const QString &filePath) const
{
    std::shared_ptr<IndexDatabase> best;
    qsizetype bestDepth = -1;
    const auto &cache = m_coordinator->databaseCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const QString root = QDir::cleanPath(it.key());
        if (root.isEmpty() || !isInsideProject(root, filePath))
            continue;
        if (root.size() > bestDepth) {
            bestDepth = root.size();
            best = it.value();
        }
    }
    return best;
}

QCoro::Task<void> IndexSyncService::handleFileChange(QString filePath, QString changeType,
                                                     std::optional<QString> content)
{
    if (!m_supportedExtensions.contains(lowerDottedExtension(filePath)))
        co_return;
    if (!QDir::isAbsolutePath(filePath))
        co_return;
    std::shared_ptr<IndexDatabase> database = databaseContaining(filePath);
    if (!database)
        co_return;
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(std::move(database));
    const QString fileName = syncedFileName(filePath);
    const QString kind = changeType.toLower();
    const QString text = content.value_or(QString());
    try {
        if (kind == u"create") {
            auto task = indexNewFile(filePath, fileName, text, repository);
            co_await std::move(task);
        } else if (kind == u"delete") {
            auto task = repository->deleteFile(filePath);
            co_await std::move(task);
        } else {
            auto task = updateFileIndex(filePath, fileName, text, repository);
            co_await std::move(task);
        }
    } catch (const std::exception &) {
        // The next applied change of the file tries again.
    }
}

QCoro::Task<void> IndexSyncService::indexNewFile(QString filePath, QString fileName, QString content,
                                                 std::shared_ptr<EmbeddingRepository> repository)
{
    auto embed = generateEmbedding(content);
    const QList<float> embedding = co_await std::move(embed);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    IndexedFileRecord record;
    record.filePath = filePath;
    record.fileName = fileName;
    record.fileSize = content.toUtf8().size();
    record.content = std::move(content);
    record.embeddingData = IndexedFileRecord::encodeVector(embedding);
    record.language = IndexedFileRecord::detectLanguage(filePath);
    record.lastModifiedAt = now;
    record.indexedAt = now;
    auto insert = repository->insertFile(std::move(record));
    co_await std::move(insert);
}

QCoro::Task<void> IndexSyncService::updateFileIndex(QString filePath, QString fileName, QString content,
                                                    std::shared_ptr<EmbeddingRepository> repository)
{
    auto lookup = repository->getFile(filePath);
    std::optional<IndexedFileRecord> stored = co_await std::move(lookup);
    if (!stored) {
        auto insert = indexNewFile(filePath, fileName, content, repository);
        co_await std::move(insert);
        co_return;
    }
    auto embed = generateEmbedding(content);
    const QList<float> embedding = co_await std::move(embed);
    stored->fileSize = content.toUtf8().size();
    stored->content = std::move(content);
    stored->embeddingData = IndexedFileRecord::encodeVector(embedding);
    stored->lastModifiedAt = QDateTime::currentDateTimeUtc();
    auto update = repository->updateFile(std::move(*stored));
    co_await std::move(update);
}

QCoro::Task<QList<float>> IndexSyncService::generateEmbedding(QString content)
{
    const QString embedded = text::graphemeCount(content) > maxEmbeddedCharacters
                                 ? text::graphemePrefix(content, maxEmbeddedCharacters)
                                 : content;
    auto request = generateEmbeddings(*m_apiService, QStringList{embedded});
    EmbeddingsResponse response = co_await std::move(request);
    if (response.embeddings.isEmpty())
        throw IndexSyncError::embeddingGenerationFailed();
    co_return response.embeddings.first();
}

} // namespace tandro
