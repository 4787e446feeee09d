// A whole project's indexing run: the walk and reads on a thread, embedding batches, stored records.
#include "index/EmbeddingService.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/Async.h"
#include "base/Background.h"
#include "base/Log.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"
#include "index/Logging.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "base/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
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

// The prefix tells, in the error list, which of the three stages a file failed in: reading,
// embedding or storing.
const QString readFailurePrefix = QStringLiteral("Failed to read file: ");
const QString embedFailurePrefix = QStringLiteral("Failed to generate embeddings: ");
const QString saveFailurePrefix = QStringLiteral("Failed to save to database: ");

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is returned. For
// "src/a.cpp" the slash is at 3 and the result is "a.cpp".
QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "." and the extension of the last component, or "" without one.
QString dottedExtension(const QString &relativePath)
{
    const QString name = lastPathComponent(relativePath);
    // Searched in the last component only, so the dot in "v1.2/Makefile" doesn't count. The last
    // dot wins: "a.tar.gz" gives ".gz", while ".gitignore" gives the whole name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// Resets the busy flag at every way out of a run.
class IndexingFlagReset {
public:
    explicit IndexingFlagReset(std::function<void()> reset) : m_reset(std::move(reset)) {}
    ~IndexingFlagReset() { m_reset(); }
    // Not copyable, because every copy would run the reset once more when it is destroyed.
    IndexingFlagReset(const IndexingFlagReset &) = delete;
    IndexingFlagReset &operator=(const IndexingFlagReset &) = delete;

private:
    std::function<void()> m_reset;
};

} // namespace

// The size ceiling from the settings. A missing key, text that is no number, zero and negative
// values all fall back to the default.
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

// Signals real changes only, so setting the same state twice emits once.
void EmbeddingService::setIndexing(bool indexing)
{
    if (m_isIndexing == indexing)
        return;
    m_isIndexing = indexing;
    Q_EMIT isIndexingChanged();
}

// Files one failure under a fresh id and the current UTC time. A failed file can be listed more
// than once, and indexProject takes the length of this list as its number of failures.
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

// The returned function owns copies of the path and both filters and holds no pointer to the
// service, so it can run on another thread and after the service is gone.
std::function<QStringList()> EmbeddingService::indexableFilesWalk(QString projectPath) const
{
    return [projectPath = std::move(projectPath), allowed = m_allowedExtensions, excluded = m_excludedDirectories] {
        return findIndexableFiles(projectPath, allowed, excluded);
    };
}

// Like indexableFilesWalk, but hands over each path as it is found instead of building a list. The
// visitor returns false to end the walk.
std::function<void(const std::function<bool(const QString &)> &)>
EmbeddingService::indexableFilesVisit(QString projectPath) const
{
    return [projectPath = std::move(projectPath), allowed = m_allowedExtensions,
            excluded = m_excludedDirectories](const std::function<bool(const QString &)> &visit) {
        walkIndexableFiles(projectPath, allowed, excluded, visit);
    };
}

QStringList EmbeddingService::findIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                                 const QStringList &excludedDirectories)
{
    QStringList found;
    walkIndexableFiles(projectPath, allowedExtensions, excludedDirectories, [&found](const QString &path) {
        found.append(path);
        return true;
    });
    return found;
}

