#include "ui/models/IndexedFilesViewModel.h"

#include "base/Attempt.h"
#include "base/Async.h"
#include "base/Error.h"
#include "base/Observable.h"
#include "index/EmbeddingRepository.h"
#include "index/EmbeddingService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "ui/models/ProjectSettingsSupport.h"

#include <QPointer>

#include <algorithm>

namespace tandro::ui {

namespace {

using StatusKind = FileIndexingStatus::Status::Kind;

// The listed files of the project's index with their status, and how many of
// them the index holds.
struct IndexedFilesListing {
    QList<FileIndexingStatus> rows;
    int recordCount = 0;
};

QList<FileIndexingStatus> indexedFilesWithStatus(const QList<FileIndexingStatus> &files, StatusKind kind)
{
    QList<FileIndexingStatus> matching;
    for (const FileIndexingStatus &file : files)
        if (file.status.kind == kind)
            matching.append(file);
    return matching;
}

// The request's outcome for a failed run, and whether the list is reloaded
// so that the failed files show.
struct IndexingFailureOutcome {
    IndexingResult result;
    bool reload = false;
};

IndexingFailureOutcome indexingFailureOutcome(const std::exception &e)
{
    if (const auto *embedding = dynamic_cast<const EmbeddingError *>(&e)) {
        switch (embedding->kind()) {
        case EmbeddingErrorKind::completeIndexingFailure:
            return {IndexingResult::error(embedding->failed(),
                                          QStringLiteral("Check your API key and network connection.")),
                    true};
        case EmbeddingErrorKind::partialIndexingFailure:
            return {IndexingResult::warning(embedding->indexed(), embedding->failed(),
                                            QStringLiteral("Some files failed during the embedding process. Check "
                                                           "the file list for details.")),
                    true};
        case EmbeddingErrorKind::noFilesToIndex:
            return {IndexingResult::error(0, QStringLiteral("No files found to index in this project")), false};
        default: break;
        }
    }
    return {IndexingResult::error(0, errorMessage(e)), false};
}

QCoro::Task<IndexedFilesListing> listIndexedFiles(std::shared_ptr<ProjectDatabaseCoordinator> coordinator,
                                                  std::shared_ptr<EmbeddingService> service, QString path)
{
    // Only the columns the list shows, a page of rows at a time; the walk
    // and the files' sizes and dates are read off the main thread.
    EmbeddingRepositoryImpl repository(coordinator->switchToProject(path));
    auto reading = repository.getFileListing();
    QList<IndexedFileRecord> records = co_await std::move(reading);
    IndexedFilesListing listing;
    listing.recordCount = int(records.size());
    auto working = fileIndexingStatusesOffThread(std::move(records), service->indexableFilesWalk(path),
                                                 service->indexingErrors());
    listing.rows = co_await std::move(working);
    co_return listing;
}

QCoro::Task<void> clearIndexedFiles(std::shared_ptr<ProjectDatabaseCoordinator> coordinator, QString path)
{
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(coordinator->switchToProject(path));
    auto clearing = repository->deleteAllFiles();
    co_await std::move(clearing);
}

} // namespace

IndexedFilesViewModel::IndexedFilesViewModel(std::shared_ptr<EmbeddingService> embeddingService,
                                             std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                                             std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver, QObject *parent)
    : QObject(parent),
      m_embeddingService(std::move(embeddingService)),
      m_coordinator(std::move(projectDatabaseCoordinator)),
      m_xcodeObserver(std::move(xcodeObserver))
{
    if (m_xcodeObserver) {
        if (const std::optional<CodeContext> context = m_xcodeObserver->currentContext())
            m_currentProjectPath = context->projectPath;
    }
    QPointer<IndexedFilesViewModel> self(this);
    m_projectSubscription = followProjectPath(m_xcodeObserver, true, [self](const std::optional<QString> &path) {
        if (!self)
            return;
        // A run for the project the editor left ends.
        if (self->m_runPath && self->m_runPath != path)
            self->cancelIndexing();
        self->setCurrentProjectPath(path);
        spawn(self->loadFiles(), QStringLiteral("code index list"));
    });

    // The service's flag and progress are copied when they change, read at
    // the time the copy runs, so a burst of changes arrives as one.
    EmbeddingService *service = m_embeddingService.get();
    connect(service, &EmbeddingService::isIndexingChanged, this,
            [this] { assignProperty(this, m_isIndexing, m_embeddingService->isIndexing(),
                                    &IndexedFilesViewModel::isIndexingChanged); },
            Qt::QueuedConnection);
    connect(service, &EmbeddingService::progressChanged, this,
            [this] {
                m_indexingProgress = m_embeddingService->progress();
                Q_EMIT indexingProgressChanged();
            },
            Qt::QueuedConnection);
    connect(service, &EmbeddingService::progressChanged, this, [this] {
        if (const auto &progress = m_embeddingService->progress())
            m_lastProgressTotal = progress->total;
    });
}

IndexedFilesViewModel::~IndexedFilesViewModel() { m_runStop.request_stop(); }

void IndexedFilesViewModel::cancelIndexing()
{
    if (m_runPath)
        m_runStop.request_stop();
}

void IndexedFilesViewModel::setIndexingResult(IndexingResult result)
{
    assignProperty(this, m_indexingResult, std::move(result), &IndexedFilesViewModel::indexingResultChanged,
                   NotifyRule::everyAssignment);
}

void IndexedFilesViewModel::setFilesStatus(QList<FileIndexingStatus> files)
{
    if (files == m_filesStatus)
        return;
    m_filesStatus = std::move(files);
    m_indexedFiles = indexedFilesWithStatus(m_filesStatus, StatusKind::indexed);
    m_notIndexedFiles = indexedFilesWithStatus(m_filesStatus, StatusKind::notIndexed);
    m_failedFiles = indexedFilesWithStatus(m_filesStatus, StatusKind::failed);
    ++m_filesGeneration;
    m_list.correctAfterReload(m_filesStatus, m_filesGeneration);
    Q_EMIT filesStatusChanged();
}

const QList<FileIndexingStatus> &IndexedFilesViewModel::filteredFiles()
{
    return m_list.filtered(m_filesStatus, m_filesGeneration);
}

QList<FileIndexingStatus> IndexedFilesViewModel::paginatedFiles()
{
    return pageOfFiles(filteredFiles(), m_list.currentPage);
}

int IndexedFilesViewModel::totalPages() { return ui::totalPages(int(filteredFiles().size())); }

const QStringList &IndexedFilesViewModel::availableLanguages()
{
    return m_list.languages(m_filesStatus, m_filesGeneration);
}

int IndexedFilesViewModel::statusCount(CodeIndexingStatusFilter filter) const
{
    switch (filter) {
    case CodeIndexingStatusFilter::all: return int(m_filesStatus.size());
    case CodeIndexingStatusFilter::indexed: return int(m_indexedFiles.size());
    case CodeIndexingStatusFilter::notIndexed: return int(m_notIndexedFiles.size());
    case CodeIndexingStatusFilter::failed: return int(m_failedFiles.size());
    }
    return 0;
}

void IndexedFilesViewModel::setSearchText(const QString &text)
{
    m_list.searchText = text;
    m_list.currentPage = 1;
    Q_EMIT listChanged();
}

void IndexedFilesViewModel::selectStatusFilter(CodeIndexingStatusFilter filter)
{
    m_list.statusFilter = filter;
    m_list.currentPage = 1;
    Q_EMIT listChanged();
}

void IndexedFilesViewModel::selectLanguage(const QString &entry)
{
    m_list.languageFilter = entry;
    m_list.currentPage = 1;
    Q_EMIT listChanged();
}

void IndexedFilesViewModel::setCurrentPage(int page)
{
    m_list.currentPage = std::clamp(page, 1, totalPages());
    Q_EMIT listChanged();
}

void IndexedFilesViewModel::showPreviousPage()
{
    if (m_list.currentPage > 1)
        setCurrentPage(m_list.currentPage - 1);
}

void IndexedFilesViewModel::showNextPage()
{
    if (m_list.currentPage < totalPages())
        setCurrentPage(m_list.currentPage + 1);
}

QList<IndexedFilesViewModel::StatCard> IndexedFilesViewModel::statCards() const
{
    QList<StatCard> cards{
        {QStringLiteral("doc.text"), int(m_filesStatus.size()), QStringLiteral("Total Files")},
        {QStringLiteral("checkmark.circle.fill"), int(m_indexedFiles.size()), QStringLiteral("Indexed")},
        {QStringLiteral("circle"), int(m_notIndexedFiles.size()), QStringLiteral("Not Indexed")},
    };
    if (!m_failedFiles.isEmpty())
        cards.append({QStringLiteral("exclamationmark.triangle.fill"), int(m_failedFiles.size()),
                      QStringLiteral("Failed")});
    return cards;
}

QStringList IndexedFilesViewModel::resultCountTexts()
{
    const int count = int(filteredFiles().size());
    QStringList texts{QString::number(count) + QStringLiteral(" file") +
                      (count == 1 ? QString() : QStringLiteral("s"))};
    if (count > codeIndexingItemsPerPage) {
        const int first = (m_list.currentPage - 1) * codeIndexingItemsPerPage + 1;
        const int last = std::min(m_list.currentPage * codeIndexingItemsPerPage, count);
        texts.append(QStringLiteral("Showing ") + QString::number(first) + QStringLiteral("-") +
                     QString::number(last));
    }
    return texts;
}

QString IndexedFilesViewModel::projectLineText() const
{
    if (m_currentProjectPath)
        return QStringLiteral("Project: ") + *m_currentProjectPath;
    return QStringLiteral("No project detected. Open a file in Xcode or choose the project folder in the chat window.");
}

QStringList IndexedFilesViewModel::emptyStateTexts() const
{
    if (!m_list.searchText.isEmpty())
        return {QStringLiteral("magnifyingglass"), QStringLiteral("No results for '") + m_list.searchText +
                                                       QStringLiteral("'"),
                QStringLiteral("Try adjusting your search or filters")};
    return {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("No files found"),
            QStringLiteral("Click 'Index Project' to start indexing")};
}

void IndexedFilesViewModel::setCurrentProjectPath(std::optional<QString> path)
{
    assignProperty(this, m_currentProjectPath, std::move(path), &IndexedFilesViewModel::currentProjectPathChanged);
}

std::optional<QString> IndexedFilesViewModel::resolveProjectPath() const
{
    if (m_currentProjectPath)
        return m_currentProjectPath;
    if (m_xcodeObserver)
        if (const std::optional<CodeContext> context = m_xcodeObserver->currentContext())
            return context->projectPath;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> IndexedFilesViewModel::reload()
{
    const std::optional<QString> path = resolveProjectPath();
    if (!path) {
        setFilesStatus({});
        co_return std::nullopt;
    }
    setCurrentProjectPath(path);
    QPointer<IndexedFilesViewModel> self(this);
    // Held by the task, so a page closed meanwhile leaves them valid.
    const std::shared_ptr<EmbeddingService> service = m_embeddingService;
    auto listing = attempt(listIndexedFiles(m_coordinator, service, *path));
    Attempt<IndexedFilesListing> listed = co_await std::move(listing);
    const std::optional<QString> failure = listed.failure;
    // A load of a project that is no longer the page's changes nothing.
    if (!self || self->m_currentProjectPath != path)
        co_return failure;
    if (failure) {
        projectSettingsDebugLine(QStringLiteral("❌ Failed to load files: ") + *failure);
        setFilesStatus({});
        co_return failure;
    }
    QList<FileIndexingStatus> rows = std::move(listed.value->rows);
    const int recordCount = listed.value->recordCount;
    projectSettingsDebugLine(QStringLiteral("✅ Loaded ") + QString::number(recordCount) + QStringLiteral(" indexed + ") +
                             QString::number(rows.size() - recordCount) + QStringLiteral(" not indexed files"));
    setFilesStatus(std::move(rows));
    co_return std::nullopt;
}

QCoro::Task<void> IndexedFilesViewModel::loadFiles()
{
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> IndexedFilesViewModel::indexProject()
{
    // One run at a time: a second click while one goes on starts nothing.
    if (m_runPath)
        co_return;
    const std::optional<QString> path = resolveProjectPath();
    if (!path) {
        setIndexingResult(IndexingResult::error(0, noProjectMessage()));
        co_return;
    }
    setCurrentProjectPath(path);
    setIndexingResult(IndexingResult::inProgress());
    m_lastProgressTotal = 0;
    m_runPath = path;
    m_runStop = std::stop_source();
    const std::stop_token stop = m_runStop.get_token();
    QPointer<IndexedFilesViewModel> self(this);
    const std::shared_ptr<EmbeddingService> service = m_embeddingService;

    std::optional<IndexingFailureOutcome> failure;
    bool cancelled = false;
    try {
        auto run = service->indexProject(*path, stop);
        co_await std::move(run);
    } catch (const CancelledError &) {
        cancelled = true;
    } catch (const std::exception &e) {
        projectSettingsDebugLine(QStringLiteral("❌ Indexing failed: ") + errorMessage(e));
        failure = indexingFailureOutcome(e);
    }
    if (!self)
        co_return;
    m_runPath.reset();
    if (failure) {
        setIndexingResult(failure->result);
        if (failure->reload) {
            auto reloading = reload();
            co_await std::move(reloading);
        }
        co_return;
    }
    auto reloading = reload();
    const std::optional<QString> reloadFailure = co_await std::move(reloading);
    if (!self)
        co_return;
    if (cancelled) {
        projectSettingsDebugLine(QStringLiteral("⏹️ Indexing cancelled"));
        setIndexingResult(IndexingResult::cancelled(reloadFailure ? 0 : int(m_indexedFiles.size())));
        co_return;
    }
    // The run stored its files; a list that could not be read afterwards must
    // not read as "0 files indexed".
    if (reloadFailure)
        setIndexingResult(IndexingResult::warning(
            m_lastProgressTotal, 0, QStringLiteral("The file list could not be loaded: ") + *reloadFailure));
    else
        setIndexingResult(IndexingResult::success(int(m_indexedFiles.size())));
}

QCoro::Task<void> IndexedFilesViewModel::clearIndex()
{
    // The database of the project open now, not of whichever load ran last.
    const std::optional<QString> path = resolveProjectPath();
    if (!path)
        co_return;
    QPointer<IndexedFilesViewModel> self(this);
    auto clearing = attempt(clearIndexedFiles(m_coordinator, *path));
    const Attempt<void> cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    if (cleared.failure) {
        projectSettingsDebugLine(QStringLiteral("❌ Failed to clear index: ") + *cleared.failure);
        co_return;
    }
    auto reloading = reload();
    co_await std::move(reloading);
}

} // namespace tandro::ui
