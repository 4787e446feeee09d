// The memory page: search, Add Memory, and the open project's memories as cards, or an empty or error state.
#pragma once

#include "ui/models/MemoryViewModel.h"
#include "ui/settings/ProjectSettingsWidgets.h"
#include "ui/settings/MemoryEditorSheet.h"

#include <QPointer>

#include <memory>

namespace tandro::ui {


// The memory page: search, Add Memory, and the open project's memories as
// cards, or the loading, error or empty state.
class ProjectMemoryView : public QWidget {
    Q_OBJECT
public:
    enum class ContentState { loading, error, list, empty };

    explicit ProjectMemoryView(std::unique_ptr<MemoryViewModel> viewModel, QWidget *parent = nullptr);
    ~ProjectMemoryView() override;

    MemoryViewModel *viewModel() const { return m_viewModel.get(); }
    ContentState contentState() const { return m_state; }

    void setShowAddMemory(bool show);
    void setEditingMemory(std::optional<MemoryEntity> memory);
    bool showAddMemory() const { return m_sheets.showAdd(); }
    MemoryEditorSheet *presentedSheet() const { return m_sheets.sheet(); }

    // For tests and screenshots.
    ProjectSearchField *searchField() const { return m_search; }
    QAbstractButton *addButton() const { return m_add; }
    QList<QWidget *> cards() const;
    QWidget *card(const QUuid &id) const;
    QStringList contentTexts() const;
    QAbstractButton *dismissButton() const { return m_dismiss; }

private:
    void refresh();
    QWidget *buildCard(const MemoryEntity &memory);
    QWidget *buildCentred(const QString &symbol, DynamicColor symbolColor, const QStringList &lines);
    MemoryEditorSheet *buildSheet(std::optional<MemoryEntity> memory);

    std::unique_ptr<MemoryViewModel> m_viewModel;
    ProjectSearchField *m_search = nullptr;
    SettingsContentButton *m_add = nullptr;
    QVBoxLayout *m_contentArea = nullptr;
    QWidget *m_content = nullptr;
    QAbstractButton *m_dismiss = nullptr;
    ContentState m_state = ContentState::empty;
    ProjectSheetPresenter<MemoryEditorSheet, MemoryEntity> m_sheets;
};

} // namespace tandro::ui
