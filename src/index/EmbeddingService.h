// EmbeddingService: indexes a whole project a few batches at a time, publishing progress and failures.
#pragma once

#include "model/ProjectIndexProtocols.h"
#include "index/EmbeddingRepository.h"
#include "index/IndexingStatus.h"
#include "base/Channel.h"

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
// of files that are gone from disk. The walk and the reading run on a thread
// of their own, which hands the run a few batches at a time, so a project of
// a million files is never held in memory at once. While a run goes on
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
    // database's error. A stop ends the run within the batch in flight with
    // CancelledError; what earlier batches stored stays indexed.
    QCoro::Task<void> indexProject(QString projectPath, std::stop_token stop) override;

    // Full paths of the files to index, in walk order. A path whose relative
    // part holds an excluded name anywhere is skipped with everything below
    // it; symbolic links are not followed into folders. Throws
    // invalidProjectPath when the folder can't be listed.
    QStringList findIndexableFiles(const QString &projectPath) const;
    // The same walk with the given rules; safe on any thread.
    static QStringList findIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                          const QStringList &excludedDirectories);
    // The same walk handing each full path to `visit` as it is found, never
    // holding the list; `visit` returning false ends the walk there.
    static void walkIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                   const QStringList &excludedDirectories,
                                   const std::function<bool(const QString &)> &visit);
    // The walk with this instance's rules as a function that holds copies of
    // them, for a thread of its own.
    std::function<QStringList()> indexableFilesWalk(QString projectPath) const;
    // Likewise, handing each path to its visitor as walkIndexableFiles does.
    std::function<void(const std::function<bool(const QString &)> &)> indexableFilesVisit(QString projectPath) const;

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
    // How many batches the walking thread reads ahead of the run at most.
    static constexpr int readAheadBatches = 3;

    struct BatchEntry {
        QString filePath;
        QString fileName;
        qint64 fileSize = 0;
        QDateTime modifiedAt;
        std::optional<QString> language;
    };
    // One file as the walking thread read it: its text, or why it can't be indexed.
    struct ReadFile {
        BatchEntry entry;
        std::optional<QString> text;
        QString failure;
    };
    // What the walking thread hands the run: first the number of files the
    // walk found, then the read files a batch at a time.
    struct FeedItem {
        std::optional<int> total;
        QList<ReadFile> files;
    };
    struct FeedRules;
    class FeedSlots;

    // Walks and reads on a thread of its own into `writer`, at most
    // readAheadBatches ahead of the run; ends when the run stops or drops the feed.
    static QCoro::Task<void> feedFiles(FeedRules rules, ChannelWriter<FeedItem> writer,
                                       std::shared_ptr<FeedSlots> room, std::stop_token stop);
    static void feedFilesBlocking(const FeedRules &rules, ChannelWriter<FeedItem> &writer, FeedSlots &room,
                                  std::stop_token runStop);

    QCoro::Task<int> processBatch(QList<ReadFile> files, std::stop_token stop);
    // The file's text, or the reason it can't be indexed.
    static std::optional<QString> readSourceFile(const QString &projectPath, const QString &path, qint64 maxFileBytes,
                                                 BatchEntry &entry, QString &failure);
    // Deletes the rows whose files are no longer on disk, a page at a time,
    // checking the files off the calling thread; a failure is logged. Throws
    // CancelledError when stopped between pages.
    QCoro::Task<void> removeGoneFiles(std::shared_ptr<EmbeddingRepository> repository, std::stop_token stop);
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
