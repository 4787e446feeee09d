// The views' one way to the services: the registry's instances they need and the chat's view model.
#pragma once

#include "app/ServiceRegistry.h"
#include "chat/ChatServices.h"

#include <QObject>

#include <memory>

namespace tandro {

class AuthenticationState;
class ChatViewModel;

// The one object through which the views reach the services: the registry's
// instance for each key the views need, and the chat view model built with
// everything a chat works with. Main thread only; it lives as long as the
// application.
class DependencyContainer : public QObject {
    Q_OBJECT
public:
    explicit DependencyContainer(ServiceRegistry &container = ServiceRegistry::shared(), QObject *parent = nullptr);
    ~DependencyContainer() override;

    ServiceRegistry &container() const { return *m_container; }
    // Resolved on first use (it reads the keychain), not when the facade is made.
    const std::shared_ptr<AuthenticationState> &authenticationState() const;

    std::shared_ptr<SwiftDataContainer> swiftDataContainer() const;
    std::shared_ptr<TokenStore> tokenStore() const;
    std::shared_ptr<APIService> apiService() const;
    // Stops the process when no observer is registered yet: the application
    // registers its own before it shows the chat.
    std::shared_ptr<XcodeObserverProtocol> xcodeObserver() const;
    std::shared_ptr<ToolSettingsStore> toolSettingsStore() const;
    std::shared_ptr<FileCheckpointService> fileCheckpointService() const;
    std::shared_ptr<CopilotStateProviderProtocol> copilotService() const;
    std::shared_ptr<ProviderAPIService> providerAPIService() const;
    std::shared_ptr<AgentsConfigService> agentsConfigService() const;
    std::shared_ptr<MCPClientService> mcpClientService() const;
    std::shared_ptr<XcodeMCPCodeApplier> xcodeMCPCodeApplier() const;
    std::shared_ptr<SystemMessageBuilder> systemMessageBuilder() const;
    std::shared_ptr<CommandMessageBuilder> commandMessageBuilder() const;

    // A new chat view model: its own chat repository, settings repository,
    // git service, stream handler and merge processor over the shared
    // singletons. Released on the main thread whichever thread drops it last.
    std::shared_ptr<ChatViewModel> makeChatViewModel();

private:
    ServiceRegistry *m_container;
    mutable std::shared_ptr<AuthenticationState> m_authenticationState;
    // The sign-in flag as the chat follows it.
    mutable std::shared_ptr<AuthenticationStateProtocol> m_chatAuthentication;
};

} // namespace tandro
