#include "app/SettingsSheetServices.h"

#include "agent/ToolSettingsStore.h"
#include "base/AppPaths.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "services/AnalyticsService.h"
#include "services/UpdaterService.h"
#include "ui/settings/ShortcutSettings.h"

namespace tandro {

ui::SettingsServices settingsSheetServices(const DependencyContainer &dependencies,
                                           std::shared_ptr<ui::ShortcutSettingsProtocol> shortcuts)
{
    ServiceRegistry &registry = dependencies.container();
    ui::SettingsServices services;
    services.analytics = registry.analyticsService().resolve();
    services.toolSettingsStore = dependencies.toolSettingsStore();
    services.updaterService = registry.updaterService().resolve();
    services.shortcuts = std::move(shortcuts);
    services.preferences = appPaths::openPreferences();
    services.openURL = &DesktopWebAuthSession::openInSystemBrowser;
    services.appConfigRepository = registry.appConfigRepository().resolve();
    services.authRepository = registry.authRepository().resolve();
    services.authenticationState = registry.authenticationState().resolve();
    services.apiService = registry.apiService().resolve();
    services.docGeneratorSettingsRepository = registry.docGeneratorSettingsRepository().resolve();
    services.testGeneratorSettingsRepository = registry.testGeneratorSettingsRepository().resolve();
    return services;
}

} // namespace tandro