void EmbeddingService::walkIndexableFiles(const QString &projectPath, const QSet<QString> &allowedExtensions,
                                          const QStringList &excludedDirectories,
                                          const std::function<bool(const QString &)> &visit)
{
    // The walk descends by folder descriptors from the project's own: a
    // folder swapped for a link while it runs is skipped, never followed out.
    const std::shared_ptr<const ProjectRoot> root = projectPath.isEmpty() ? nullptr : ProjectRoot::open(projectPath);
    ProjectFd top = root ? root->openFolder(QStringLiteral(".")) : ProjectFd{{}, ENOENT};
    // Thrown before the first visit, so an empty, missing or unopenable project folder is told
    // apart from one that merely holds no matching files.
    if (!top.isValid())
        throw EmbeddingError::invalidProjectPath();
    // Cleaning drops a trailing slash, so "/srv/app/" and "/srv/app" both yield
    // "/srv/app/src/a.cpp". The paths must come out the same on every run, as the stored rows are
    // found by path.
    const QString base = QDir::cleanPath(projectPath);

    // Shared by all levels of the recursion: once the visitor says no, each open level leaves its
    // loop and still closes its folder.
    bool ended = false;
    // Depth first, each folder's entries by name; a folder's entries follow it.
    std::function<void(int, const QString &)> walk = [&](int folderFd, const QString &relativeFolder) {
        // On success the stream owns the descriptor and closedir closes it; on failure it is still
        // ours and has to be closed by hand. A folder that can't be opened as a stream is skipped
        // without an error.
        DIR *dir = fdopendir(folderFd);
        if (!dir) {
            ::close(folderFd);
            return;
        }
        struct Entry {
            QString name;
            // The name exactly as the file system gave it. Decoding a name that isn't valid text
            // can lose bytes, so opening uses these and not the decoded name.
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
            // Some file systems don't report the type of an entry, so it is looked up. Without
            // following links, a link to a folder doesn't count as a folder, just as in the case
            // above.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                folder = fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            entries.push_back({QFile::decodeName(entry->d_name), QByteArray(entry->d_name), folder});
        }
        // readdir promises no order. Sorting makes repeated walks over an unchanged project visit
        // the same files in the same sequence.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        for (const Entry &entry : entries) {
            if (ended)
                break;
            const QString relative =
                relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
            bool excluded = false;
            // Matched as a substring of the relative path, not as a whole component: "build"
            // leaves out "build/a.cpp" and "src/rebuild.cpp" alike. An excluded folder is not
            // entered, so its whole subtree drops out.
            for (const QString &name : excludedDirectories)
                excluded = excluded || relative.contains(name);
            if (excluded)
                continue;
            // Every entry named like a source file is listed; what is not a
            // regular file inside the project is reported when it is read.
            if (allowedExtensions.contains(dottedExtension(relative)) && !visit(base + QLatin1Char('/') + relative)) {
                ended = true;
                break;
            }
            // A folder whose name has an allowed extension has already been passed to the visitor
            // above, and it is entered here as well.
            if (!entry.folder)
                continue;
            ProjectRoot::runStepHook("walk", relative);
            // O_NOFOLLOW: a folder swapped for a link since it was listed is skipped.
            const int child =
                openat(fd, entry.bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            // The recursive call takes over the child descriptor and closes it. A folder that
            // can't be opened is passed over and its siblings go on.
            if (child >= 0)
                walk(child, relative);
        }
        // Closed only after all children are done, because they are opened relative to this
        // descriptor. The number of folders open at once therefore grows with the depth, not with
        // the size, of the project.
        closedir(dir);
    };
    // Releasing gives the descriptor to the walk, which closes it; keeping it in top as well would
    // close it twice.
    walk(top.fd.release(), QString());
}

// What the walking thread needs of the service, copied for it.
struct EmbeddingService::FeedRules {
    QString projectPath;
    QSet<QString> allowedExtensions;
    QStringList excludedDirectories;
    qint64 maxFileBytes = 0;
    // At least 1, which indexProject enforces when it fills the rules.
    int batchSize = 1;
};

// The batches the walking thread may hand over before the run takes them:
// it waits for a free one, or for the stop.
class EmbeddingService::FeedSlots {
public:
    explicit FeedSlots(int free) : m_free(free) {}
    // False when stopped before a batch was free.
    bool acquire(std::stop_token stop)
    {
        // The wait ends on a free slot or on a stop request, so a thread held up by a slow run can
        // still be ended. If a slot is free, it is granted even when the stop has been requested
        // already.
        std::unique_lock lock(m_mutex);
        if (!m_available.wait(lock, stop, [this] { return m_free > 0; }))
            return false;
        --m_free;
        return true;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_free;
        }
        // Notified after the lock is given up, so the woken thread doesn't run straight into a
        // held mutex.
        m_available.notify_one();
    }

private:
    std::mutex m_mutex;
    // The _any variant is needed because the plain condition variable has no wait that takes a
    // stop token.
    std::condition_variable_any m_available;
    // Guarded by m_mutex: the walking thread takes slots while the run gives them back.
    int m_free;
};

