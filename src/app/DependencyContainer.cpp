// How the views' facade resolves services and builds a chat's view model with the adapters it needs.
#include "app/DependencyContainer.h"

#include "app/Logging.h"
#include "base/Log.h"
#include "ui/common/ImageAttachmentImage.h"
#include "xcode/InlineErrorButtonManager.h"

#include "access/APIService.h"
#include "access/ProviderAPIService.h"
#include "access/SessionState.h"
#include "access/TokenStore.h"
#include "access/XcodeObserverProtocol.h"
#include "agent/AgentsConfigService.h"
#include "agent/CommandMessageBuilder.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/ToolSettingsStore.h"
#include "apply/FileCheckpointService.h"
#include "apply/GitService.h"
#include "apply/MorphLLMProcessor.h"
#include "chat/ChatViewModel.h"
#include "index/EmbeddingService.h"
#include "index/IndexSyncService.h"
#include "index/MentionService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "index/VectorSearchService.h"
#include "services/AnalyticsService.h"
#include "store/ChatRepository.h"
#include "store/CheckpointRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/MemoryRepository.h"
#include "store/ModelCatalogue.h"
#include "store/PromptRepository.h"
#include "store/SettingsRepository.h"
#include "store/SwiftDataContainer.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/XcodeMCPCodeApplier.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>

namespace tandro {

namespace {

// The application's sign-in state, announced to the chat on every change.
class ChatAuthenticationAdapter final : public AuthenticationStateProtocol {
public:
    // Both lambdas capture this adapter by raw pointer but use the state as their context object,
    // so Qt does not end the connections when the adapter goes. The destructor does it with the
    // two stored handles.
    explicit ChatAuthenticationAdapter(std::shared_ptr<AuthenticationState> state) : m_state(std::move(state))
    {
        m_connection = QObject::connect(m_state.get(), &AuthenticationState::isAuthenticatedChanged, m_state.get(),
                                        [this] { m_changes.publish(m_state->isAuthenticated()); });
        // A sign-out carries no value, so an empty monostate is published just to say that it is
        // about to happen.
        m_signOutConnection = QObject::connect(m_state.get(), &AuthenticationState::signOutStarting, m_state.get(),
                                               [this] { m_signOut.publish({}); });
    }
    // The state is shared and can outlive this adapter. Without these disconnects its next signal
    // would publish through members that are already destroyed.
    ~ChatAuthenticationAdapter() override
    {
        QObject::disconnect(m_connection);
        QObject::disconnect(m_signOutConnection);
    }
    // A copy would carry the same connection handles, and destroying it would cut the original off
    // from the state.
    ChatAuthenticationAdapter(const ChatAuthenticationAdapter &) = delete;
    ChatAuthenticationAdapter &operator=(const ChatAuthenticationAdapter &) = delete;

    // Read from the state on each call instead of from a stored copy, so the answer can't lag
    // behind what was last published.
    bool isAuthenticated() const override { return m_state->isAuthenticated(); }
    Publisher<bool> &isAuthenticatedDidChange() override { return m_changes; }
    Publisher<std::monostate> &signOutStarting() override { return m_signOut; }

private:
    // Shared ownership keeps the sender of both signals alive for as long as the adapter listens
    // to it.
    std::shared_ptr<AuthenticationState> m_state;
    Publisher<bool> m_changes;
    Publisher<std::monostate> m_signOut;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_signOutConnection;
};

// The chat's usage events, reported through the application's analytics service.
class ChatAnalyticsAdapter final : public ChatAnalyticsProtocol {
public:
    // The pointer must not be null, since every event below dereferences it unchecked.
    // makeChatViewModel makes this adapter only after testing that the registry returned a
    // service.
    explicit ChatAnalyticsAdapter(std::shared_ptr<AnalyticsServiceProtocol> analytics)
        : m_analytics(std::move(analytics))
    {
    }

