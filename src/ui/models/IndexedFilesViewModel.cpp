// How the code indexing page lists the project's files off the main thread and runs and reports indexing.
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

// The request's outcome for a failed run, and whether the list is reloaded
// so that the failed files show.
struct IndexingFailureOutcome {
    // What the page is told about the run; indexProject() hands it to setIndexingResult().
    IndexingResult result;
    bool reload = false;
};

// Turns the exception of a failed run into a message for the page. A partial failure with 90 files
// indexed and 10 failed becomes a warning carrying 90 and 10, with a reload; an exception of
// another type becomes an error with its own text and no reload.
IndexingFailureOutcome indexingFailureOutcome(const std::exception &e)
{
    // The pointer form of the cast yields null for other exception types, which then fall through
    // to the general message at the end.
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
        // The remaining kinds need no wording of their own and leave the switch for the general
        // message.
        default: break;
        }
    }
    return {IndexingResult::error(0, errorMessage(e)), false};
}

// The project's list, built off the main thread, with the page `query` asks for.
struct LoadedListing {
    // Kept by the view model after the load, because later pages are read from this same listing.
    std::shared_ptr<FileListing> listing;
    FileListing::Page page;
};

// Translates the page's filter state into a query. The summary has to belong to the listing being
// queried, since the chosen language entry is mapped to stored names through that listing's own
// languages.
FileListing::Query listingQuery(const CodeIndexingListState &state, const FileListing::Summary &summary)
{
    FileListing::Query query;
    query.status = statusFilterKind(state.statusFilter);
    query.languages = storedLanguages(summary.languages, state.languageFilter);
    query.search = state.searchText;
    query.page = state.currentPage;
    query.perPage = codeIndexingItemsPerPage;
    return query;
}

// Builds the list and then reads one page from it. The parameters are taken by value because the
// coroutine outlives its caller's arguments; its copies of the shared pointers keep both services
// alive across the awaits. Failures and cancellation leave as exceptions for reload() to sort out.
QCoro::Task<LoadedListing> loadListing(std::shared_ptr<ProjectDatabaseCoordinator> coordinator,
                                       std::shared_ptr<EmbeddingService> service, QString path,
                                       CodeIndexingListState state, std::stop_token stop)
{
    // The walk, the index's rows and the list live on the listing's own
    // thread and in its own file; only a page comes back.
    auto building = FileListing::build(coordinator->switchToProject(path), service->indexableFilesVisit(path),
                                       service->indexingErrors(), stop);
    LoadedListing loaded;
    loaded.listing = co_await std::move(building);
    // A language the new list lacks reads as "All", as the page will show it.
    if (!availableLanguages(loaded.listing->summary().languages).contains(state.languageFilter))
        state.languageFilter = QString::fromLatin1(allLanguagesEntry);
    // The query is made only now because it needs the summary of the list just built, and the
    // language fallback above must already be applied.
    auto reading = FileListing::page(loaded.listing, listingQuery(state, loaded.listing->summary()));
    loaded.page = co_await std::move(reading);
    co_return loaded;
}

// Empties the index of the project at path. Like loadListing it owns its arguments, so it can
// finish even if the page has gone.
QCoro::Task<void> clearIndexedFiles(std::shared_ptr<ProjectDatabaseCoordinator> coordinator, QString path)
{
    // Held in a local so that the repository lives until the deletion has been awaited.
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(coordinator->switchToProject(path));
    auto clearing = repository->deleteAllFiles();
    co_await std::move(clearing);
}

} // namespace

// Takes the editor's current project as the starting path, then follows project changes and the
// service's signals. The connections name this object as their context, so Qt drops them when it
// is destroyed.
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
        // The path is set before the load starts, because reload() takes both its project and its
        // stop token from the state this call leaves.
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
    // This connection is not queued: for a signal emitted on this object's thread it runs at once
    // and catches the total even if the progress has been cleared before the queued copy reads it.
    // indexProject() needs that total when the list cannot be read after a run.
    connect(service, &EmbeddingService::progressChanged, this, [this] {
        if (const auto &progress = m_embeddingService->progress())
            m_lastProgressTotal = progress->total;
    });
}

// Asks a running index job and any load to stop. Their coroutines may still resume later; they
// find their QPointer null and leave without touching members.
IndexedFilesViewModel::~IndexedFilesViewModel()
{
    m_runStop.request_stop();
    m_loadStop.request_stop();
}

// Only asks for the stop. m_runPath stays set until indexProject() resumes, so no new run can
// start before the old one has ended.
void IndexedFilesViewModel::cancelIndexing()
{
    if (m_runPath)
        m_runStop.request_stop();
}

