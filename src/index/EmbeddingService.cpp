#include "index/EmbeddingService.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/Log.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "base/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace tandro {

namespace {

const QString readFailurePrefix = QStringLiteral("Failed to read file: ");
const QString embedFailurePrefix = QStringLiteral("Failed to generate embeddings: ");
const QString saveFailurePrefix = QStringLiteral("Failed to save to database: ");

QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "." and the extension of the last component, or "" without one.
QString dottedExtension(const QString &relativePath)
{
    const QString name = lastPathComponent(relativePath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// Resets the busy flag at every way out of a run.
class IndexingFlagReset {
public:
    explicit IndexingFlagReset(std::function<void()> reset) : m_reset(std::move(reset)) {}
    ~IndexingFlagReset() { m_reset(); }
    IndexingFlagReset(const IndexingFlagReset &) = delete;
    IndexingFlagReset &operator=(const IndexingFlagReset &) = delete;

private:
    std::function<void()> m_reset;
};

} // namespace

qint64 EmbeddingService::maxFileBytesFrom(QSettings &preferences)
{
    bool ok = false;
    const qint64 value = preferences.value(maxFileBytesPreferenceKey()).toLongLong(&ok);
    return ok && value > 0 ? value : defaultMaxFileBytes;
}

EmbeddingService::EmbeddingService(std::shared_ptr<APIService> apiService,
                                   std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                                   qint64 maxFileBytes, QObject *parent)
    : QObject(parent),
      m_apiService(std::move(apiService)),
      m_coordinator(std::move(projectDatabaseCoordinator)),
      m_maxFileBytes(maxFileBytes)
{
}

void EmbeddingService::setIndexing(bool indexing)
{
    if (m_isIndexing == indexing)
        return;
    m_isIndexing = indexing;
    Q_EMIT isIndexingChanged();
}

void EmbeddingService::addError(const QString &filePath, const QString &message)
{
    m_indexingErrors.append(IndexingError{QUuid::createUuid(), filePath, lastPathComponent(filePath), message,
                                          QDateTime::currentDateTimeUtc()});
    Q_EMIT indexingErrorsChanged();
}

QStringList EmbeddingService::findIndexableFiles(const QString &projectPath) const
{
    return findIndexableFiles(projectPath, m_allowedExtensions, m_excludedDirectories);
}

std::function<QStringList()> EmbeddingService::indexableFilesWalk(QString projectPath) const
{
    return [projectPath = std::move(projectPath), allowed = m_allowedExtensions, excluded = m_excludedDirectories] {
        return findIndexableFiles(projectPath, allowed, excluded);
    };
}

QStringList EmbeddingService::findIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                                 const QStringList &excludedDirectories)
{
    // The walk descends by folder descriptors from the project's own: a
    // folder swapped for a link while it runs is skipped, never followed out.
    const std::shared_ptr<const ProjectRoot> root = projectPath.isEmpty() ? nullptr : ProjectRoot::open(projectPath);
    ProjectFd top = root ? root->openFolder(QStringLiteral(".")) : ProjectFd{{}, ENOENT};
    if (!top.isValid())
        throw EmbeddingError::invalidProjectPath();
    const QString base = QDir::cleanPath(projectPath);

    QStringList found;
    // Depth first, each folder's entries by name; a folder's entries follow it.
    std::function<void(int, const QString &)> walk = [&](int folderFd, const QString &relativeFolder) {
        DIR *dir = fdopendir(folderFd);
        if (!dir) {
            ::close(folderFd);
            return;
        }
        struct Entry {
            QString name;
            QByteArray bytes;
            bool folder;
        };
        std::vector<Entry> entries;
        const int fd = dirfd(dir);
        while (const dirent *entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                folder = fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            entries.push_back({QFile::decodeName(entry->d_name), QByteArray(entry->d_name), folder});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        for (const Entry &entry : entries) {
            const QString relative =
                relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
            bool excluded = false;
            for (const QString &name : excludedDirectories)
                excluded = excluded || relative.contains(name);
            if (excluded)
                continue;
            // Every entry named like a source file is listed; what is not a
            // regular file inside the project is reported when it is read.
            if (allowedExtensions.contains(dottedExtension(relative)))
                found.append(base + QLatin1Char('/') + relative);
            if (!entry.folder)
                continue;
            ProjectRoot::runStepHook("walk", relative);
            // O_NOFOLLOW: a folder swapped for a link since it was listed is skipped.
            const int child =
                openat(fd, entry.bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (child >= 0)
                walk(child, relative);
        }
        closedir(dir);
    };
    walk(top.fd.release(), QString());
    return found;
}

std::optional<QString> EmbeddingService::readSourceFile(const QString &projectPath, const QString &path,
                                                        BatchEntry &entry, QString &failure) const
{
    // Only files that really lie in the project are read: a symbolic link that
    // leads out of it is left alone.
    if (!resolveInProject(projectPath, path)) {
        failure = QStringLiteral("The file lies outside the project");
        return std::nullopt;
    }
    // Read through the project folder's descriptor: what was checked is what
    // is read. A pipe or a device named like a source file is refused, never
    // waited on.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    ProjectFd opened = root ? root->openFile(path, O_RDONLY | O_NONBLOCK) : ProjectFd{{}, ENOENT};
    if (!opened.isValid()) {
        failure = ProjectRoot::describe(opened.error);
        return std::nullopt;
    }
    std::optional<RegularFileContents> contents = readRegularFile(opened.fd.release(), m_maxFileBytes, failure);
    if (!contents)
        return std::nullopt;
    std::optional<QString> text = text::decodeUtf8Strict(contents->bytes);
    if (!text) {
        failure = QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.")
                      .arg(lastPathComponent(path));
        return std::nullopt;
    }
    entry.filePath = path;
    entry.fileName = lastPathComponent(path);
    entry.fileSize = contents->size;
    entry.modifiedAt = contents->modifiedAt;
    entry.language = IndexedFileRecord::detectLanguage(path);
    return text;
}

QCoro::Task<int> EmbeddingService::processBatch(QString projectPath, QStringList paths, int *readCount, int total,
                                                std::stop_token stop)
{
    QStringList texts;
    QList<BatchEntry> entries;
    for (const QString &path : paths) {
        BatchEntry entry;
        QString failure;
        std::optional<QString> text = readSourceFile(projectPath, path, entry, failure);
        if (!text) {
            addError(path, readFailurePrefix + failure);
            continue;
        }
        texts.append(std::move(*text));
        entries.append(entry);
        ++*readCount;
        m_progress = IndexingProgress{*readCount, total, entry.fileName};
        Q_EMIT progressChanged();
    }
    if (texts.isEmpty())
        co_return 0;

    QPointer<EmbeddingService> self(this);
    EmbeddingsResponse response;
    try {
        auto request = generateEmbeddings(*m_apiService, texts, std::nullopt, stop);
        response = co_await std::move(request);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        if (self)
            for (const BatchEntry &entry : entries)
                addError(entry.filePath, embedFailurePrefix + errorMessage(e));
        throw;
    }
    if (!self)
        co_return 0;

    QList<IndexedFileRecord> records;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const BatchEntry &entry = entries[i];
        if (i >= response.embeddings.size()) {
            // A file the backend returned no vector for is not indexed.
            addError(entry.filePath, embedFailurePrefix + EmbeddingError::noEmbeddingGenerated().message());
            continue;
        }
        IndexedFileRecord record;
        record.filePath = entry.filePath;
        record.fileName = entry.fileName;
        record.content = texts[i];
        record.embeddingData = IndexedFileRecord::encodeVector(response.embeddings[i]);
        record.fileSize = entry.fileSize;
        record.language = entry.language;
        record.lastModifiedAt = entry.modifiedAt;
        record.indexedAt = QDateTime::currentDateTimeUtc();
        records.append(std::move(record));
    }
    if (records.isEmpty())
        co_return 0;

    // The batch's records in one transaction; when that fails, each one
    // alone, so a record that cannot be written fails only its own file.
    const std::shared_ptr<EmbeddingRepository> repository = m_repository;
    bool batchWritten = false;
    try {
        auto write = repository->saveFiles(records);
        co_await std::move(write);
        batchWritten = true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                QStringLiteral("A batch could not be written at once, its files are written one by one: ") +
                    errorMessage(e));
    }
    if (!self)
        co_return 0;
    if (batchWritten)
        co_return int(records.size());

    int saved = 0;
    for (IndexedFileRecord &record : records) {
        const QString path = record.filePath;
        try {
            auto write = repository->saveFile(std::move(record));
            co_await std::move(write);
            ++saved;
        } catch (const std::exception &e) {
            if (!self)
                co_return saved;
            addError(path, saveFailurePrefix + errorMessage(e));
        }
        if (!self)
            co_return saved;
    }
    co_return saved;
}

QCoro::Task<void> EmbeddingService::removeGoneFiles(std::shared_ptr<EmbeddingRepository> repository)
{
    try {
        auto reading = repository->getAllFilePaths();
        const QStringList stored = co_await std::move(reading);
        QStringList gone;
        for (const QString &path : stored) {
            if (!QFileInfo::exists(path))
                gone.append(path);
        }
        if (gone.isEmpty())
            co_return;
        auto deleting = repository->deleteFiles(gone);
        const qint64 deleted = co_await std::move(deleting);
        logLine(QStringLiteral("🗑️"), QStringLiteral("[INDEX]"),
                QStringLiteral("Removed %1 files that are gone from disk").arg(deleted));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                QStringLiteral("Could not remove the files that are gone from disk, they stay indexed: ") +
                    errorMessage(e));
    }
}

