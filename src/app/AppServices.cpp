// The keys of the service registry and how each instance is built. A build
// function resolves what it needs from the registry it is given, in the
// order written; a singleton not built yet is built on the spot.

#include "app/ServiceRegistry.h"
#include "app/ServiceBuilding.h"

#include "access/APIService.h"
#include "access/AccessServices.h"
#include "access/ProviderServices.h"
#include "access/SessionState.h"
#include "agent/AgentsConfigService.h"
#include "agent/CommandMessageBuilder.h"
#include "agent/MCPToolConversion.h"
#include "agent/StoreAdapters.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/SystemPromptTexts.h"
#include "agent/ToolSettingsStore.h"
#include "app/ApplicationInfo.h"
#include "app/BackendAdapters.h"
#include "apply/CodeBlockDetector.h"
#include "apply/FileCheckpointService.h"
#include "apply/GitService.h"
#include "base/AppPaths.h"
#include "copilot/CopilotService.h"
#include "index/EmbeddingService.h"
#include "index/IndexSyncService.h"
#include "index/MentionService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "services/AnalyticsService.h"
#include "services/ErrorService.h"
#include "services/MCPBridgeProbe.h"
#include "services/AutomaticUpdateCheck.h"
#include "services/UpdaterService.h"
#include "store/AgentsConfigRepository.h"
#include "store/AppConfigRepository.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "store/ChatRepository.h"
#include "store/CheckpointRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/MCPServerRepository.h"
#include "store/MemoryRepository.h"
#include "store/ModelSettingsRepository.h"
#include "store/PromptRepository.h"
#include "store/SettingsRepository.h"
#include "store/SwiftDataContainer.h"
#include "store/ToolSettingsRepository.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/XcodeMCPCodeApplier.h"
#include "app/XcodeIntegrationWiring.h"
#include "xcode/AutocompleteService.h"
#include "xcode/InlineErrorButtonManager.h"


#include <exception>