// Notifies on every assignment, so a run that ends with the same result as the one before is still
// announced.
void IndexedFilesViewModel::setIndexingResult(IndexingResult result)
{
    assignProperty(this, m_indexingResult, std::move(result), &IndexedFilesViewModel::indexingResultChanged,
                   NotifyRule::everyAssignment);
}

// Installs a new list, or an empty one when listing is null, together with the page read for it.
// asked is the filter state at the start of the load and decides whether that page still fits what
// the user sees now.
void IndexedFilesViewModel::setListing(std::shared_ptr<FileListing> listing, FileListing::Page page,
                                       const CodeIndexingListState &asked)
{
    // The summary is copied before the pointer is moved from on the next line; the other way
    // round, listing would be null here.
    m_summary = listing ? listing->summary() : FileListing::Summary();
    m_listing = std::move(listing);
    m_languages = ui::availableLanguages(m_summary.languages);
    if (!m_languages.contains(m_list.languageFilter))
        m_list.languageFilter = QString::fromLatin1(allLanguagesEntry);
    m_pageFiles = std::move(page.rows);
    m_filteredCount = page.count;
    // The page was read for the filters asked for at the load's start, with a
    // language the list lacks read as "All"; filters changed meanwhile ask
    // for their own page.
    const QString askedLanguage = m_languages.contains(asked.languageFilter)
                                      ? asked.languageFilter
                                      : QString::fromLatin1(allLanguagesEntry);
    // Without a list there is nothing to ask for, so the empty page counts as current. Otherwise
    // one difference is enough: if the user typed a search while the list loaded, the page just
    // read is not the one wanted.
    const bool current = !m_listing || (asked.statusFilter == m_list.statusFilter &&
                                         asked.searchText == m_list.searchText &&
                                         askedLanguage == m_list.languageFilter &&
                                         asked.currentPage == m_list.currentPage);
    // A fitting page brings its own number. If the user moved from page 1 to page 3 during the
    // load, 3 is kept, limited to the pages there are, and requested below.
    m_list.currentPage = current ? page.page : std::clamp(m_list.currentPage, 1, totalPages());
    // Makes any page read still under way stale, since it was started before this list was
    // installed.
    ++m_pageRequest;
    Q_EMIT filesStatusChanged();
    if (!current)
        requestPage();
}

int IndexedFilesViewModel::statusCount(CodeIndexingStatusFilter filter) const
{
    switch (filter) {
    case CodeIndexingStatusFilter::all: return int(m_summary.total);
    case CodeIndexingStatusFilter::indexed: return int(m_summary.indexed);
    case CodeIndexingStatusFilter::notIndexed: return int(m_summary.notIndexed);
    case CodeIndexingStatusFilter::failed: return int(m_summary.failed);
    }
    // Reached only for a value outside the enumerators. With no default case, compilers can warn
    // when a new filter is not handled above.
    return 0;
}

// The ui:: prefix selects the free function; the bare name would find this method itself.
qint64 IndexedFilesViewModel::languageCount(const QString &entry) const
{
    return ui::languageCount(m_summary.languages, entry, m_summary.total);
}

// Every filter or page change ends here. Each request takes a new number, which makes the replies
// to earlier ones stale; with no list the empty page is set at once and nothing is read.
void IndexedFilesViewModel::requestPage()
{
    const quint64 request = ++m_pageRequest;
    if (!m_listing) {
        m_pageFiles.clear();
        m_filteredCount = 0;
        m_list.currentPage = 1;
        Q_EMIT listChanged();
        return;
    }
    spawn(readPage(request), QStringLiteral("code index page"));
}

// Reads the page for the filters as they are now and shows it only if nothing newer was asked
// meanwhile. When two quick keystrokes make requests 7 and 8, the reply to 7 finds m_pageRequest
// at 8 and is dropped.
QCoro::Task<void> IndexedFilesViewModel::readPage(quint64 request)
{
    QPointer<IndexedFilesViewModel> self(this);
    // The local copy keeps the list alive during the read and lets the check below notice that it
    // has been replaced.
    const std::shared_ptr<FileListing> listing = m_listing;
    // The query is built before the coroutine suspends, so later changes to m_list do not reach
    // it. attempt() hands a failure back as a value, to be checked below.
    auto reading = attempt(FileListing::page(listing, listingQuery(m_list, m_summary)));
    Attempt<FileListing::Page> read = co_await std::move(reading);
    // A later change, or a new list, asked for another page meanwhile.
    if (!self || request != self->m_pageRequest || listing != self->m_listing)
        co_return;
    // After a failed read the rows and count shown before stay as they were; only a successful one
    // replaces them.
    if (read.failure) {
        projectSettingsDebugLine(QStringLiteral("❌ Failed to read the file list: ") + *read.failure);
    } else {
        m_pageFiles = std::move(read.value->rows);
        m_filteredCount = read.value->count;
        // The reply's page number replaces the one asked for, so the number shown matches the
        // rows.
        m_list.currentPage = read.value->page;
    }
    Q_EMIT listChanged();
}

