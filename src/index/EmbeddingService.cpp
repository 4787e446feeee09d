#include "index/EmbeddingService.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/ProjectPath.h"
#include "base/Text.h"
#include "index/ProjectDatabaseCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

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
    const QFileInfo root(projectPath);
    if (projectPath.isEmpty() || !root.isDir() || !root.isReadable())
        throw EmbeddingError::invalidProjectPath();
    const QString base = QDir::cleanPath(projectPath);

    QStringList found;
    // Depth first, each folder's entries by name; a folder's entries follow it.
    std::function<void(const QString &)> walk = [&](const QString &relativeFolder) {
        const QDir folder(relativeFolder.isEmpty() ? base : base + QLatin1Char('/') + relativeFolder);
        const QFileInfoList entries = folder.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString relative =
                relativeFolder.isEmpty() ? entry.fileName() : relativeFolder + QLatin1Char('/') + entry.fileName();
            bool excluded = false;
            for (const QString &name : m_excludedDirectories)
                excluded = excluded || relative.contains(name);
            if (excluded)
                continue;
            if (m_allowedExtensions.contains(dottedExtension(relative)))
                found.append(base + QLatin1Char('/') + relative);
            if (entry.isDir() && !entry.isSymLink())
                walk(relative);
        }
    };
    walk(QString());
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
    QFile file(path);
    const QFileInfo info(path);
    if (info.isFile() && info.size() > m_maxFileBytes) {
        failure = QStringLiteral("The file is larger than %1 bytes").arg(m_maxFileBytes);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
        return std::nullopt;
    }
    // Read one byte past the limit: a file that grew since it was measured is
    // still refused rather than read whole.
    const QByteArray bytes = file.read(m_maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        failure = file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > m_maxFileBytes) {
        failure = QStringLiteral("The file is larger than %1 bytes").arg(m_maxFileBytes);
        return std::nullopt;
    }
    std::optional<QString> text = text::decodeUtf8Strict(bytes);
    if (!text) {
        failure = QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.")
                      .arg(lastPathComponent(path));
        return std::nullopt;
    }
    const QDateTime modified = info.lastModified();
    entry.filePath = path;
    entry.fileName = lastPathComponent(path);
    entry.fileSize = info.size();
    entry.modifiedAt = modified.isValid() ? modified.toUTC() : QDateTime::currentDateTimeUtc();
    entry.language = IndexedFileRecord::detectLanguage(path);
    return text;
}

QCoro::Task<int> EmbeddingService::processBatch(QString projectPath, QStringList paths, int *readCount, int total)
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
        auto request = generateEmbeddings(*m_apiService, texts);
        response = co_await std::move(request);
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
    } catch (const std::exception &) {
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

QCoro::Task<QList<FileIndexingStatus>> EmbeddingService::fileStatuses(QString projectPath)
{
    EmbeddingRepositoryImpl repository(m_coordinator->switchToProject(projectPath));
    auto reading = repository.getAllFiles();
    const QList<IndexedFileRecord> records = co_await std::move(reading);
    QStringList onDisk;
    try {
        onDisk = findIndexableFiles(projectPath);
    } catch (const EmbeddingError &) {
        // A folder that is gone still lists what its index holds.
    }
    co_return fileIndexingStatuses(records, onDisk, m_indexingErrors);
}

QCoro::Task<void> EmbeddingService::indexProject(QString projectPath)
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
        try {
            auto batch = processBatch(projectPath, files.mid(start, m_batchSize), &readCount, total);
            indexed += co_await std::move(batch);
        } catch (const std::exception &) {
            // The batch's files are in the error list; the next batch goes on.
        }
        if (!self)
            co_return;
    }

    if (std::shared_ptr<EmbeddingRepository> repository = m_repository) {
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