namespace tandro {

namespace {

using namespace serviceBuilding;

// Handed to requireXcodeObserver when ProviderAPIService is built, the one build function here
// that insists on a registered observer.
const char *const observerMissingForProviders =
    "⚠️ XcodeObserver not registered! Call registerXcodeObserver() from TandroApp first.";

// Session and backend access.

std::shared_ptr<KeychainServiceProtocol> buildKeychainService(ServiceRegistry &)
{
    return makeKeychainService();
}

std::shared_ptr<KeychainStore> buildKeychainStore(ServiceRegistry &registry)
{
    // First link of the chain that access rests on: keychain service, keychain store, token store,
    // API service. Each is a singleton that may be resolved on any thread, so resolving the last
    // one builds the others as needed.
    return makeKeychainStore(registry.keychainService().resolve());
}

std::shared_ptr<TokenStore> buildTokenStore(ServiceRegistry &registry)
{
    return makeTokenStore(registry.keychainStore().resolve());
}

std::shared_ptr<APIService> buildAPIService(ServiceRegistry &registry)
{
    return makeAPIService(registry.tokenStore().resolve());
}

std::shared_ptr<AuthenticationState> buildAuthenticationState(ServiceRegistry &registry)
{
    // Signed out until the start-up check has read the keychain (after the
    // first frame); the window shows the check meanwhile.
    auto state = std::make_shared<AuthenticationState>(registry.tokenStore().resolve());
    // A renewal the backend refuses signs out at once.
    state->endSessionOn(registry.apiService().resolve()->networkInterceptor().sessionEnded());
    // The state is connected to the interceptor before anyone receives it, so a session ended by
    // the backend cannot slip by between building and use. The interceptor belongs to the
    // apiService singleton, the same one the repositories here send through.
    return state;
}

std::shared_ptr<UserSessionManager> buildUserSessionManager(ServiceRegistry &registry)
{
    // No user until the start-up check has read the stored token.
    return std::make_shared<UserSessionManager>(registry.tokenStore().resolve());
}

std::shared_ptr<AppConfigRepository> buildAppConfigRepository(ServiceRegistry &registry)
{
    // Keeps together what the repository refers to but does not own. The repository takes
    // references to the context, the source and the session, so they must be constructed before it
    // and destroyed after it.
    struct Held {
        std::shared_ptr<ModelContext> context;
        // Stored by value, so the repository's reference points into this very object. A Held must
        // therefore not be copied or moved after construction; make_shared constructs it in place.
        APIAppConfigSource source;
        std::shared_ptr<UserSessionManager> session;
        // Must stay the last member: C++ initialises members in declaration order whatever the
        // initialiser list says, and moving it up would hand it references through pointers not
        // yet set.
        AppConfigSwiftDataRepository repository;
        Held(std::shared_ptr<ModelContext> c, std::shared_ptr<APIService> api, std::shared_ptr<UserSessionManager> s)
            : context(std::move(c)), source(std::move(api)), session(std::move(s)),
              repository(*context, source, *session)
        {
        }
    };
    // Resolved one by one into locals to fix the order: context, API service, then session
    // manager.
    auto context = registry.modelContext().resolve();
    auto api = registry.apiService().resolve();
    auto held = std::make_shared<Held>(std::move(context), std::move(api), registry.userSessionManager().resolve());
    // The caller sees the AppConfigRepository interface, while ownership stays with held. The
    // repository, its source and its share of the context and session go together when the last
    // pointer is dropped.
    return heldBy<AppConfigRepository>(held, held->repository);
}

// Gathers six collaborators, several with chains of their own: authenticationState brings the
// token store and API service, appConfigRepository the model context, and copilotSignOut the
// Copilot service and its client. None of them may resolve authRepository in turn, or the build
// would wait on itself.
std::shared_ptr<AuthRepository> buildAuthRepository(ServiceRegistry &registry)
{
    struct Held {
        APIAuthBackend backend;
        std::shared_ptr<TokenStore> tokens;
        std::shared_ptr<AuthenticationState> state;
        std::shared_ptr<AppConfigRepository> appConfig;
        std::shared_ptr<UserSessionManager> session;
        // Held through its sign-out interface, yet it is the same object as the copilotService
        // singleton, so signing out acts on the Copilot service the rest of the application uses.
        std::shared_ptr<CopilotSignOutProtocol> copilot;
        // Last for the same reason as in the app config holder: it binds references to the backend
        // and to the five objects held above it.
        AuthRepositoryImpl repository;
        Held(std::shared_ptr<APIService> api, std::shared_ptr<TokenStore> t, std::shared_ptr<AuthenticationState> a,
             std::shared_ptr<AppConfigRepository> c, std::shared_ptr<UserSessionManager> s,
             std::shared_ptr<CopilotSignOutProtocol> co)
            : backend(std::move(api)), tokens(std::move(t)), state(std::move(a)), appConfig(std::move(c)),
              session(std::move(s)), copilot(std::move(co)),
              repository(backend, *tokens, *state, *appConfig, *session, *copilot)
        {
        }
    };
    // The locals fix the building order, and copilotSignOut is resolved last, in the call below.
    auto api = registry.apiService().resolve();
    auto tokens = registry.tokenStore().resolve();
    auto state = registry.authenticationState().resolve();
    auto appConfig = registry.appConfigRepository().resolve();
    auto session = registry.userSessionManager().resolve();
    auto held = std::make_shared<Held>(std::move(api), std::move(tokens), std::move(state), std::move(appConfig),
                                       std::move(session), registry.copilotSignOut().resolve());
    return heldBy<AuthRepository>(held, held->repository);
}

// Application services.

std::shared_ptr<AnalyticsServiceProtocol> buildAnalyticsService(ServiceRegistry &)
{
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    // The client gets a copy of the pointer and the service takes the original in the next
    // statement. Both therefore work on one QSettings object, and this line has to come before the
    // move.
    auto client = std::make_shared<HttpAnalyticsClient>(preferences);
    return std::make_shared<AnalyticsService>(std::move(preferences), std::move(client), applicationInfo::open());
}

std::shared_ptr<UpdaterService> buildUpdaterService(ServiceRegistry &)
{
    // This updater is given a function that opens the system browser, unlike the one made for the
    // daily check further down, which gets a null pointer in that place.
    auto updater = std::make_shared<FeedSoftwareUpdater>(appPaths::openPreferences(), UpdaterService::currentVersion(),
                                                         &DesktopWebAuthSession::openInSystemBrowser);
    return std::make_shared<UpdaterService>(std::move(updater));
}

std::shared_ptr<ErrorService> buildErrorService(ServiceRegistry &)
{
    return std::make_shared<ErrorService>();
}

// Holds the update service and the notice queue the daily check reports to.
struct AutomaticUpdateCheckHolder {
    // The parameters are moved into the first two members, so the check must be set up from the
    // members and not from the emptied parameters. That works because service and notices are
    // declared, and thus initialised, before check.
    AutomaticUpdateCheckHolder(std::shared_ptr<UpdaterService> updates, std::shared_ptr<ErrorService> queue,
                               std::shared_ptr<QSettings> preferences)
        : service(std::move(updates)), notices(std::move(queue)),
          // The same feed address and switch as the update service's updater: both live in the preferences.
          check(*service, std::make_shared<FeedSoftwareUpdater>(preferences, UpdaterService::currentVersion(), nullptr),
                preferences, UpdaterService::currentVersion(),
                [queue = notices.get()](AppError notice) { queue->showError(std::move(notice)); })
    {
    }
    // Declared ahead of check, which keeps a reference to this service.
    std::shared_ptr<UpdaterService> service;
    // The notice callback captures a bare pointer to this queue. It stays valid because check,
    // which owns the callback, is destroyed first.
    std::shared_ptr<ErrorService> notices;
    AutomaticUpdateCheck check;
};

// Building the check also starts it, so the daily check runs from the first time this key is
// resolved and not before. As the key is a singleton, later resolves return the running check and
// do not start another.
std::shared_ptr<AutomaticUpdateCheck> buildAutomaticUpdateCheck(ServiceRegistry &registry)
{
    auto holder = std::make_shared<AutomaticUpdateCheckHolder>(
        registry.updaterService().resolve(), registry.errorService().resolve(), appPaths::openPreferences());
    // Started once the holder is complete, so a notice raised at once already finds its queue.
    holder->check.start();
    // The returned pointer leads to the check inside the holder and carries the holder with it, so
    // the update service and the queue last as long as the check does.
    return heldBy(holder, holder->check);
}

// Local store.

std::shared_ptr<SwiftDataContainer> buildSwiftDataContainer(ServiceRegistry &)
{
    return SwiftDataContainer::openOrStop();
}

// The context belongs to the container, so the pointer handed out holds the container rather than
// the context alone. Whoever keeps a ModelContext keeps the open store too, even without knowing
// of the container.
std::shared_ptr<ModelContext> buildModelContext(ServiceRegistry &registry)
{
    const std::shared_ptr<SwiftDataContainer> container = registry.swiftDataContainer().resolve();
    return heldBy<ModelContext>(container, container->mainContext());
}

// Model access.

std::shared_ptr<BYOKKeychainManager> buildBYOKKeychainManager(ServiceRegistry &registry)
{
    // Uses the same keychain service as the session's keychain store, as both resolve one
    // singleton.
    return makeBYOKKeychainManager(registry.keychainService().resolve());
}

std::shared_ptr<BYOKSettingsStore> buildBYOKSettingsStore(ServiceRegistry &)
{
    return makeBYOKSettingsStore();
}

std::shared_ptr<CopilotLSPClient> buildCopilotLSPClient(ServiceRegistry &)
{
    // The options are read from the preferences when the client is first resolved. The key is a
    // singleton, so a preference changed afterwards does not reach the client already built.
    return std::make_shared<CopilotLSPClient>(CopilotLSPClient::Options::fromPreferences());
}

std::shared_ptr<CopilotService> buildCopilotService(ServiceRegistry &registry)
{
    return builtOver<CopilotService, CopilotService>(registry.copilotLSPClient().resolve());
}

// The service refers to the repository and saves through the context without owning either, so
// both travel with it in Held. The context is the modelContext singleton, the same one the
// application's other repositories are built from.
std::shared_ptr<MCPClientService> buildMCPClientService(ServiceRegistry &registry)
{
    struct Held {
        std::shared_ptr<MCPServerRepository> repository;
        std::shared_ptr<ModelContext> context;
        // Declared after the repository and the context because its initialiser dereferences both;
        // it is also the first to be destroyed.
        MCPClientService service;
        // The probe is wrapped in a lambda and so does not run here; it runs when the service
        // calls it. The save function is bound to the context held above.
        Held(std::shared_ptr<MCPServerRepository> r, std::shared_ptr<ModelContext> c)
            : repository(std::move(r)), context(std::move(c)),
              service(*repository, [] { return probeMCPBridge(); }, MCPClientService::savingTo(*context))
        {
        }
    };
    auto held = std::make_shared<Held>(registry.mcpServerRepository().resolve(), registry.modelContext().resolve());
    return heldBy<MCPClientService>(held, held->service);
}

// Works through the mcpClientService singleton, so code is applied over the same client whose
// servers AppDelegate starts and stops.
std::shared_ptr<XcodeMCPCodeApplier> buildXcodeMCPCodeApplier(ServiceRegistry &registry)
{
    return builtOver<XcodeMCPCodeApplier, XcodeMCPCodeApplier>(registry.mcpClientService().resolve());
}

// Builds nothing of its own: it hands out the copilotService singleton as the narrow interface
// that AuthRepository needs, so that class does not depend on the whole Copilot service.
std::shared_ptr<CopilotSignOutProtocol> buildCopilotSignOut(ServiceRegistry &registry)
{
    return registry.copilotService().resolve();
}

// The same object again, seen this time as the source of Copilot's state for the chat repository.
// A sign-out through the other interface therefore acts on the object whose state is read here.
std::shared_ptr<CopilotStateProviderProtocol> buildCopilotState(ServiceRegistry &registry)
{
    return registry.copilotService().resolve();
}

// Passed by address to makeProviderAPIService, which keeps the schema conversion out of that
// class. Of the tool's definition, the parameters' properties and required names go into the
// schema; its name and description are not part of it.
QJsonObject providerToolSchema(const ToolDefinition &tool)
{
    return MCPToolConversion::makeJSONSchema(true, tool.function.parameters.properties,
                                             tool.function.parameters.required);
}

// The observer is asked for before anything else, so a missing registration shows up before the
// API service, key manager, model repository and Copilot service have been built for nothing.
std::shared_ptr<ProviderAPIService> buildProviderAPIService(ServiceRegistry &registry)
{
    auto observer = requireXcodeObserver(registry, observerMissingForProviders);
    auto api = registry.apiService().resolve();
    auto keys = registry.byokKeychainManager().resolve();
    auto customModels = registry.customModelRepository().resolve();
    auto copilot = registry.copilotService().resolve();
    // The locals above are moved in, so the service takes over these shares and the locals must
    // not be used afterwards.
    auto service = makeProviderAPIService(std::move(api), std::move(keys), std::move(customModels), std::move(copilot),
                                          std::move(observer), systemPromptTexts::byokSystemPrompt(), &providerToolSchema);
    // The sink holds the queue weakly, so the provider service does not prolong its life. The
    // registry's singleton keeps the queue alive once this statement's temporary pointer is gone;
    // with a perResolve key the weak pointer would expire right here.
    std::weak_ptr<ErrorService> errors = registry.errorService().resolve();
    // Turns a provider's title and message into a warning notice with a fresh id and the current
    // time. If the queue no longer exists, lock() gives null and the warning is dropped.
    service->setWarningSink([errors](const QString &title, const QString &message) {
        if (const auto queue = errors.lock())
            queue->showError(AppError{QUuid::createUuid(), AppErrorSeverity::warning, title, message, std::nullopt,
                                      QDateTime::currentDateTime(), std::nullopt});
    });
    return service;
}

// Each resolve makes a new repository and a new storage object, but they all work on the singleton
// model context and session manager, so separate chats still share one store and one user.
std::shared_ptr<ChatRepository> buildChatRepository(ServiceRegistry &registry)
{
    // The repository is a unique_ptr here because Held is filled step by step and the repository
    // can be made only after the context and session are in place. Being the last member, it is
    // destroyed before what its storage refers to.
    struct Held {
        std::shared_ptr<ProviderAPIService> providerAPIService;
        std::shared_ptr<ModelContext> context;
        std::shared_ptr<UserSessionManager> session;
        std::shared_ptr<ToolSettingsStore> toolSettingsStore;
        std::unique_ptr<ChatRepositoryImpl> repository;
    };
    auto held = std::make_shared<Held>();
    auto api = registry.apiService().resolve();
    // Resolving this brings in the provider service's own needs. The Xcode observer must therefore
    // be registered before the first chat repository is resolved.
    held->providerAPIService = registry.providerAPIService().resolve();
    held->context = registry.modelContext().resolve();
    held->session = registry.userSessionManager().resolve();
    auto modelSettings = registry.modelSettingsRepository().resolve();
    held->toolSettingsStore = registry.toolSettingsStore().resolve();
    auto customModels = registry.customModelRepository().resolve();
    auto copilot = registry.copilotStateProvider().resolve();
    // The storage gets references to the context and session, which is why those two stay in Held.
    // The API service, model settings, custom models and Copilot state are moved in, so they need
    // no place there.
    held->repository = std::make_unique<ChatRepositoryImpl>(
        std::make_shared<APIModelListProvider>(std::move(api)),
        std::make_unique<ChatSwiftDataStorage>(*held->context, *held->session), std::move(modelSettings),
        std::move(customModels), std::move(copilot));
    // Ownership goes to the caller together with held. As the key is perResolve, dropping the last
    // pointer to a chat repository frees its storage too, while the singletons it used live on.
    return heldBy<ChatRepository>(held, *held->repository);
}

// Null is the default answer until an observer is registered, so users of this key must expect it.
// AppDelegate::finishColdStart returns early on null, and the provider service's build goes
// through requireXcodeObserver instead.
std::shared_ptr<XcodeObserverProtocol> buildNoXcodeObserver(ServiceRegistry &)
{
    return nullptr;
}

} // namespace

// The function's static is initialised once even when several threads make the first call
// together; the others wait until the registry is made. As the registry is never deleted, no
// service in it is destroyed by static destruction at exit, where the order across source files is
// not fixed.
ServiceRegistry &ServiceRegistry::shared()
{
    // Kept until the process ends, like every service built in it.
    static ServiceRegistry *const registry = [] {
        auto *made = new ServiceRegistry;
        // The resolver is stored here and must not run before this initialiser has returned: it
        // calls shared() again, and re-entering the initialisation of a function's static is
        // undefined behaviour.
        AutomaticErrorCorrectionSettings::setSharedRepositoryResolver(
            [] { return ServiceRegistry::shared().settingsRepository().resolve(); });
        return made;
    }();
    return *registry;
}

// The pattern of all the keys below: a name equal to the method's, how long an instance lives,
// which thread may resolve it, and the function that builds it. Calling the method only names the
// key; the instance is made by resolve().
ServiceFactory<KeychainServiceProtocol> ServiceRegistry::keychainService()
{
    return declareKey(*this, "keychainService", singleton, anyThreadKey, &buildKeychainService);
}
ServiceFactory<KeychainStore> ServiceRegistry::keychainStore()
{
    return declareKey(*this, "keychainStore", singleton, anyThreadKey, &buildKeychainStore);
}
ServiceFactory<TokenStore> ServiceRegistry::tokenStore()
{
    return declareKey(*this, "tokenStore", singleton, anyThreadKey, &buildTokenStore);
}
// May be resolved on any thread because everything beneath it, down to the keychain service, may
// be too. An any-thread key must not come to depend on a main-thread one, or resolving it
// elsewhere would build that one on the wrong thread.
ServiceFactory<APIService> ServiceRegistry::apiService()
{
    return declareKey(*this, "apiService", singleton, anyThreadKey, &buildAPIService);
}
// Bound to the main thread although the token store and API service it uses are not; a main-thread
// key may rest on any-thread keys, but not the other way round.
ServiceFactory<AuthenticationState> ServiceRegistry::authenticationState()
{
    return declareKey(*this, "authenticationState", singleton, onMainThread(), &buildAuthenticationState);
}
ServiceFactory<UserSessionManager> ServiceRegistry::userSessionManager()
{
    return declareKey(*this, "userSessionManager", singleton, onMainThread(), &buildUserSessionManager);
}
ServiceFactory<AppConfigRepository> ServiceRegistry::appConfigRepository()
{
    return declareKey(*this, "appConfigRepository", singleton, onMainThread(), &buildAppConfigRepository);
}
ServiceFactory<AuthRepository> ServiceRegistry::authRepository()
{
    return declareKey(*this, "authRepository", singleton, onMainThread(), &buildAuthRepository);
}

// Its build function opens preferences and resolves no other key, so it can be made from any
// thread.
ServiceFactory<AnalyticsServiceProtocol> ServiceRegistry::analyticsService()
{
    return declareKey(*this, "analyticsService", singleton, anyThreadKey, &buildAnalyticsService);
}
ServiceFactory<UpdaterService> ServiceRegistry::updaterService()
{
    return declareKey(*this, "updaterService", singleton, onMainThread(), &buildUpdaterService);
}
// A singleton because the provider service's warnings and the daily update check have to reach the
// same queue.
ServiceFactory<ErrorService> ServiceRegistry::errorService()
{
    return declareKey(*this, "errorService", singleton, onMainThread(), &buildErrorService);
}
ServiceFactory<AutomaticUpdateCheck> ServiceRegistry::automaticUpdateCheck()
{
    return declareKey(*this, "automaticUpdateCheck", singleton, onMainThread(), &buildAutomaticUpdateCheck);
}

ServiceFactory<SwiftDataContainer> ServiceRegistry::swiftDataContainer()
{
    return declareKey(*this, "swiftDataContainer", singleton, onMainThread(), &buildSwiftDataContainer);
}
// One context for the whole application. The repositories below are built over it, so a second
// instance would split their unsaved changes between two contexts.
ServiceFactory<ModelContext> ServiceRegistry::modelContext()
{
    return declareKey(*this, "modelContext", singleton, onMainThread(), &buildModelContext);
}
// Unlike the other repositories over the context, this one is made anew for each resolve,
// including each run of the resolver installed in shared(). Nothing may count on two resolves
// giving the same object.
ServiceFactory<SettingsRepository> ServiceRegistry::settingsRepository()
{
    return declareKey(*this, "settingsRepository", perResolve, onMainThread(),
                      &repositoryOverContext<SettingsRepository, SettingsSwiftDataRepository>);
}
// The first template argument is the interface callers receive, the second the class that is
// built.
ServiceFactory<CheckpointRepository> ServiceRegistry::checkpointRepository()
{
    return declareKey(*this, "checkpointRepository", singleton, onMainThread(),
                      &repositoryOverContext<CheckpointRepository, CheckpointSwiftDataRepository>);
}
// Memories, like the prompts below, are built by the per-user helper, while the settings
// repositories use the plain one.
ServiceFactory<MemoryRepository> ServiceRegistry::memoryRepository()
{
    return declareKey(*this, "memoryRepository", singleton, onMainThread(),
                      &userRepositoryOverContext<MemoryRepository, MemorySwiftDataRepository>);
}
ServiceFactory<PromptRepository> ServiceRegistry::promptRepository()
{
    return declareKey(*this, "promptRepository", singleton, onMainThread(),
                      &userRepositoryOverContext<PromptRepository, PromptSwiftDataRepository>);
}
ServiceFactory<ModelSettingsRepository> ServiceRegistry::modelSettingsRepository()
{
    return declareKey(*this, "modelSettingsRepository", singleton, onMainThread(),
                      &repositoryOverContext<ModelSettingsRepository, ModelSettingsSwiftDataRepository>);
}
ServiceFactory<ToolSettingsRepository> ServiceRegistry::toolSettingsRepository()
{
    return declareKey(*this, "toolSettingsRepository", singleton, onMainThread(),
                      &repositoryOverContext<ToolSettingsRepository, ToolSettingsSwiftDataRepository>);
}
ServiceFactory<TestGeneratorSettingsRepository> ServiceRegistry::testGeneratorSettingsRepository()
{
    return declareKey(*this, "testGeneratorSettingsRepository", singleton, onMainThread(),
                      &repositoryOverContext<TestGeneratorSettingsRepository, TestGeneratorSettingsSwiftDataRepository>);
}
ServiceFactory<DocGeneratorSettingsRepository> ServiceRegistry::docGeneratorSettingsRepository()
{
    return declareKey(*this, "docGeneratorSettingsRepository", singleton, onMainThread(),
                      &repositoryOverContext<DocGeneratorSettingsRepository, DocGeneratorSettingsSwiftDataRepository>);
}
ServiceFactory<AgentsConfigRepository> ServiceRegistry::agentsConfigRepository()
{
    return declareKey(*this, "agentsConfigRepository", singleton, onMainThread(),
                      &repositoryOverContext<AgentsConfigRepository, AgentsConfigSwiftDataRepository>);
}
// AppDelegate resolves this once to start the enabled servers and again at quit to stop them. It
// must remain a singleton, as a new client at quit would know nothing of the servers that were
// started.
ServiceFactory<MCPClientService> ServiceRegistry::mcpClientService()
{
    return declareKey(*this, "mcpClientService", singleton, onMainThread(), &buildMCPClientService);
}
ServiceFactory<XcodeMCPCodeApplier> ServiceRegistry::xcodeMCPCodeApplier()
{
    return declareKey(*this, "xcodeMCPCodeApplier", singleton, onMainThread(), &buildXcodeMCPCodeApplier);
}
// This repository and the custom models' one are built with the keychain as well as the context.
ServiceFactory<MCPServerRepository> ServiceRegistry::mcpServerRepository()
{
    return declareKey(*this, "mcpServerRepository", singleton, onMainThread(),
                      &repositoryOverContextAndKeychain<MCPServerRepository, MCPServerSwiftDataRepository>);
}
ServiceFactory<CustomModelRepository> ServiceRegistry::customModelRepository()
{
    return declareKey(*this, "customModelRepository", singleton, onMainThread(),
                      &repositoryOverContextAndKeychain<CustomModelRepository, CustomModelSwiftDataRepository>);
}

ServiceFactory<BYOKKeychainManager> ServiceRegistry::byokKeychainManager()
{
    return declareKey(*this, "byokKeychainManager", singleton, anyThreadKey, &buildBYOKKeychainManager);
}
ServiceFactory<BYOKSettingsStore> ServiceRegistry::byokSettingsStore()
{
    return declareKey(*this, "byokSettingsStore", singleton, anyThreadKey, &buildBYOKSettingsStore);
}
// Any thread may resolve the client, but copilotService, which is built over it, is a main-thread
// key.
ServiceFactory<CopilotLSPClient> ServiceRegistry::copilotLSPClient()
{
    return declareKey(*this, "copilotLSPClient", singleton, anyThreadKey, &buildCopilotLSPClient);
}
ServiceFactory<CopilotService> ServiceRegistry::copilotService()
{
    return declareKey(*this, "copilotService", singleton, onMainThread(), &buildCopilotService);
}
// The key is separate, but the object is the one behind copilotService, as its build function just
// passes that on.
ServiceFactory<CopilotSignOutProtocol> ServiceRegistry::copilotSignOut()
{
    return declareKey(*this, "copilotSignOut", singleton, onMainThread(), &buildCopilotSignOut);
}
ServiceFactory<CopilotStateProviderProtocol> ServiceRegistry::copilotStateProvider()
{
    return declareKey(*this, "copilotStateProvider", singleton, onMainThread(), &buildCopilotState);
}
ServiceFactory<ProviderAPIService> ServiceRegistry::providerAPIService()
{
    return declareKey(*this, "providerAPIService", singleton, onMainThread(), &buildProviderAPIService);
}
// perResolve gives each user of the key a repository of its own, with the shared parts coming from
// singletons.
ServiceFactory<ChatRepository> ServiceRegistry::chatRepository()
{
    return declareKey(*this, "chatRepository", perResolve, onMainThread(), &buildChatRepository);
}

// Declared with a build function that yields null, so resolving the key before registration is
// allowed and simply gives no observer. Code that cannot work without one has to check for it.
ServiceFactory<XcodeObserverProtocol> ServiceRegistry::xcodeObserver()
{
    return declareKey(*this, "xcodeObserver", singleton, anyThreadKey, &buildNoXcodeObserver);
}

ServiceFactory<AutocompleteSettings> ServiceRegistry::autocompleteSettings()
{
    return declareKey(*this, "autocompleteSettings", singleton, onMainThread(), &buildAutocompleteSettings);
}
ServiceFactory<AutocompleteService> ServiceRegistry::autocompleteService()
{
    return declareKey(*this, "autocompleteService", singleton, onMainThread(), &buildAutocompleteService);
}
// A singleton on the main thread, so repeated resolves give the one button manager and not a
// second set of buttons.
ServiceFactory<InlineErrorButtonManager> ServiceRegistry::automaticErrorCorrectionOverlay()
{
    return declareKey(*this, "automaticErrorCorrectionOverlay", singleton, onMainThread(),
                      &buildAutomaticErrorCorrectionOverlay);
}

} // namespace tandro
