#include "ui/settings/SettingsPageTable.h"

#include "ui/settings/APIKeysView.h"
#include "ui/settings/ChatModelsView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/ShortcutsView.h"
#include "ui/settings/UpdatesView.h"

namespace tandro::ui {

SettingsPlaceholderPage::SettingsPlaceholderPage(const SettingsOption &option, QWidget *parent)
    : QWidget(parent), m_option(option)
{
    setAccessibleName(rawValue(option));
}

QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services)
{
    if (const auto *preference = std::get_if<PreferencesOption>(&option)) {
        switch (*preference) {
        case PreferencesOption::privacy: return new PrivacySettingsView(services);
        case PreferencesOption::shortcuts: return new ShortcutsView(services.shortcuts);
        case PreferencesOption::updates: return new UpdatesView(services.updaterService, *services.clock);
        }
    }
    if (const auto *models = std::get_if<ModelsOption>(&option)) {
        switch (*models) {
        case ModelsOption::chatModels:
            if (services.appConfigRepository && services.modelSettingsRepository)
                return new ChatModelsView(new ModelsSettingsViewModel(services.appConfigRepository,
                                                                      services.modelSettingsRepository, *services.clock));
            break;
        case ModelsOption::customProviders:
            if (services.byokKeychainManager && services.byokSettingsStore && services.customModelRepository)
                return new APIKeysView({services.byokKeychainManager, services.byokSettingsStore,
                                        services.customModelRepository, nullptr, nullptr},
                                       [openURL = services.openURL](const QString &url) {
                                           if (openURL)
                                               openURL(QUrl(url));
                                       });
            break;
        }
    }
    return new SettingsPlaceholderPage(option);
}

} // namespace tandro::ui
