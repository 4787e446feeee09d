// How the service registry builds the user-key and chat-routing entries, one instance each.
#pragma once

#include "access/BYOKKeychainManager.h"
#include "access/BYOKSettingsStore.h"
#include "access/ProviderAPIService.h"

#include <memory>

// How the service registry builds the user-key and chat-routing entries, one
// instance each.
namespace tandro {

// `byokKeychainManager`: over keychainService.
std::shared_ptr<BYOKKeychainManager> makeBYOKKeychainManager(std::shared_ptr<KeychainServiceProtocol> keychainService);

// `byokSettingsStore`: over the user's preferences.
std::shared_ptr<BYOKSettingsStore> makeBYOKSettingsStore();

// `providerAPIService`: the editor observer must be registered before the
// first resolve. byokSystemPrompt is the persona put in front of user-key and
// Copilot conversations; toolSchema makes the schema of tools sent to providers.
std::shared_ptr<ProviderAPIService> makeProviderAPIService(std::shared_ptr<APIService> apiService,
                                                           std::shared_ptr<BYOKKeychainManager> byokKeychainManager,
                                                           std::shared_ptr<CustomModelRepository> customModelRepository,
                                                           std::shared_ptr<CopilotServiceProtocol> copilotService,
                                                           std::shared_ptr<XcodeObserverProtocol> xcodeObserver,
                                                           QString byokSystemPrompt, ToolSchemaMaker toolSchema);

} // namespace tandro
