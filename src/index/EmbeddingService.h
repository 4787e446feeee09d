#pragma once

#include "model/ProjectIndexProtocols.h"
#include "index/EmbeddingRepository.h"
#include "index/IndexingStatus.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

// Indexes a whole project: walks its folder for source files, reads each one
// whole, asks the backend for one embedding per file in batches, stores one
// record per file in the project's index database, and deletes the records
// of files that are gone from disk. While a run goes on
// it publishes a busy flag, the progress and the files that failed; the list
// of failures stays readable until the next run of the same instance.
namespace tandro {

class APIService;
class ProjectDatabaseCoordinator;

class EmbeddingService : public QObject, public ProjectIndexerProtocol {
    Q_OBJECT
public:
    // Files larger than this are not read (the preference below overrides it).
    static constexpr qint64 defaultMaxFileBytes = qint64(1024) * 1024;
    static QString maxFileBytesPreferenceKey() { return QStringLiteral("codeIndexMaxFileBytes"); }
    // The preference's value when it is a positive number, else the default.
    static qint64 maxFileBytesFrom(QSettings &preferences);

    EmbeddingService(std::shared_ptr<APIService> apiService,
                     std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                     qint64 maxFileBytes = defaultMaxFileBytes, QObject *parent = nullptr);

    bool isIndexing() const { return m_isIndexing; }
    const std::optional<IndexingProgress> &progress() const { return m_progress; }
    const QList<IndexingError> &indexingErrors() const { return m_indexingErrors; }
    std::shared_ptr<EmbeddingRepository> repository() const { return m_repository; }
    const QSet<QString> &allowedExtensions() const { return m_allowedExtensions; }
    const QStringList &excludedDirectories() const { return m_excludedDirectories; }
    int batchSize() const { return m_batchSize; }
    qint64 maxFileBytes() const { return m_maxFileBytes; }

    // Throws EmbeddingError (alreadyIndexing, invalidProjectPath,
    // noFilesToIndex, completeIndexingFailure, partialIndexingFailure) or the
    // database's error.
    QCoro::Task<void> indexProject(QString projectPath, std::stop_token stop) override;

    // Full paths of the files to index, in walk order. A path whose relative
    // part holds an excluded name anywhere is skipped with everything below
    // it; symbolic links are not followed into folders. Throws
    // invalidProjectPath when the folder can't be listed.
    QStringList findIndexableFiles(const QString &projectPath) const;
    // The same walk with the given rules; safe on any thread.
    static QStringList findIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                          const QStringList &excludedDirectories);
    // The walk with this instance's rules as a function that holds copies of
    // them, for a thread of its own.
    std::function<QStringList()> indexableFilesWalk(QString projectPath) const;

    // The settings page's file list for the project (whose database becomes
    // the current one): its stored files, then the files on disk not yet
    // indexed, marked with this instance's latest errors. The rows are read
    // without their content and vectors, and the walk runs off the calling
    // thread. Throws when the database can't be opened or read.
    QCoro::Task<QList<FileIndexingStatus>> fileStatuses(QString projectPath);

Q_SIGNALS:
    void isIndexingChanged();
    void progressChanged();
    void indexingErrorsChanged();
    void repositoryChanged();

private:
    struct BatchEntry {
        QString filePath;
        QString fileName;
        qint64 fileSize = 0;
        QDateTime modifiedAt;
        std::optional<QString> language;
    };

    QCoro::Task<int> processBatch(QString projectPath, QStringList paths, int *readCount, int total,
                                  std::stop_token stop);
    // The file's text, or the reason it can't be indexed.
    std::optional<QString> readSourceFile(const QString &projectPath, const QString &path, BatchEntry &entry,
                                          QString &failure) const;
    // Deletes the rows whose files are no longer on disk; a failure is logged.
    QCoro::Task<void> removeGoneFiles(std::shared_ptr<EmbeddingRepository> repository);
    void addError(const QString &filePath, const QString &message);
    void setIndexing(bool indexing);

    std::shared_ptr<APIService> m_apiService;
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
    bool m_isIndexing = false;
    std::optional<IndexingProgress> m_progress;
    QList<IndexingError> m_indexingErrors;
    std::shared_ptr<EmbeddingRepository> m_repository;
    QSet<QString> m_allowedExtensions{QStringLiteral(".swift"), QStringLiteral(".m"), QStringLiteral(".h")};
    QStringList m_excludedDirectories{QStringLiteral("Packages"), QStringLiteral(".build"),
                                      QStringLiteral("DerivedData"), QStringLiteral(".framework"),
                                      QStringLiteral(".xcodeproj"), QStringLiteral("Pods"),
                                      QStringLiteral("Carthage"), QStringLiteral(".git")};
    int m_batchSize = 10;
    qint64 m_maxFileBytes;
};

} // namespace tandro
