// The custom providers page: one card per provider, at most one open, its alerts and the custom model sheet.
#pragma once

#include "ui/common/AlertSheet.h"
#include "ui/settings/CustomModelSheet.h"
#include "ui/models/APIKeysSettingsViewModel.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>



namespace tandro::ui {

class APIKeysProviderCard;
class CustomModelSheet;

// Models > Custom Providers: one card per provider, at most one open, the
// "Error" and "Success" alerts of the view model, and the custom model sheet.
class APIKeysView : public QWidget {
    Q_OBJECT
public:
    // openURL: hands a provider's key page to the browser.
    APIKeysView(APIKeysSettingsServices services, std::function<void(const QString &)> openURL,
                QWidget *parent = nullptr);
    ~APIKeysView() override;

    APIKeysSettingsViewModel &viewModel() { return *m_viewModel; }
    APIKeysProviderCard *card(AIProvider provider) const { return m_cards.value(provider); }

    // The custom model sheet: open while a provider is set.
    std::optional<AIProvider> showAddModelSheet() const { return m_showAddModelSheet; }
    const std::optional<AIModelConfiguration> &editingModelConfig() const { return m_editingModelConfig; }
    // To add (no model) or to edit a copy of model.
    void openModelSheet(AIProvider provider, std::optional<AIModelConfiguration> model);
    // Adds or updates the working model (by its id) and closes the sheet.
    void saveModelConfiguration(AIProvider provider);
    // Closes the sheet without saving.
    void dismissModelSheet();
    CustomModelSheet *sheet() const { return m_sheet; }

    AlertSheet *errorAlert() const { return m_errorAlert; }
    AlertSheet *successAlert() const { return m_successAlert; }

private:
    void refresh();
    void focusSavedModel();
    void setShowAddModelSheet(std::optional<AIProvider> provider);
    AlertSheet *showAlert(const QString &title, const QString &message, std::function<void()> onClose);

    APIKeysSettingsViewModel *m_viewModel;
    std::function<void(const QString &)> m_openURL;
    QMap<AIProvider, APIKeysProviderCard *> m_cards;
    std::optional<AIModelConfiguration> m_editingModelConfig;
    std::optional<AIProvider> m_showAddModelSheet;
    QPointer<CustomModelSheet> m_sheet;
    // The model just added or edited: its row takes the focus once shown.
    std::optional<QUuid> m_focusModel;
    QPointer<AlertSheet> m_errorAlert;
    QPointer<AlertSheet> m_successAlert;
};

} // namespace tandro::ui