    void chatMessageSent(const MessageSent &event) override
    {
        m_analytics->track(
            AnalyticsEvent::chatMessageSent(event.messageLength, event.hasImages, event.hasMentions, event.modelId));
    }
    void modelSelected(const QString &modelId, const QString &modelName, const QString &provider) override
    {
        m_analytics->track(AnalyticsEvent::modelSelected(modelId, modelName, provider));
    }
    void chatSessionCreated(qint64 previousSessionMessageCount) override
    {
        m_analytics->track(AnalyticsEvent::chatSessionCreated(previousSessionMessageCount));
    }
    void chatCommandUsed(const QString &command, bool hasArgument) override
    {
        m_analytics->track(AnalyticsEvent::chatCommandUsed(command, hasArgument));
    }
    void codeApplyStarted(qint64 fileCount) override { m_analytics->track(AnalyticsEvent::codeApplyStarted(fileCount)); }
    void codeApplyCompleted(qint64 fileCount, qint64 linesAdded, qint64 linesRemoved) override
    {
        m_analytics->track(AnalyticsEvent::codeApplyCompleted(fileCount, linesAdded, linesRemoved));
    }
    void checkpointCreated(qint64 fileCount, bool hasGitCommit) override
    {
        m_analytics->track(AnalyticsEvent::checkpointCreated(fileCount, hasGitCommit));
    }
    void checkpointRestored(double checkpointAgeSeconds) override
    {
        m_analytics->track(AnalyticsEvent::checkpointRestored(checkpointAgeSeconds));
    }

private:
    std::shared_ptr<AnalyticsServiceProtocol> m_analytics;
};

// A chat's own merge processor, holding what it refers to.
struct HeldMorphLLMProcessor {
    // Both pointers must be set: the processor is built from references to what they point at,
    // taken from the members because the parameters have been moved from by then.
    HeldMorphLLMProcessor(std::shared_ptr<APIService> api, std::shared_ptr<XcodeObserverProtocol> observer)
        : apiService(std::move(api)), xcodeObserver(std::move(observer)), processor(*apiService, *xcodeObserver)
    {
    }
    // The order of these members matters. They are constructed top down and destroyed bottom up,
    // so the processor comes up after the two services it refers to and goes before them.
    std::shared_ptr<APIService> apiService;
    std::shared_ptr<XcodeObserverProtocol> xcodeObserver;
    MorphLLMProcessor processor;
};

// Deletes a view model on the main thread, where it lives.
void releaseChatViewModel(ChatViewModel *viewModel)
{
    // Used as the deleter of the shared pointer from makeChatViewModel, so it runs on whichever
    // thread drops the last reference. With no application object there is no event loop to post
    // to, and the model is deleted on the spot.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == viewModel->thread()) {
        delete viewModel;
        return;
    }
    // Queued to the application object's thread: the thread that dropped the model returns at
    // once, and the deletion happens when the main event loop gets to it.
    QMetaObject::invokeMethod(
        application, [viewModel] { delete viewModel; }, Qt::QueuedConnection);
}

} // namespace

// Stores the registry's address and resolves nothing, so making the facade builds no service. The
// registry must outlive it.
DependencyContainer::DependencyContainer(ServiceRegistry &container, QObject *parent)
    : QObject(parent), m_container(&container)
{
}

// The first call fills both mutable members together, so once the state is set the chat's adapter
// over it is too. There is no lock around the test, which is why this belongs to the main thread.
// The returned reference is to the member and is valid as long as the container.
const std::shared_ptr<AuthenticationState> &DependencyContainer::authenticationState() const
{
    if (!m_authenticationState) {
        m_authenticationState = m_container->authenticationState().resolve();
        m_chatAuthentication = std::make_shared<ChatAuthenticationAdapter>(m_authenticationState);
    }
    return m_authenticationState;
}

DependencyContainer::~DependencyContainer() = default;

// Like the other plain accessors below, this asks the registry on every call and keeps nothing
// here. Whether the same instance comes back is decided by the registry.
std::shared_ptr<SwiftDataContainer> DependencyContainer::swiftDataContainer() const
{
    return m_container->swiftDataContainer().resolve();
}

std::shared_ptr<TokenStore> DependencyContainer::tokenStore() const
{
    return m_container->tokenStore().resolve();
}

std::shared_ptr<APIService> DependencyContainer::apiService() const
{
    return m_container->apiService().resolve();
}

// Unlike its neighbours this one depends on an earlier step: RootView::refresh registers the
// observer before it shows the chat, and the chat's view model is built from there.
std::shared_ptr<XcodeObserverProtocol> DependencyContainer::xcodeObserver() const
{
    return requireXcodeObserver(*m_container,
                                "⚠️ XcodeObserver not registered! Call registerXcodeObserver() from TandroApp first.");
}

std::shared_ptr<ToolSettingsStore> DependencyContainer::toolSettingsStore() const
{
    return m_container->toolSettingsStore().resolve();
}

std::shared_ptr<FileCheckpointService> DependencyContainer::fileCheckpointService() const
{
    return m_container->fileCheckpointService().resolve();
}

// Resolves the registry's copilotStateProvider key, despite the name. The registry's own
// copilotService key is a different one, which RootView uses for the start-up of Copilot.
std::shared_ptr<CopilotStateProviderProtocol> DependencyContainer::copilotService() const
{
    return m_container->copilotStateProvider().resolve();
}

std::shared_ptr<ProviderAPIService> DependencyContainer::providerAPIService() const
{
    return m_container->providerAPIService().resolve();
}

std::shared_ptr<AgentsConfigService> DependencyContainer::agentsConfigService() const
{
    return m_container->agentsConfigService().resolve();
}

std::shared_ptr<MCPClientService> DependencyContainer::mcpClientService() const
{
    return m_container->mcpClientService().resolve();
}

std::shared_ptr<XcodeMCPCodeApplier> DependencyContainer::xcodeMCPCodeApplier() const
{
    return m_container->xcodeMCPCodeApplier().resolve();
}