// Walks the project twice on the calling thread: first to count, then to read and hand over
// batches. Only the read batches are held in memory, and their number is limited by the slots.
void EmbeddingService::feedFilesBlocking(const FeedRules &rules, ChannelWriter<FeedItem> &writer, FeedSlots &room,
                                         std::stop_token runStop)
{
    // Ends when the run is stopped or no longer reads the feed.
    std::stop_source halt;
    // Both callbacks feed one stop source, so everything below checks a single token. If either
    // side has stopped already, the callback runs at once during construction.
    const std::stop_callback onRunStop(runStop, [&halt] { halt.request_stop(); });
    const std::stop_callback onFeedDropped(writer.stopToken(), [&halt] { halt.request_stop(); });
    const std::stop_token stop = halt.get_token();

    // Counted first, so the progress has its total; only the count is kept.
    int total = 0;
    walkIndexableFiles(rules.projectPath, rules.allowedExtensions, rules.excludedDirectories,
                       [&total, &stop](const QString &) {
                           ++total;
                           return !stop.stop_requested();
                       });
    // A stop leaves the count incomplete, so it must not be sent as the total.
    if (stop.stop_requested())
        return;
    // The total goes first and takes no slot. It is sent even when it is 0, which is how the run
    // learns that there is nothing to index.
    writer.push(FeedItem{total, {}});

    QList<ReadFile> batch;
    // Waits for a slot before giving the batch away. The exchange leaves an empty list behind for
    // the next files; a false result means stopped and ends the walk.
    const auto handOver = [&] {
        if (!room.acquire(stop))
            return false;
        writer.push(FeedItem{std::nullopt, std::exchange(batch, {})});
        return true;
    };
    walkIndexableFiles(rules.projectPath, rules.allowedExtensions, rules.excludedDirectories,
                       [&](const QString &path) {
                           if (stop.stop_requested())
                               return false;
                           ReadFile file;
                           // Set before reading, because readSourceFile fills the entry only on
                           // success and a failed file still needs its path for the error list.
                           file.entry.filePath = path;
                           file.text = readSourceFile(rules.projectPath, path, rules.maxFileBytes, file.entry,
                                                      file.failure);
                           batch.append(std::move(file));
                           // Goes on while the batch isn't full, otherwise hands it over. With a
                           // batch size of 10 and 25 files, batches leave after the 10th and 20th
                           // file and the last 5 are sent after the walk.
                           return batch.size() < rules.batchSize || handOver();
                       });
    if (!batch.isEmpty() && !stop.stop_requested())
        handOver();
}

// Moves the blocking walk to a background thread. The rules, writer, slots and token are handed
// over by value or shared pointer, so the thread never reaches back into the service.
QCoro::Task<void> EmbeddingService::feedFiles(FeedRules rules, ChannelWriter<FeedItem> writer,
                                              std::shared_ptr<FeedSlots> room, std::stop_token stop)
{
    // The walk's failure reaches the run through the feed.
    auto feeding = inBackground(
        [](FeedRules feedRules, ChannelWriter<FeedItem> feedWriter, std::shared_ptr<FeedSlots> feedRoom,
           std::stop_token runStop) {
            try {
                feedFilesBlocking(feedRules, feedWriter, *feedRoom, std::move(runStop));
                feedWriter.finish();
            } catch (...) {
                // Nobody awaits this work directly, so the exception travels through the channel
                // and is thrown where the run takes its next item. A walk that was stopped ends
                // with finish, not as a failure.
                feedWriter.fail(std::current_exception());
            }
            return true;
        },
        std::move(rules), std::move(writer), std::move(room), std::move(stop));
    co_await std::move(feeding);
}

// Returns the text and fills entry, or returns nothing and puts a readable reason in failure. It
// uses only its arguments, so it can run on the walking thread.
std::optional<QString> EmbeddingService::readSourceFile(const QString &projectPath, const QString &path,
                                                        qint64 maxFileBytes, BatchEntry &entry, QString &failure)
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
    // The descriptor is handed over together with the size ceiling; the callee supplies the reason
    // when it refuses the file.
    std::optional<RegularFileContents> contents = readRegularFile(opened.fd.release(), maxFileBytes, failure);
    if (!contents)
        return std::nullopt;
    // Strict decoding rejects a file with broken bytes instead of storing and embedding text with
    // replacement characters in it.
    std::optional<QString> text = text::decodeUtf8Strict(contents->bytes);
    if (!text) {
        failure = QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.")
                      .arg(lastPathComponent(path));
        return std::nullopt;
    }
    entry.filePath = path;
    entry.fileName = lastPathComponent(path);
    // Size and time come with the contents that were read, not from a second lookup by path that
    // could meet a newer file.
    entry.fileSize = contents->size;
    entry.modifiedAt = contents->modifiedAt;
    entry.language = IndexedFileRecord::detectLanguage(path);
    return text;
}

