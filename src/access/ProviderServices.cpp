// Building the user-key keychain manager, its settings store and the chat routing service.
#include "access/ProviderServices.h"

#include "base/AppPaths.h"

namespace tandro {

// Builds the three objects behind user-key access and chat routing, handing each the dependencies
// it is given. Nothing is cached here: each call makes a new instance, so keeping a single one is
// up to the caller.
std::shared_ptr<BYOKKeychainManager> makeBYOKKeychainManager(std::shared_ptr<KeychainServiceProtocol> keychainService)
{
    return std::make_shared<BYOKKeychainManager>(std::move(keychainService));
}

std::shared_ptr<BYOKSettingsStore> makeBYOKSettingsStore()
{
    // The store takes the preferences opened here, so callers need not supply any.
    return std::make_shared<BYOKSettingsStore>(appPaths::openPreferences());
}

std::shared_ptr<ProviderAPIService> makeProviderAPIService(std::shared_ptr<APIService> apiService,
                                                           std::shared_ptr<BYOKKeychainManager> byokKeychainManager,
                                                           std::shared_ptr<CustomModelRepository> customModelRepository,
                                                           std::shared_ptr<CopilotServiceProtocol> copilotService,
                                                           std::shared_ptr<XcodeObserverProtocol> xcodeObserver,
                                                           QString byokSystemPrompt, ToolSchemaMaker toolSchema)
{
    // The session argument is left at its null default, which makes the service create its own.
    // The parent stays null too: the shared_ptr owns the object, and a QObject parent would delete
    // it a second time.
    return std::make_shared<ProviderAPIService>(std::move(apiService), std::move(byokKeychainManager),
                                                std::move(customModelRepository), std::move(copilotService),
                                                std::move(xcodeObserver), std::move(byokSystemPrompt),
                                                std::move(toolSchema));
}

} // namespace tandro
