// What project indexing reports: progress, failures and the rows of the settings page's file list.
#pragma once

#include "base/Error.h"
#include "index/IndexDatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// What project indexing reports: its progress, its failures, and the rows of
// the code-indexing settings page's file list.
namespace tandro {

// The last file read in the current run.
struct IndexingProgress {
    int current = 0; // files read so far
    int total = 0;   // files the walk found
    QString currentFile;

    bool operator==(const IndexingProgress &) const = default;
    // current / total, 0 to 1, for a progress bar.
    double fraction() const { return total > 0 ? double(current) / double(total) : 0.0; }
};

enum class EmbeddingErrorKind {
    completeIndexingFailure,
    partialIndexingFailure,
    alreadyIndexing,
    invalidProjectPath,
    noEmbeddingGenerated,
    noDatabaseAvailable,
    noFilesToIndex,
};

class EmbeddingError : public KindError<EmbeddingError, EmbeddingErrorKind> {
public:
    static EmbeddingError completeIndexingFailure(int failed);
    static EmbeddingError partialIndexingFailure(int indexed, int failed);
    static EmbeddingError alreadyIndexing();
    static EmbeddingError invalidProjectPath();
    static EmbeddingError noEmbeddingGenerated();
    static EmbeddingError noDatabaseAvailable();
    static EmbeddingError noFilesToIndex();

    // The counts of the two failures that carry them.
    int indexed() const { return m_indexed; }
    int failed() const { return m_failed; }

private:
    using KindError::KindError;
    int m_indexed = 0;
    int m_failed = 0;
};

// One file that failed in an indexing run.
struct IndexingError {
    QUuid id;
    QString filePath;
    QString fileName;
    // "Failed to read file: ", "Failed to generate embeddings: " or "Failed to
    // save to database: " and the cause.
    QString errorMessage;
    QDateTime timestamp;
};

// One row of the settings page's file list.
struct FileIndexingStatus {
    struct Status {
        enum class Kind { failed, notIndexed, indexed, indexing };
        Kind kind = Kind::notIndexed;
        QString message; // of a failure
        bool operator==(const Status &) const = default;
        static Status failed(QString message) { return {Kind::failed, std::move(message)}; }
        static Status notIndexed() { return {Kind::notIndexed, {}}; }
        static Status indexed() { return {Kind::indexed, {}}; }
        static Status indexing() { return {Kind::indexing, {}}; }
    };

    QString id; // the full path
    QString fileName;
    QString filePath;
    qint64 fileSize = 0;
    std::optional<QString> language;
    Status status;
    std::optional<QDateTime> lastModified;
    std::optional<QDateTime> indexedAt;
    std::optional<QString> errorMessage;

    bool operator==(const FileIndexingStatus &) const = default;
};

// The page's rows: the stored records first (in the order given, most
// recently indexed first), then the walked files without a record whose size
// and date can be read, in walk order; a file named in the latest run's
// errors is marked failed with the first such error's message.
QList<FileIndexingStatus> fileIndexingStatuses(const QList<IndexedFileRecord> &records,
                                               const QStringList &walkedPaths,
                                               const QList<IndexingError> &errors);

// The same rows worked out on a thread of its own, which also runs `walk`
// (the project's walk, whose failure is rethrown here): the caller's thread
// never walks the tree or reads the files' sizes and dates. `walk` must use
// only what it holds.
QCoro::Task<QList<FileIndexingStatus>> fileIndexingStatusesOffThread(QList<IndexedFileRecord> records,
                                                                     std::function<QStringList()> walk,
                                                                     QList<IndexingError> errors);

} // namespace tandro
