// The custom prompts page: search, Add Prompt and a two-column grid of prompt cards with their switches.
#pragma once

#include "ui/models/CustomPromptsViewModel.h"
#include "ui/settings/ProjectSettingsWidgets.h"
#include "ui/settings/PromptEditorSheet.h"

#include <QPointer>

#include <memory>

namespace tandro::ui {


// The custom prompts page: a search field, Add Prompt, and the prompts as a
// two-column grid of cards with edit, duplicate, delete, the active switch
// and the scope switch. A failure of the view model shows in a banner that
// can be dismissed.
class CustomPromptsView : public QWidget {
    Q_OBJECT
public:
    explicit CustomPromptsView(std::unique_ptr<CustomPromptsViewModel> viewModel, QWidget *parent = nullptr);
    ~CustomPromptsView() override;

    CustomPromptsViewModel *viewModel() const { return m_viewModel.get(); }

    // The sheets: the new-prompt one while showAddPrompt, the edit one for
    // editingPrompt.
    void setShowAddPrompt(bool show);
    void setEditingPrompt(std::optional<PromptEntity> prompt);
    bool showAddPrompt() const { return m_sheets.showAdd(); }
    const std::optional<PromptEntity> &editingPrompt() const { return m_sheets.editing(); }
    PromptEditorSheet *presentedSheet() const { return m_sheets.sheet(); }

    // For tests and screenshots.
    ProjectSearchField *searchField() const { return m_search; }
    QAbstractButton *addButton() const { return m_add; }
    QList<QWidget *> cards() const;
    // The card of a prompt and its controls.
    QWidget *card(const QUuid &id) const;
    QStringList emptyStateTexts() const;
    QWidget *errorBanner() const { return m_banner; }

private:
    void refresh();
    void refreshBanner();
    QWidget *buildCard(const PromptEntity &prompt);
    QWidget *buildEmptyState();
    PromptEditorSheet *buildSheet(std::optional<PromptEntity> prompt);

    std::unique_ptr<CustomPromptsViewModel> m_viewModel;
    ProjectSearchField *m_search = nullptr;
    SettingsContentButton *m_add = nullptr;
    RoundedPanel *m_banner = nullptr;
    TextLabel *m_bannerText = nullptr;
    QVBoxLayout *m_listArea = nullptr;
    QWidget *m_listContent = nullptr;
    ProjectSheetPresenter<PromptEditorSheet, PromptEntity> m_sheets;
};

} // namespace tandro::ui