// Goes back to page 1 because a new search can leave fewer pages: someone on page 5 may now have
// only one. The status and language filters do the same.
void IndexedFilesViewModel::setSearchText(const QString &text)
{
    m_list.searchText = text;
    m_list.currentPage = 1;
    requestPage();
}

void IndexedFilesViewModel::selectStatusFilter(CodeIndexingStatusFilter filter)
{
    m_list.statusFilter = filter;
    m_list.currentPage = 1;
    requestPage();
}

void IndexedFilesViewModel::selectLanguage(const QString &entry)
{
    m_list.languageFilter = entry;
    m_list.currentPage = 1;
    requestPage();
}

void IndexedFilesViewModel::setCurrentPage(int page)
{
    // std::clamp needs an upper bound no lower than its lower one, so totalPages() must be at
    // least 1 even for an empty list.
    m_list.currentPage = std::clamp(page, 1, totalPages());
    requestPage();
}

// On the first page this does nothing, not even a new request; showNextPage() does the same on the
// last page.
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
        {QStringLiteral("doc.text"), statusCount(CodeIndexingStatusFilter::all), QStringLiteral("Total Files")},
        {QStringLiteral("checkmark.circle.fill"), statusCount(CodeIndexingStatusFilter::indexed),
         QStringLiteral("Indexed")},
        {QStringLiteral("circle"), statusCount(CodeIndexingStatusFilter::notIndexed), QStringLiteral("Not Indexed")},
    };
    // The fourth card appears only when there are failures, so the number of cards is three or
    // four.
    if (m_summary.failed > 0)
        cards.append({QStringLiteral("exclamationmark.triangle.fill"), statusCount(CodeIndexingStatusFilter::failed),
                      QStringLiteral("Failed")});
    return cards;
}