std::shared_ptr<SystemMessageBuilder> DependencyContainer::systemMessageBuilder() const
{
    return m_container->systemMessageBuilder().resolve();
}

std::shared_ptr<CommandMessageBuilder> DependencyContainer::commandMessageBuilder() const
{
    return m_container->commandMessageBuilder().resolve();
}

// Collects every service into one ChatServices value and moves it into a new view model, so two
// calls give two separate models. An editor observer must be registered beforehand, because the
// very first step asks for it.
std::shared_ptr<ChatViewModel> DependencyContainer::makeChatViewModel()
{
    ServiceRegistry &registry = *m_container;
    ChatServices services;
    // In this order: later resolves may build singletons whose construction
    // reads earlier ones.
    {
        auto held = std::make_shared<HeldMorphLLMProcessor>(apiService(), xcodeObserver());
        // An aliasing shared pointer: it points at the processor but owns the whole holder, so the
        // API service and observer the processor refers to stay alive until the last user of the
        // processor lets go.
        services.morphLLMProcessor = std::shared_ptr<MorphLLMProcessor>(held, &held->processor);
    }
    services.chatRepository = registry.chatRepository().resolve();
    services.apiService = apiService();
    services.providerAPIService = providerAPIService();
    services.xcodeObserver = xcodeObserver();
    services.settingsRepository = registry.settingsRepository().resolve();
    services.toolSettingsStore = toolSettingsStore();
    services.promptRepository = registry.promptRepository().resolve();
    services.memoryRepository = registry.memoryRepository().resolve();
    services.gitService = registry.gitService().resolve();
    services.docGeneratorSettingsRepository = registry.docGeneratorSettingsRepository().resolve();
    services.testGeneratorSettingsRepository = registry.testGeneratorSettingsRepository().resolve();
    services.agentsConfigService = agentsConfigService();
    services.mcpClientService = mcpClientService();
    services.customModelRepository = registry.customModelRepository().resolve();
    // Called for its side effect. m_chatAuthentication is null until the first call, so without
    // this line a chat made before anyone asked for the state would be given a null pointer.
    authenticationState();
    // The chat gets the adapter and not the state itself, and all view models made by this
    // container share that one adapter.
    services.authenticationState = m_chatAuthentication;
    services.copilotService = copilotService();
    services.fileCheckpointService = fileCheckpointService();
    services.checkpointRepository = registry.checkpointRepository().resolve();
    services.streamingResponseHandler = registry.streamingResponseHandler().resolve();
    services.systemMessageBuilder = systemMessageBuilder();
    services.commandMessageBuilder = commandMessageBuilder();
    // Without an analytics service the field keeps its default, since the adapter can't work over
    // a null pointer.
    if (auto analytics = registry.analyticsService().resolve())
        services.analyticsService = std::make_shared<ChatAnalyticsAdapter>(std::move(analytics));
    services.xcodeMCPCodeApplier = xcodeMCPCodeApplier();
    {
        // Resolved once and passed to both adapters, so code search and indexing work on the same
        // coordinator.
        auto coordinator = registry.projectDatabaseCoordinator().resolve();
        services.projectDatabaseCoordinator = std::make_shared<CodeIndexSearchService>(apiService(), coordinator);
        services.projectIndexCoordinator = std::make_shared<ProjectIndexCoordinatorAdapter>(coordinator);
        // Resolved when the factory is called, not while the chat is being built. It captures the
        // registry pointer by value and not this container, so it depends on the registry's
        // lifetime alone.
        services.embeddingServiceFactory = [container = m_container]() -> std::shared_ptr<ProjectIndexerProtocol> {
            return container->embeddingService().resolve();
        };
        services.mentionService = registry.mentionService().resolve();
        services.indexSyncService = registry.indexSyncService().resolve();
    }
    // The error-correction buttons follow the editor observer: without one
    // registered the chat gets no correction requests.
    // The chat works without them when they can't be made.
    if (registry.xcodeObserver().resolve()) {
        // A throw from this resolve would otherwise leave the function and cost the whole chat.
        // Caught here, it leaves the overlay field at its default and the rest of the setup goes
        // on.
        try {
            services.automaticErrorCorrectionOverlay = registry.automaticErrorCorrectionOverlay().resolve();
        } catch (const std::exception &e) {
            logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[CHAT]"),
                    QStringLiteral("No error-correction requests: ") + errorMessage(e));
        }
    }
    // Captures nothing, so the view model may keep and call it without regard to this container's
    // lifetime.
    services.imageAttachmentFactory = [](QByteArray data, std::optional<QString> fileName) {
        return ui::createImageAttachment(std::move(data), std::move(fileName));
    };
    services.openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    // The services are moved from here on and must not be read again. The pointer is built from
    // new because make_shared has no way to take the custom deleter.
    return std::shared_ptr<ChatViewModel>(new ChatViewModel(std::move(services)), &releaseChatViewModel);
}

} // namespace tandro
