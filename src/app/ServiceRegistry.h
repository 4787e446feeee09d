// The composition root: one process-wide registry yielding every long-lived service and store by key.
#pragma once

#include "base/SourceLocation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The composition root: every long-lived service, repository, store and
// message builder is obtained by key from one process-wide registry.
//
// A key is the name of its accessor on ServiceRegistry (`chatRepository()`).
// Its declaration fixes the type it yields, how one instance is built (the
// build function resolves the keys it needs from the same registry), its
// scope (one instance for the process, or a new one on every resolve) and
// whether the build must run on the main thread. Singletons are built lazily
// on their first resolve, so one resolve may build a chain of services.
//
//   auto chats = ServiceRegistry::shared().chatRepository().resolve();
//   registry.keychainService().registerBuilder([](ServiceRegistry &) { return keychain; });
//
// Resolution and registration are serialised by one recursive lock; build
// functions run while it is held, and their nested resolves re-enter it.
// The accessors and their build functions are in AppServices.cpp; a module
// that lands later adds its keys there.
namespace tandro {

class KeychainServiceProtocol;
class KeychainStore;
class TokenStore;
class APIService;
class AuthenticationState;
class UserSessionManager;
class AppConfigRepository;
class AuthRepository;
class SwiftDataContainer;
class ModelContext;
class SettingsRepository;
class CheckpointRepository;
class MemoryRepository;
class PromptRepository;
class ModelSettingsRepository;
class ToolSettingsRepository;
class TestGeneratorSettingsRepository;
class DocGeneratorSettingsRepository;
class AgentsConfigRepository;
class MCPServerRepository;
class CustomModelRepository;
class BYOKKeychainManager;
class BYOKSettingsStore;
class CopilotLSPClient;
class MCPClientService;
class XcodeMCPCodeApplier;
class CopilotService;
class CopilotSignOutProtocol;
class CopilotStateProviderProtocol;
class ProviderAPIService;
class ChatRepository;
class ToolSettingsStore;
class AgentsConfigService;
class CodeBlockDetector;
class StreamingResponseHandler;
class SystemMessageBuilder;
class CommandMessageBuilder;
class GitService;
class FileCheckpointService;
class XcodeObserverProtocol;
class AutocompleteSettings;
class AutocompleteService;
class InlineErrorButtonManager;
class AnalyticsServiceProtocol;
class UpdaterService;
class ErrorService;
class ProjectDatabaseCoordinator;
class EmbeddingService;
class IndexSyncService;
class MentionService;
class AutomaticUpdateCheck;

enum class ServiceScope { singleton, perResolve };

class ServiceRegistry;

template <class T>
using ServiceBuilder = std::function<std::shared_ptr<T>(ServiceRegistry &)>;

// What a key's accessor declares about it.
struct ServiceDeclaration {
    const char *name = "";
    ServiceScope scope = ServiceScope::singleton;
    // Set for keys whose build must run on the main thread: where the key is
    // declared, named when the process stops because it did not.
    std::optional<SourceLocation> mainThread;
    std::function<std::shared_ptr<void>(ServiceRegistry &)> build;
};

// The handle an accessor returns.
template <class T>
class ServiceFactory {
public:
    ServiceFactory(ServiceRegistry &registry, ServiceDeclaration declaration)
        : m_registry(&registry), m_declaration(std::move(declaration))
    {
    }

    // The key's instance: the singleton (built by the first call) or a new one.
    std::shared_ptr<T> resolve() const;
    // Replaces the key's build function from now on and drops the instance
    // the key held, so the next resolve builds with the new one.
    void registerBuilder(ServiceBuilder<T> build) const;

private:
    ServiceRegistry *m_registry;
    ServiceDeclaration m_declaration;
};

class ServiceRegistry {
public:
    // An empty registry with the declared build functions (tests make their
    // own and re-register the keys that reach outside the process).
    ServiceRegistry();
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    // The one registry of the process, made on first use and kept until exit.
    static ServiceRegistry &shared();

    // Session and backend access.
    ServiceFactory<KeychainServiceProtocol> keychainService();
    ServiceFactory<KeychainStore> keychainStore();
    ServiceFactory<TokenStore> tokenStore();
    ServiceFactory<APIService> apiService();
    ServiceFactory<AuthenticationState> authenticationState();
    ServiceFactory<UserSessionManager> userSessionManager();
    ServiceFactory<AppConfigRepository> appConfigRepository();
    ServiceFactory<AuthRepository> authRepository();

    // Application services.
    ServiceFactory<AnalyticsServiceProtocol> analyticsService();
    ServiceFactory<UpdaterService> updaterService();
    ServiceFactory<ErrorService> errorService();
    // The daily update check behind the "Automatic Updates" switch; running once resolved.
    ServiceFactory<AutomaticUpdateCheck> automaticUpdateCheck();