// Returns the count alone, or the count and the range shown when the files exceed one page. If a
// page held 50, 120 files on page 3 would give "120 files" and "Showing 101-120".
QStringList IndexedFilesViewModel::resultCountTexts() const
{
    const qint64 count = m_filteredCount;
    QStringList texts{QString::number(count) + QStringLiteral(" file") +
                      (count == 1 ? QString() : QStringLiteral("s"))};
    if (count > codeIndexingItemsPerPage) {
        // Widened to 64 bits before multiplying, so a large page number cannot overflow an int.
        const qint64 first = qint64(m_list.currentPage - 1) * codeIndexingItemsPerPage + 1;
        // The last page is usually not full, so its end is capped at the count: in that example
        // min(150, 120) gives 120.
        const qint64 last = std::min(qint64(m_list.currentPage) * codeIndexingItemsPerPage, count);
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

// The three strings are the symbol name, the title and the hint, in that order in both cases.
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
    // The loads of the project the page leaves end where they are.
    if (path != m_currentProjectPath) {
        m_loadStop.request_stop();
        // A stop source that has been triggered stays triggered. Without a fresh one, each load of
        // the new project would be cancelled as it began.
        m_loadStop = std::stop_source();
    }
    // The path is moved away here, so the comparison has to come first.
    assignProperty(this, m_currentProjectPath, std::move(path), &IndexedFilesViewModel::currentProjectPathChanged);
}

// The page's own path wins; the editor is asked only while the page has none.
std::optional<QString> IndexedFilesViewModel::resolveProjectPath() const
{
    if (m_currentProjectPath)
        return m_currentProjectPath;
    if (m_xcodeObserver)
        if (const std::optional<CodeContext> context = m_xcodeObserver->currentContext())
            return context->projectPath;
    return std::nullopt;
}

// Loads the list for the current project and shows it. Returns the failure's text, or nothing when
// the list was shown, the load was cancelled or no project is open, so an empty return does not by
// itself mean that a new list is in place.
QCoro::Task<std::optional<QString>> IndexedFilesViewModel::reload()
{
    // Loads can overlap, so each gets a number. If load 5 is shown first, a late load 4 is
    // dropped; if 4 ends first it is shown and 5 replaces it.
    const quint64 load = ++m_loadsStarted;
    const std::optional<QString> path = resolveProjectPath();
    if (!path) {
        // Counts the empty list as shown, so an older load still running cannot put its files
        // back.
        m_loadShown = load;
        setListing(nullptr, {}, m_list);
        co_return std::nullopt;
    }
    // Must precede the use of m_loadStop below, because a changed path replaces that stop source.
    setCurrentProjectPath(path);
    QPointer<IndexedFilesViewModel> self(this);
    // The filters are remembered as they were at the start, so setListing() can tell whether they
    // changed during the load.
    const CodeIndexingListState asked = m_list;
    std::optional<LoadedListing> loaded;
    std::optional<QString> failure;
    try {
        // The task holds the services, so a page closed meanwhile leaves them valid.
        auto loading = loadListing(m_coordinator, m_embeddingService, *path, asked, m_loadStop.get_token());
        loaded = co_await std::move(loading);
    } catch (const CancelledError &) {
        // Expected: the page left the project, or went away; nothing to show.
        co_return std::nullopt;
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    // A load of a project that is no longer the page's, or one that a newer
    // load overtook, changes nothing.
    if (!self || self->m_currentProjectPath != path || load < self->m_loadShown)
        co_return failure;
    m_loadShown = load;
    // The failed project's list is emptied, so files from an earlier load are not left standing as
    // if current.
    if (failure) {
        projectSettingsDebugLine(QStringLiteral("❌ Failed to load files: ") + *failure);
        setListing(nullptr, {}, asked);
        co_return failure;
    }
    // This reference points into the listing, so the log line has to be written before the listing
    // is moved into setListing().
    const FileListing::Summary &summary = loaded->listing->summary();
    projectSettingsDebugLine(QStringLiteral("✅ Loaded ") + QString::number(summary.indexed + summary.failed) +
                             QStringLiteral(" indexed + ") + QString::number(summary.notIndexed) +
                             QStringLiteral(" not indexed files"));
    setListing(std::move(loaded->listing), std::move(loaded->page), asked);
    co_return std::nullopt;
}

// For callers with no use for the failure's text; reload() has dealt with the list itself.
QCoro::Task<void> IndexedFilesViewModel::loadFiles()
{
    auto reloading = reload();
    co_await std::move(reloading);
}

// Runs the indexing, then reloads the list and reports the outcome. The reload comes before the
// success or cancelled result because those quote the indexed count, which is taken from the
// reloaded summary.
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
    // Set before the first await, so a second click arriving while the run is suspended is turned
    // away by the check at the top.
    m_runPath = path;
    // An earlier cancel would have left the old source triggered and stopped this run at once.
    m_runStop = std::stop_source();
    const std::stop_token stop = m_runStop.get_token();
    QPointer<IndexedFilesViewModel> self(this);
    // Keeps the service alive for the whole run even if the page is closed and its own pointer
    // goes.
    const std::shared_ptr<EmbeddingService> service = m_embeddingService;

    // The outcome is only noted in the handlers and acted on after them, because C++ does not
    // allow co_await inside a catch block.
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
    // The run is over from here on: cancelIndexing() no longer has anything to stop, and a new run
    // may start while the list reloads.
    m_runPath.reset();
    if (failure) {
        // Shown before the reload, so the user need not wait for the list to learn that the run
        // failed.
        setIndexingResult(failure->result);
        if (failure->reload) {
            auto reloading = reload();
            co_await std::move(reloading);
        }
        co_return;
    }
    // Also done after a cancelled run, since files may have been stored before it stopped.
    auto reloading = reload();
    const std::optional<QString> reloadFailure = co_await std::move(reloading);
    if (!self)
        co_return;
    if (cancelled) {
        projectSettingsDebugLine(QStringLiteral("⏹️ Indexing cancelled"));
        // If the reload failed the list was emptied, so there is no count to quote and 0 is given.
        setIndexingResult(IndexingResult::cancelled(reloadFailure ? 0 : statusCount(CodeIndexingStatusFilter::indexed)));
        co_return;
    }
    // The run stored its files; a list that could not be read afterwards must
    // not read as "0 files indexed".
    if (reloadFailure)
        setIndexingResult(IndexingResult::warning(
            m_lastProgressTotal, 0, QStringLiteral("The file list could not be loaded: ") + *reloadFailure));
    else
        setIndexingResult(IndexingResult::success(statusCount(CodeIndexingStatusFilter::indexed)));
}

// Deletes the project's stored index and reloads, so the files and counts shown come from the
// emptied database. With no project open it does nothing.
QCoro::Task<void> IndexedFilesViewModel::clearIndex()
{
    // The database of the project open now, not of whichever load ran last.
    const std::optional<QString> path = resolveProjectPath();
    if (!path)
        co_return;
    QPointer<IndexedFilesViewModel> self(this);
    // The task works on copies of the coordinator and the path, so closing the page does not
    // disturb the deletion.
    auto clearing = attempt(clearIndexedFiles(m_coordinator, *path));
    const Attempt<void> cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    // A failed deletion is logged and the list stays as it is; no reload follows.
    if (cleared.failure) {
        projectSettingsDebugLine(QStringLiteral("❌ Failed to clear index: ") + *cleared.failure);
        co_return;
    }
    auto reloading = reload();
    co_await std::move(reloading);
}

} // namespace tandro::ui
