// Syncing one changed file into the index of the open project holding it: its record and its vector.
#include "index/IndexSyncService.h"

#include "base/Error.h"
#include "base/Log.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/ProjectPath.h"
#include "base/Text.h"
#include "base/FileTimes.h"
#include "index/Logging.h"
#include "index/ProjectDatabaseCoordinator.h"

#include <QDateTime>
#include <QDir>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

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

// One sync's place in the line of its file's syncs: it waits for the one
// before it, and whoever comes next waits for it to end (its promise ends
// with it, whichever way it leaves).
struct IndexSyncService::Turn {
    std::shared_ptr<SyncLines> lines;
    QString path;
    quint64 ticket = 0;
    QPromise<void> done;
    std::optional<QFuture<void>> previous;

    Turn(std::shared_ptr<SyncLines> l, QString p) : lines(std::move(l)), path(std::move(p))
    {
        done.start();
        SyncLines::Line &line = lines->byPath[path];
        if (line.ticket > 0)
            previous = line.last;
        ticket = ++line.ticket;
        line.last = done.future();
    }
    ~Turn()
    {
        done.finish();
        const auto it = lines->byPath.find(path);
        if (it != lines->byPath.end() && it->ticket == ticket)
            lines->byPath.erase(it);
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
};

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
    // The file's time now, when the change has just been written: a save
    // after it leaves the file newer than its record, so its text is read
    // from disk again instead of served from the index. A file that can't be
    // read takes the time of the write.
    const std::optional<QDateTime> modifiedAt = fileModificationTime(filePath);
    // Syncs of one file run one after another in the order they were asked
    // for, so the last change is the one that stays indexed.
    Turn turn(m_lines, filePath);
    if (turn.previous) {
        QFuture<void> previous = *turn.previous;
        co_await previous;
    }
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(std::move(database));
    const QString fileName = syncedFileName(filePath);
    const QString kind = changeType.toLower();
    const QString text = content.value_or(QString());
    try {
        if (kind == u"create") {
            auto task = indexFile(filePath, fileName, text, modifiedAt, repository, false);
            co_await std::move(task);
        } else if (kind == u"delete") {
            auto task = repository->deleteFile(filePath);
            co_await std::move(task);
        } else {
            auto task = indexFile(filePath, fileName, text, modifiedAt, repository, true);
            co_await std::move(task);
        }
    } catch (const std::exception &e) {
        // The next applied change of the file tries again.
        logLine(lcIndex(), QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                QStringLiteral("Indexing a changed file failed; its next change tries again: ") + errorMessage(e));
    }
}

QCoro::Task<void> IndexSyncService::indexNewFile(QString filePath, QString fileName, QString content,
                                                 std::shared_ptr<EmbeddingRepository> repository)
{
    auto task = indexFile(std::move(filePath), std::move(fileName), std::move(content), std::nullopt,
                          std::move(repository), false);
    co_await std::move(task);
}

QCoro::Task<void> IndexSyncService::updateFileIndex(QString filePath, QString fileName, QString content,
                                                    std::shared_ptr<EmbeddingRepository> repository)
{
    auto task = indexFile(std::move(filePath), std::move(fileName), std::move(content), std::nullopt,
                          std::move(repository), true);
    co_await std::move(task);
}

QCoro::Task<void> IndexSyncService::indexFile(QString filePath, QString fileName, QString content,
                                              std::optional<QDateTime> modifiedAt,
                                              std::shared_ptr<EmbeddingRepository> repository,
                                              bool replaceStored)
{
    std::optional<IndexedFileRecord> stored;
    if (replaceStored) {
        auto lookup = repository->getFile(filePath);
        stored = co_await std::move(lookup);
    }
    auto embed = generateEmbedding(content);
    const QList<float> embedding = co_await std::move(embed);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (stored) {
        stored->fileSize = content.toUtf8().size();
        stored->content = std::move(content);
        stored->embeddingData = IndexedFileRecord::encodeVector(embedding);
        stored->lastModifiedAt = modifiedAt.value_or(now);
        auto update = repository->updateFile(std::move(*stored));
        co_await std::move(update);
        co_return;
    }
    IndexedFileRecord record;
    record.filePath = filePath;
    record.fileName = fileName;
    record.fileSize = content.toUtf8().size();
    record.content = std::move(content);
    record.embeddingData = IndexedFileRecord::encodeVector(embedding);
    record.language = IndexedFileRecord::detectLanguage(filePath);
    record.lastModifiedAt = modifiedAt.value_or(now);
    record.indexedAt = now;
    auto insert = repository->insertFile(std::move(record));
    co_await std::move(insert);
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