// Embeds and stores one batch and returns how many files were stored. Read and save failures are
// only listed; an embedding failure lists every file of the batch and is thrown on, and the caller
// then moves to the next batch.
QCoro::Task<int> EmbeddingService::processBatch(QList<ReadFile> files, std::stop_token stop)
{
    QStringList texts;
    QList<BatchEntry> entries;
    for (ReadFile &file : files) {
        if (!file.text) {
            addError(file.entry.filePath, readFailurePrefix + file.failure);
            continue;
        }
        // texts and entries grow together, so index i means the same file in both, and later in
        // the response as well. Unreadable files are left out of both.
        texts.append(std::move(*file.text));
        entries.append(std::move(file.entry));
    }
    if (texts.isEmpty())
        co_return 0;

    // The service may be destroyed while this coroutine waits. After every wait its members may be
    // touched only once this pointer has been checked.
    QPointer<EmbeddingService> self(this);
    EmbeddingsResponse response;
    try {
        auto request = generateEmbeddings(*m_apiService, texts, std::nullopt, stop);
        response = co_await std::move(request);
    } catch (const CancelledError &) {
        // Caught ahead of the general handler so that a cancelled request doesn't mark the batch's
        // files as failed.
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
        // Vectors belong to files by position. With three files and two vectors, the third file is
        // reported and the first two are stored.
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
    // The retry hangs on this flag because C++ allows no co_await inside a catch handler.
    bool batchWritten = false;
    try {
        // Passed as a copy: the records are needed again below if the transaction fails.
        auto write = repository->saveFiles(records);
        co_await std::move(write);
        batchWritten = true;
    } catch (const std::exception &e) {
        logLine(lcIndex(), QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                QStringLiteral("A batch could not be written at once, its files are written one by one: ") +
                    errorMessage(e));
    }
    if (!self)
        co_return 0;
    if (batchWritten)
        co_return int(records.size());

    // The failed transaction stored nothing, so counting starts at 0 and every record is tried
    // again.
    int saved = 0;
    for (IndexedFileRecord &record : records) {
        // Copied before the record is moved into the write, since a failure still has to name the
        // file.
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

// Deletes the rows of files that no longer exist on disk. Cancellation is passed on, while other
// failures are logged and swallowed, so a failed cleanup doesn't fail an indexing run whose files
// are already stored.
QCoro::Task<void> EmbeddingService::removeGoneFiles(std::shared_ptr<EmbeddingRepository> repository,
                                                  std::stop_token stop)
{
    // A page of stored paths at a time, looked up on disk off this thread:
    // neither every path of a big index nor a million lookups at once.
    constexpr int pageSize = 5000;
    try {
        QStringList gone;
        qint64 afterId = 0;
        while (true) {
            if (stop.stop_requested())
                throw CancelledError();
            auto reading = repository->getFilePathsPage(afterId, pageSize);
            QList<StoredFilePath> page = co_await std::move(reading);
            if (page.isEmpty())
                break;
            // Has to be read before the page is moved into the background check. The next page
            // begins behind this id.
            afterId = page.last().id;
            auto checking = inBackground(
                [](QList<StoredFilePath> stored) {
                    QStringList missing;
                    // A link whose target is gone counts as missing too, because the check follows
                    // links.
                    for (const StoredFilePath &file : stored)
                        if (!QFileInfo::exists(file.path))
                            missing.append(file.path);
                    return missing;
                },
                std::move(page));
            gone += co_await std::move(checking);
        }
        if (gone.isEmpty())
            co_return;
        // The last chance to stop before the deletion, which removes all collected paths in one
        // transaction.
        if (stop.stop_requested())
            throw CancelledError();
        auto deleting = repository->deleteFiles(gone);
        const qint64 deleted = co_await std::move(deleting);
        logLine(lcIndex(), QStringLiteral("🗑️"), QStringLiteral("[INDEX]"),
                QStringLiteral("Removed %1 files that are gone from disk").arg(deleted));
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        logLine(lcIndex(), QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                QStringLiteral("Could not remove the files that are gone from disk, they stay indexed: ") +
                    errorMessage(e));
    }
}

// Combines three sources: the rows of the index, the files on disk and the errors of the latest
// run. It opens a repository of its own, so it works without a run having set m_repository.
QCoro::Task<QList<FileIndexingStatus>> EmbeddingService::fileStatuses(QString projectPath)
{
    // Everything the work needs of this instance is taken before it waits.
    std::function<QStringList()> walk = [inner = indexableFilesWalk(projectPath)] {
        try {
            return inner();
        } catch (const EmbeddingError &e) {
            // A folder that is gone still lists what its index holds.
            logLine(lcIndex(), QStringLiteral("⚠️"), QStringLiteral("[INDEX]"),
                    QStringLiteral("The project's files could not be listed; showing what the index holds: ") +
                        errorMessage(e));
            // An empty walk lets the stored rows still be shown; passing the error on would lose
            // the whole list.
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

// Takes batches from the walking thread one at a time, embeds and stores them, then removes
// vanished files and updates the project's row. Single failures collect in the error list and turn
// into an exception only at the very end, when everything that could be stored is stored.
QCoro::Task<void> EmbeddingService::indexProject(QString projectPath, std::stop_token stop)
{
    // Checks this service first, then claims the project at the coordinator. The throw comes
    // before the reset guard exists, so a refused call can't release the claim of the run that
    // holds it.
    if (m_isIndexing || !m_coordinator->beginIndexing(projectPath))
        throw EmbeddingError::alreadyIndexing();
    setIndexing(true);
    QPointer<EmbeddingService> self(this);
    // The guard holds the coordinator itself, so the claim on the project ends even if the service
    // is gone by then. Only the service's own state depends on self.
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

    // The walk and the reading run on a thread of their own, a few batches
    // ahead; dropping the feed (at any way out of this run) ends that thread.
    auto [writer, feed] = makeChannel<FeedItem>();
    // Limits how many batches can be read ahead. It is shared because the walking thread may
    // outlive this coroutine for a moment.
    const auto room = std::make_shared<FeedSlots>(readAheadBatches);
    spawn(feedFiles(FeedRules{projectPath, m_allowedExtensions, m_excludedDirectories, m_maxFileBytes,
                              std::max(1, m_batchSize)},
                    std::move(writer), room, stop),
          QStringLiteral("code index walk"));

    int readCount = 0;
    int indexed = 0;
    // Stays empty until the feed has delivered its count, which keeps "not counted" apart from
    // "counted zero".
    std::optional<int> total;
    while (true) {
        // A stopped run takes no further batch and aborts the one in flight.
        if (stop.stop_requested())
            throw CancelledError();
        std::optional<FeedItem> item;
        try {
            auto next = feed.next(stop);
            item = co_await std::move(next);
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &) {
            // A failed walk arrives here through the feed, and every such failure is reported as
            // an invalid project path.
            throw EmbeddingError::invalidProjectPath();
        }
        if (!self)
            co_return;
        if (!item)
            break;
        // An item carries either the total or a batch. The total takes no slot, so this branch
        // must leave before the release below.
        if (item->total) {
            total = *item->total;
            if (*total == 0)
                throw EmbeddingError::noFilesToIndex();
            continue;
        }
        // Given back before the batch is processed, so the thread can read another one while this
        // one waits for its embeddings.
        room->release();
        if (item->files.isEmpty())
            continue;
        // One report per batch: the files read so far and the last of them.
        QString lastRead = m_progress ? m_progress->currentFile : QString();
        for (const ReadFile &file : item->files)
            if (file.text) {
                // Only files that could be read are counted: with a total of 10 and 2 unreadable
                // files, the progress ends at 8 of 10.
                ++readCount;
                lastRead = file.entry.fileName;
            }
        // Files added since the count keep the total at least the count read.
        m_progress = IndexingProgress{readCount, std::max(total.value_or(0), readCount), lastRead};
        Q_EMIT progressChanged();
        try {
            auto batch = processBatch(std::move(item->files), stop);
            indexed += co_await std::move(batch);
        } catch (const CancelledError &) {
            // A stop has to end the whole run, so it must not fall into the handler below, which
            // moves on to the next batch.
            throw;
        } catch (const std::exception &) {
            // Expected: the batch's files are in the error list; the next batch goes on.
        }
        if (!self)
            co_return;
    }
    // The feed can end without a total when the walk was stopped during its count.
    if (!total)
        throw EmbeddingError::noFilesToIndex();

    if (std::shared_ptr<EmbeddingRepository> repository = m_repository) {
        // Runs after the last batch, so the lookup on disk also covers the rows this run has just
        // written.
        auto removing = removeGoneFiles(repository, stop);
        co_await std::move(removing);
        if (!self)
            co_return;
        auto read = repository->getProjectMetadata();
        std::optional<ProjectMetadata> metadata = co_await std::move(read);
        // Without a project row nothing is written; this run doesn't create one.
        if (metadata) {
            metadata->lastIndexedAt = QDateTime::currentDateTimeUtc();
            // The number of files stored by this run, not the number of rows in the index.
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
    // Nothing stored and 3 errors is a complete failure; 5 stored and 2 errors is a partial one,
    // and those 5 stay in the index. No errors means a normal return. In each case the guard
    // clears the busy flag on the way out.
    if (failed > 0 && indexed == 0)
        throw EmbeddingError::completeIndexingFailure(failed);
    if (failed > 0)
        throw EmbeddingError::partialIndexingFailure(indexed, failed);
}

} // namespace tandro