    // Local store.
    ServiceFactory<SwiftDataContainer> swiftDataContainer();
    ServiceFactory<ModelContext> modelContext();
    ServiceFactory<SettingsRepository> settingsRepository();
    ServiceFactory<CheckpointRepository> checkpointRepository();
    ServiceFactory<MemoryRepository> memoryRepository();
    ServiceFactory<PromptRepository> promptRepository();
    ServiceFactory<ModelSettingsRepository> modelSettingsRepository();
    ServiceFactory<ToolSettingsRepository> toolSettingsRepository();
    ServiceFactory<TestGeneratorSettingsRepository> testGeneratorSettingsRepository();
    ServiceFactory<DocGeneratorSettingsRepository> docGeneratorSettingsRepository();
    ServiceFactory<AgentsConfigRepository> agentsConfigRepository();
    ServiceFactory<MCPServerRepository> mcpServerRepository();
    ServiceFactory<CustomModelRepository> customModelRepository();

    // Model access. copilotSignOut and copilotStateProvider are the
    // copilotService singleton seen through those interfaces; resolving any of
    // them starts no language server.
    ServiceFactory<BYOKKeychainManager> byokKeychainManager();
    ServiceFactory<BYOKSettingsStore> byokSettingsStore();
    ServiceFactory<CopilotLSPClient> copilotLSPClient();
    ServiceFactory<CopilotService> copilotService();
    ServiceFactory<CopilotSignOutProtocol> copilotSignOut();
    ServiceFactory<CopilotStateProviderProtocol> copilotStateProvider();
    ServiceFactory<ProviderAPIService> providerAPIService();
    ServiceFactory<ChatRepository> chatRepository();

    // Agent prompt and stream pipeline.
    ServiceFactory<ToolSettingsStore> toolSettingsStore();
    ServiceFactory<AgentsConfigService> agentsConfigService();
    ServiceFactory<CodeBlockDetector> codeBlockDetector();
    ServiceFactory<StreamingResponseHandler> streamingResponseHandler();
    ServiceFactory<SystemMessageBuilder> systemMessageBuilder();
    ServiceFactory<CommandMessageBuilder> commandMessageBuilder();

    // Code application.
    ServiceFactory<GitService> gitService();
    ServiceFactory<FileCheckpointService> fileCheckpointService();

    // Tool servers: the client of every enabled server (resolving it starts
    // none) and the editor's code applier over it.
    ServiceFactory<MCPClientService> mcpClientService();
    ServiceFactory<XcodeMCPCodeApplier> xcodeMCPCodeApplier();

    // The project code index: the one coordinator of the per-project
    // databases, a new indexer on every resolve, the sync of applied changes
    // and the mention sources.
    ServiceFactory<ProjectDatabaseCoordinator> projectDatabaseCoordinator();
    ServiceFactory<EmbeddingService> embeddingService();
    ServiceFactory<IndexSyncService> indexSyncService();
    ServiceFactory<MentionService> mentionService();

    // The editor observer: yields nothing until registerXcodeObserver.
    ServiceFactory<XcodeObserverProtocol> xcodeObserver();

    // Inline completion and the error-correction buttons; the two services
    // need the registered editor observer. Resolving them starts nothing:
    // the shell calls start() on each.
    ServiceFactory<AutocompleteSettings> autocompleteSettings();
    ServiceFactory<AutocompleteService> autocompleteService();
    ServiceFactory<InlineErrorButtonManager> automaticErrorCorrectionOverlay();

    // The generic part, for ServiceFactory and the accessors.
    std::shared_ptr<void> resolveDeclared(const ServiceDeclaration &declaration);
    void registerDeclared(const ServiceDeclaration &declaration,
                          std::function<std::shared_ptr<void>(ServiceRegistry &)> build);

private:
    struct Entry {
        std::function<std::shared_ptr<void>(ServiceRegistry &)> build;
        std::shared_ptr<void> instance;
        bool holdsInstance = false;
    };
    Entry &entryFor(const ServiceDeclaration &declaration);

    std::recursive_mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
};

// A main-thread key's marker: records where the key is declared.
inline std::optional<SourceLocation> onMainThread(SourceLocation where = SourceLocation::current())
{
    return where;
}

// Stops the process with the text, reported at the given place.
[[noreturn]] void stopProcess(const char *text, SourceLocation where = SourceLocation::current());

// Makes the shared registry's xcodeObserver yield this observer from now on:
// the singleton holds it when the call returns. Services built before keep
// the observer they were given.
void registerXcodeObserver(std::shared_ptr<XcodeObserverProtocol> observer);
// The same on another registry.
void registerXcodeObserver(ServiceRegistry &registry, std::shared_ptr<XcodeObserverProtocol> observer);

// For the build functions of keys that need the editor observer: resolves
// xcodeObserver first and stops the process with stopText when it yields nothing.
std::shared_ptr<XcodeObserverProtocol> requireXcodeObserver(ServiceRegistry &registry, const char *stopText);

template <class T>
std::shared_ptr<T> ServiceFactory<T>::resolve() const
{
    return std::static_pointer_cast<T>(m_registry->resolveDeclared(m_declaration));
}

template <class T>
void ServiceFactory<T>::registerBuilder(ServiceBuilder<T> build) const
{
    m_registry->registerDeclared(m_declaration,
                                 [build = std::move(build)](ServiceRegistry &registry) -> std::shared_ptr<void> {
                                     return build(registry);
                                 });
}

} // namespace tandro
