// The code indexing page: statistics, indexing with its progress, search, filters and the paged file list.
#pragma once

#include "base/Clock.h"
#include "ui/models/CodeIndexingListModel.h"
#include "ui/models/IndexedFilesViewModel.h"
#include "ui/settings/ProjectSettingsWidgets.h"

#include <QDialog>
#include <QPointer>
#include <QSettings>

#include <memory>

class QMenu;

namespace tandro::ui {

class IndexingProgressView;

// The code indexing page: statistics, the automatic-indexing switch, Index
// Project with its progress sheet, Clear Index, search, status and language
// filters, and the file list fifty to a page.
class CodeIndexingView : public QWidget {
    Q_OBJECT
public:
    static QString autoIndexPreferenceKey() { return QStringLiteral("autoIndexOnProjectChange"); }

    // The page owns the view model.
    CodeIndexingView(std::unique_ptr<IndexedFilesViewModel> viewModel, std::shared_ptr<QSettings> preferences,
                     Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CodeIndexingView() override;

    // The list, its filters and pages are the view model's; the page
    // renders them and forwards the user's choices.
    IndexedFilesViewModel *viewModel() const { return m_viewModel.get(); }

    // The user's actions.
    void startIndexing();
    void startClearing();
    static void copyPath(const FileIndexingStatus &file);

    // What it shows, for tests and screenshots.
    bool autoIndexEnabled() const { return m_autoIndexEnabled; }
    bool showIndexingProgress() const { return m_showIndexingProgress; }
    QDialog *progressSheet() const { return m_progressSheet; }
    IndexingProgressView *progressView() const { return m_progressView; }
    QAbstractButton *indexButton() const { return m_indexButton; }
    // "c / t files · p%" beside the button while a run of this page goes on.
    QString runProgressText() const { return m_runProgress->isHidden() ? QString() : m_runProgress->text(); }
    QAbstractButton *clearButton() const { return m_clearButton; }
    QAbstractButton *autoIndexSwitch() const { return m_autoIndexSwitch; }
    ProjectSearchField *searchField() const { return m_search; }
    QMenu *languageMenu() const { return m_languageMenu; }
    QAbstractButton *previousButton() const { return m_previous; }
    QAbstractButton *nextButton() const { return m_next; }
    QList<QAbstractButton *> pageButtons() const { return m_pageButtons; }

protected:
    void showEvent(QShowEvent *event) override;
    // Closing the window that holds the page stops a run the page started.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshActions();
    void refreshSheet();
    void setShowIndexingProgress(bool show);
    QWidget *buildStatCard(const IndexedFilesViewModel::StatCard &card);
    QWidget *buildStatusChip(CodeIndexingStatusFilter filter);
    QWidget *buildLanguageGroup();
    QWidget *buildFileRow(const FileIndexingStatus &file);
    QWidget *buildEmptyState();
    QWidget *buildPagination();

    std::unique_ptr<IndexedFilesViewModel> m_viewModel;
    std::shared_ptr<QSettings> m_preferences;
    Clock &m_clock;
    bool m_autoIndexEnabled = false;
    bool m_showIndexingProgress = false;
    // The sheet was closed while a run went on: its result opens it again.
    bool m_resultPending = false;
    QPointer<QWidget> m_watchedWindow;

    QHBoxLayout *m_statsRow = nullptr;
    SettingsSwitch *m_autoIndexSwitch = nullptr;
    SettingsContentButton *m_indexButton = nullptr;
    QHBoxLayout *m_indexButtonRow = nullptr;
    TextLabel *m_runProgress = nullptr;
    SettingsContentButton *m_clearButton = nullptr;
    ProjectSearchField *m_search = nullptr;
    QVBoxLayout *m_filterArea = nullptr;
    QVBoxLayout *m_projectArea = nullptr;
    QVBoxLayout *m_countArea = nullptr;
    QVBoxLayout *m_listArea = nullptr;
    QMenu *m_languageMenu = nullptr;
    QList<QAbstractButton *> m_pageButtons;
    QAbstractButton *m_previous = nullptr;
    QAbstractButton *m_next = nullptr;
    bool m_indexingShown = false;

    QPointer<QDialog> m_progressSheet;
    IndexingProgressView *m_progressView = nullptr;
};

} // namespace tandro::ui
