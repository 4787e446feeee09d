// IndexSyncService: keeps the code index in step with the files the agent creates, edits and deletes.
#pragma once

#include "apply/IndexSyncServiceProtocol.h"
#include "base/Error.h"
#include "index/EmbeddingRepository.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Keeps the code index in step with the files the agent changes: a created
// file gets a record, an edited or rewritten one gets its content and vector
// replaced, a deleted one loses its record. A change lands in the database of
// the open project that contains the file (never in another project's), and
// nothing is reported back: applying code never fails because of the index.
namespace tandro {

class APIService;
class ProjectDatabaseCoordinator;

enum class IndexSyncErrorKind { embeddingGenerationFailed, databaseNotAvailable };

class IndexSyncError : public KindError<IndexSyncError, IndexSyncErrorKind> {
public:
    using KindError::KindError;
    static IndexSyncError embeddingGenerationFailed()
    {
        return {Kind::embeddingGenerationFailed, QStringLiteral("Failed to generate embedding for file content")};
    }
    static IndexSyncError databaseNotAvailable()
    {
        return {Kind::databaseNotAvailable, QStringLiteral("No database available for indexing")};
    }
};

class IndexSyncService final : public IndexSyncServiceProtocol {
public:
    // The embedded text is cut to this many user-perceived characters; the
    // stored content is whole.
    static constexpr int maxEmbeddedCharacters = 8000;

    IndexSyncService(std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                     std::shared_ptr<APIService> apiService);

    const QSet<QString> &supportedExtensions() const { return m_supportedExtensions; }

    // changeType, compared without case: "create", "edit", "rewrite",
    // "delete"; any other kind is synced like "edit". Syncs of one path run
    // in the order they are asked for; the stored modification time is the
    // file's when the sync is asked for (now when the file can't be read).
    // Never throws.
    QCoro::Task<void> handleFileChange(QString filePath, QString changeType, std::optional<QString> content) override;

    QCoro::Task<void> indexNewFile(QString filePath, QString fileName, QString content,
                                   std::shared_ptr<EmbeddingRepository> repository);
    QCoro::Task<void> updateFileIndex(QString filePath, QString fileName, QString content,
                                      std::shared_ptr<EmbeddingRepository> repository);
    QCoro::Task<QList<float>> generateEmbedding(QString content);

    // The database of the open project that holds the file: the deepest
    // project folder among the opened ones that contains it, or null.
    std::shared_ptr<IndexDatabase> databaseContaining(const QString &filePath) const;

private:
    // The file's record written with its content and vector and the given
    // modification time (the time of the write without one): the stored row
    // replaced when replaceStored and the path has one, else a new row inserted.
    QCoro::Task<void> indexFile(QString filePath, QString fileName, QString content,
                                std::optional<QDateTime> modifiedAt, std::shared_ptr<EmbeddingRepository> repository,
                                bool replaceStored);

    // The last sync asked for per file, which the next one for it waits on.
    struct SyncLines {
        struct Line {
            quint64 ticket = 0;
            QFuture<void> last;
        };
        QHash<QString, Line> byPath;
    };
    struct Turn;

    std::shared_ptr<SyncLines> m_lines = std::make_shared<SyncLines>();
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
    std::shared_ptr<APIService> m_apiService;
    QSet<QString> m_supportedExtensions{QStringLiteral(".swift"), QStringLiteral(".m"), QStringLiteral(".h"),
                                        QStringLiteral(".mm")};
};

} // namespace tandro
