// Gathers what the settings sheet works with from the registry's shared instances and the preferences store.
#include "app/SettingsSheetServices.h"

#include "access/BYOKKeychainManager.h"
#include "access/BYOKSettingsStore.h"
#include "agent/ToolSettingsStore.h"
#include "base/AppPaths.h"
#include "index/EmbeddingService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"
#include "xcode/XcodeEditorState.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "services/AnalyticsService.h"
#include "services/MCPBridgeProbe.h"
#include "store/MCPServerRepository.h"
#include "toolserver/MCPClientService.h"
#include "services/UpdaterService.h"
#include "store/AppConfigRepository.h"
#include "store/CustomModelRepository.h"
#include "store/ModelSettingsRepository.h"
#include "ui/settings/ShortcutSettings.h"

namespace tandro {

// Fills one struct with the settings sheet's services, mostly by resolving registry keys at once,
// so a singleton not built before is built during this call. The tool settings store and the tool
// server client come through the dependency container instead. The embedding service and the
// editor observer are handed over as functions that resolve when called. Those functions keep a
// reference to the registry, which must therefore outlive the returned struct and its copies.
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
    // Resolved on each call, not here: this key yields a new indexer on every resolve, so every
    // call gets its own and opening the sheet builds none.
    services.embeddingService = [&registry] { return registry.embeddingService().resolve(); };
    services.projectDatabaseCoordinator = registry.projectDatabaseCoordinator().resolve();
    services.promptRepository = registry.promptRepository().resolve();
    services.memoryRepository = registry.memoryRepository().resolve();
    services.xcodeObserver = [&registry] {
        // Gives null when no observer is registered, or when the registered one does not also
        // implement XcodeEditorStateProtocol, so callers must check. Asking the registry on each
        // call lets the sheet see an observer registered after it was opened.
        return std::dynamic_pointer_cast<XcodeEditorStateProtocol>(registry.xcodeObserver().resolve());
    };
    services.byokKeychainManager = registry.byokKeychainManager().resolve();
    services.byokSettingsStore = registry.byokSettingsStore().resolve();
    services.customModelRepository = registry.customModelRepository().resolve();
    services.appConfigRepository = registry.appConfigRepository().resolve();
    services.modelSettingsRepository = registry.modelSettingsRepository().resolve();
    services.mcpServerRepository = registry.mcpServerRepository().resolve();
    services.mcpClientService = dependencies.mcpClientService();
    services.mcpBridgeProbe = [] { return probeMCPBridge(); };
    services.authRepository = registry.authRepository().resolve();
    services.authenticationState = registry.authenticationState().resolve();
    services.apiService = registry.apiService().resolve();
    services.docGeneratorSettingsRepository = registry.docGeneratorSettingsRepository().resolve();
    services.testGeneratorSettingsRepository = registry.testGeneratorSettingsRepository().resolve();
    return services;
}

} // namespace tandro