QCoro::Task<QList<FileIndexingStatus>> EmbeddingService::fileStatuses(QString projectPath)
{
    // Everything the work needs of this instance is taken before it waits.
    std::function<QStringList()> walk = [inner = indexableFilesWalk(projectPath)] {
        try {
            return inner();
        } catch (const EmbeddingError &e) {
            // A folder that is gone still lists what its index holds.
            logLine(QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                    QStringLiteral("The project's files could not be listed; showing what the index holds: ") +
                        errorMessage(e));
            return QStringList();
        }
    };
    QList<IndexingError> errors = m_indexingErrors;
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(m_coordinator->switchToProject(projectPath));
    auto reading = repository->getFileListing();
    QList<IndexedFileRecord> records = co_await std::move(reading);
    auto working = fileIndexingStatusesOffThread(std::move(records), std::move(walk), std::move(errors));
    co_return co_await std::move(working);
}

QCoro::Task<void> EmbeddingService::indexProject(QString projectPath, std::stop_token stop)
{
    if (m_isIndexing || !m_coordinator->beginIndexing(projectPath))
        throw EmbeddingError::alreadyIndexing();
    setIndexing(true);
    QPointer<EmbeddingService> self(this);
    const IndexingFlagReset reset([self, coordinator = m_coordinator, projectPath] {
        coordinator->endIndexing(projectPath);
        if (self) {
            if (self->m_progress) {
                self->m_progress.reset();
                Q_EMIT self->progressChanged();
            }
            self->setIndexing(false);
        }
    });
    m_indexingErrors.clear();
    Q_EMIT indexingErrorsChanged();

    std::shared_ptr<IndexDatabase> database = m_coordinator->switchToProject(projectPath);
    m_repository = std::make_shared<EmbeddingRepositoryImpl>(std::move(database));
    Q_EMIT repositoryChanged();

    QStringList files;
    try {
        files = findIndexableFiles(projectPath);
    } catch (const std::exception &) {
        throw EmbeddingError::invalidProjectPath();
    }
    if (files.isEmpty())
        throw EmbeddingError::noFilesToIndex();

    int readCount = 0;
    int indexed = 0;
    const int total = int(files.size());
    for (qsizetype start = 0; start < files.size(); start += m_batchSize) {
        // A stopped run sends no further batch and aborts the one in flight.
        if (stop.stop_requested())
            throw CancelledError();
        try {
            auto batch = processBatch(projectPath, files.mid(start, m_batchSize), &readCount, total, stop);
            indexed += co_await std::move(batch);
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &) {
            // Expected: the batch's files are in the error list; the next batch goes on.
        }
        if (!self)
            co_return;
    }

    if (std::shared_ptr<EmbeddingRepository> repository = m_repository) {
        auto removing = removeGoneFiles(repository);
        co_await std::move(removing);
        if (!self)
            co_return;
        auto read = repository->getProjectMetadata();
        std::optional<ProjectMetadata> metadata = co_await std::move(read);
        if (metadata) {
            metadata->lastIndexedAt = QDateTime::currentDateTimeUtc();
            metadata->totalFiles = indexed;
            auto write = repository->updateProjectMetadata(*metadata);
            co_await std::move(write);
        }
        if (!self)
            co_return;
    }
    m_progress.reset();
    Q_EMIT progressChanged();

    const int failed = int(m_indexingErrors.size());
    if (failed > 0 && indexed == 0)
        throw EmbeddingError::completeIndexingFailure(failed);
    if (failed > 0)
        throw EmbeddingError::partialIndexingFailure(indexed, failed);
}

} // namespace tandro
