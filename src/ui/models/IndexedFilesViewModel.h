// The code indexing page's state: the project's files and their index state, a run's progress and outcome.
#pragma once

#include "base/Publisher.h"
#include "index/FileListing.h"
#include "index/IndexingStatus.h"
#include "ui/models/CodeIndexingListModel.h"
#include "xcode/XcodeEditorState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {
class EmbeddingService;
class ProjectDatabaseCoordinator;
} // namespace tandro

namespace tandro::ui {

// The outcome of the last indexing request, as the progress sheet shows it.
struct IndexingResult {
    enum class Kind { success, error, warning, inProgress, cancelled };
    Kind kind = Kind::inProgress;
    int indexed = 0; // success, warning; cancelled: what the index keeps
    int failed = 0;  // error, warning
    QString message; // error, warning

    static IndexingResult success(int indexed) { return {Kind::success, indexed, 0, {}}; }
    static IndexingResult error(int failed, QString message) { return {Kind::error, 0, failed, std::move(message)}; }
    static IndexingResult warning(int indexed, int failed, QString message)
    {
        return {Kind::warning, indexed, failed, std::move(message)};
    }
    static IndexingResult inProgress() { return {}; }
    static IndexingResult cancelled(int indexed) { return {Kind::cancelled, indexed, 0, {}}; }
    bool operator==(const IndexingResult &) const = default;
};

// The state behind the code indexing page: the open project's source files
// with their state in the project's index, the progress of a run this view
// model started, and the outcome of the last request. Follows the editor's
// project and reloads when it changes. Main thread only.
class IndexedFilesViewModel : public QObject {
    Q_OBJECT
public:
    static QString noProjectMessage() { return QStringLiteral("No project detected. Open a file in Xcode or choose the project folder in the chat window first."); }

    // observer may be null: no project is then known until one is loaded.
    IndexedFilesViewModel(std::shared_ptr<EmbeddingService> embeddingService,
                          std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                          std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver, QObject *parent = nullptr);
    ~IndexedFilesViewModel() override;

    bool isIndexing() const { return m_isIndexing; }
    const std::optional<IndexingProgress> &indexingProgress() const { return m_indexingProgress; }
    const std::optional<QString> &currentProjectPath() const { return m_currentProjectPath; }
    const IndexingResult &indexingResult() const { return m_indexingResult; }
    // The page resets the result when it starts a request.
    void setIndexingResult(IndexingResult result);

    // The page's list, read from the project's index a page at a time: the
    // view model holds the page shown, the counts and the languages, never
    // every file. The status and language filters, the search and the page
    // shown: a new search, status or language shows page 1, a page is kept
    // within the count. listState() follows each change at once; its page of
    // rows is read off the main thread and listChanged notifies when it
    // arrives (a later change supersedes one still being read). A new file
    // list puts the page back within the count and a language that no longer
    // occurs back to "All" before filesStatusChanged.
    const CodeIndexingListState &listState() const { return m_list; }
    // The rows of the page shown.
    const QList<FileIndexingStatus> &paginatedFiles() const { return m_pageFiles; }
    // The files that pass the filters and the search.
    qint64 filteredCount() const { return m_filteredCount; }
    int totalPages() const { return ui::totalPages(m_filteredCount); }
    // "All", then the list's languages.
    const QStringList &availableLanguages() const { return m_languages; }
    // The whole list's files with that status, or with that language entry.
    int statusCount(CodeIndexingStatusFilter filter) const;
    qint64 languageCount(const QString &entry) const;
    void setSearchText(const QString &text);
    void selectStatusFilter(CodeIndexingStatusFilter filter);
    void selectLanguage(const QString &entry);
    void setCurrentPage(int page);
    bool hasPreviousPage() const { return m_list.currentPage >= 2; }
    bool hasNextPage() const { return m_list.currentPage < totalPages(); }
    // Nothing happens on the first or last page.
    void showPreviousPage();
    void showNextPage();

    // What the page shows of the list.
    struct StatCard {
        QString symbol;
        int value = 0;
        QString title;
        bool operator==(const StatCard &) const = default;
    };
    // Total, indexed and not indexed files, then the failed ones when there are any.
    QList<StatCard> statCards() const;
    // "51 files", then "Showing 1-50" when the list has more than one page.
    QStringList resultCountTexts() const;
    // "Project: /p", or that no project was detected.
    QString projectLineText() const;
    // What shows in place of an empty list: a symbol, a title and a hint.
    QStringList emptyStateTexts() const;
    // The numbers of the page buttons, and whether an ellipsis follows them.
    QList<int> pageNumbers() const { return pageWindow(m_list.currentPage, totalPages()); }
    bool showsPageEllipsis() const { return totalPages() >= 6; }

    // None of them throws. A call of indexProject while a run it started
    // goes on changes nothing.
    QCoro::Task<void> loadFiles();
    QCoro::Task<void> indexProject();
    // Stops the run indexProject started, within the batch in flight; the
    // index keeps what was stored and the result reads cancelled. So do a
    // change of the editor's project and the end of the view model.
    void cancelIndexing();
    // Whether a run this view model started goes on (set at the call, before
    // the service reports it).
    bool isRunning() const { return m_runPath.has_value(); }
    QCoro::Task<void> clearIndex();

Q_SIGNALS:
    void filesStatusChanged();
    void isIndexingChanged();
    void indexingProgressChanged();
    void currentProjectPathChanged();
    void indexingResultChanged();
    void listChanged();

private:
    std::optional<QString> resolveProjectPath() const;
    // A new list (none: empty) with its first page read for the filters of
    // `asked`, which are put right for it.
    void setListing(std::shared_ptr<FileListing> listing, FileListing::Page page, const CodeIndexingListState &asked);
    void setCurrentProjectPath(std::optional<QString> path);
    // The list of the project; the error's text when it could not be read.
    // A load for a project that stopped being current meanwhile, or that a
    // newer load overtook, changes nothing.
    QCoro::Task<std::optional<QString>> reload();
    // Reads the page listState() asks for.
    void requestPage();
    QCoro::Task<void> readPage(quint64 request);

    std::shared_ptr<EmbeddingService> m_embeddingService;
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
    std::shared_ptr<XcodeEditorStateProtocol> m_xcodeObserver;
    Subscription m_projectSubscription;

    std::shared_ptr<FileListing> m_listing;
    FileListing::Summary m_summary;
    QStringList m_languages{QString::fromLatin1(allLanguagesEntry)};
    QList<FileIndexingStatus> m_pageFiles;
    qint64 m_filteredCount = 0;
    CodeIndexingListState m_list;
    // The latest page asked for, and the latest load started and shown.
    quint64 m_pageRequest = 0;
    quint64 m_loadsStarted = 0;
    quint64 m_loadShown = 0;
    // Stops the loads of the project the page left.
    std::stop_source m_loadStop;
    bool m_isIndexing = false;
    std::optional<IndexingProgress> m_indexingProgress;
    std::optional<QString> m_currentProjectPath;
    IndexingResult m_indexingResult;
    int m_lastProgressTotal = 0; // of the running request
    // The project of the run indexProject started, and its stop.
    std::optional<QString> m_runPath;
    std::stop_source m_runStop;
};

} // namespace tandro::ui
