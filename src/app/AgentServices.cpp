// The registry's keys of the agent's prompt and stream pipeline, code
// application and the project code index, and how each instance is built.

#include "app/ServiceBuilding.h"
#include "app/ServiceRegistry.h"

#include "agent/AgentsConfigService.h"
#include "agent/CommandMessageBuilder.h"
#include "agent/StoreAdapters.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/ToolSettingsStore.h"
#include "apply/CodeBlockDetector.h"
#include "apply/FileCheckpointService.h"
#include "apply/GitService.h"
#include "base/AppPaths.h"
#include "index/EmbeddingService.h"
#include "index/IndexSyncService.h"
#include "index/MentionService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "store/AgentsConfigRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"
#include "store/ToolSettingsRepository.h"

namespace tandro {

namespace {

using namespace serviceBuilding;

// Agent prompt and stream pipeline.

std::shared_ptr<ToolSettingsStore> buildToolSettingsStore(ServiceRegistry &registry)
{
    // The adapter stands between the repository and the store, so the store depends on
    // ToolSettingsSourceProtocol and not on the repository's own type.
    return std::make_shared<ToolSettingsStore>(
        adaptedRepository<ToolSettingsRepositoryAdapter, ToolSettingsSourceProtocol>(registry.toolSettingsRepository().resolve()));
}

std::shared_ptr<AgentsConfigService> buildAgentsConfigService(ServiceRegistry &registry)
{
    return std::make_shared<AgentsConfigService>(adaptedRepository<AgentsConfigRepositoryAdapter, AgentsConfigSourceProtocol>(
        registry.agentsConfigRepository().resolve()));
}

std::shared_ptr<CodeBlockDetector> buildCodeBlockDetector(ServiceRegistry &)
{
    return std::make_shared<CodeBlockDetector>();
}

// The detector comes from a perResolve key, so two handlers do not work on the same registry-held
// detector.
std::shared_ptr<StreamingResponseHandler> buildStreamingResponseHandler(ServiceRegistry &registry)
{
    return std::make_shared<StreamingResponseHandler>(*registry.codeBlockDetector().resolve());
}

std::shared_ptr<SystemMessageBuilder> buildSystemMessageBuilder(ServiceRegistry &registry)
{
    // Member order matters here: members are destroyed in reverse, so the builder goes before the
    // AgentsConfigService it holds a raw pointer to. Swapping the two would leave the builder with
    // a dangling pointer during its own destruction.
    struct Held {
        std::shared_ptr<AgentsConfigService> agentsConfigService;
        std::unique_ptr<SystemMessageBuilder> builder;
    };
    auto held = std::make_shared<Held>();
    // The four adapters are made here and moved into the builder, so they need no place in Held.
    // The repositories beneath them are singletons, which is how an edit saved through another
    // user of the same repository reaches the prompts built here.
    auto prompts = adaptedRepository<PromptRepositoryAdapter, PromptSourceProtocol>(registry.promptRepository().resolve());
    auto memories = adaptedRepository<MemoryRepositoryAdapter, MemorySourceProtocol>(registry.memoryRepository().resolve());
    held->agentsConfigService = registry.agentsConfigService().resolve();
    auto docs = adaptedRepository<DocGeneratorSettingsRepositoryAdapter, DocGeneratorSettingsSourceProtocol>(
        registry.docGeneratorSettingsRepository().resolve());
    auto tests = adaptedRepository<TestGeneratorSettingsRepositoryAdapter, TestGeneratorSettingsSourceProtocol>(
        registry.testGeneratorSettingsRepository().resolve());
    // The config service goes in as a bare pointer, which does not keep it alive; the copy in Held
    // does that. The generator settings go in as docs, then tests, the reverse of
    // CommandMessageBuilder below.
    held->builder = std::make_unique<SystemMessageBuilder>(std::move(prompts), std::move(memories),
                                                           held->agentsConfigService.get(), std::move(docs),
                                                           std::move(tests));
    // Callers get a pointer to the builder while held stays the owner. Handing out the bare
    // builder would let Held, and the config service with it, go when this function returns.
    return heldBy<SystemMessageBuilder>(held, *held->builder);
}

// Resolving this key builds a chain: the system message builder first, which in turn resolves the
// agents config service and its repository. None of those may resolve commandMessageBuilder, or
// the build would need its own result.
std::shared_ptr<CommandMessageBuilder> buildCommandMessageBuilder(ServiceRegistry &registry)
{
    struct Held {
        // Declared before the builder so that it is destroyed after it, since the builder points
        // to it without owning it.
        std::shared_ptr<SystemMessageBuilder> systemMessageBuilder;
        std::unique_ptr<CommandMessageBuilder> builder;
    };
    auto held = std::make_shared<Held>();
    held->systemMessageBuilder = registry.systemMessageBuilder().resolve();
    // These adapters are separate from those inside SystemMessageBuilder, but they wrap the same
    // singleton repositories, so both builders work from one set of generator settings.
    auto tests = adaptedRepository<TestGeneratorSettingsRepositoryAdapter, TestGeneratorSettingsSourceProtocol>(
        registry.testGeneratorSettingsRepository().resolve());
    auto docs = adaptedRepository<DocGeneratorSettingsRepositoryAdapter, DocGeneratorSettingsSourceProtocol>(
        registry.docGeneratorSettingsRepository().resolve());
    // The argument order is tests, then docs.
    held->builder = std::make_unique<CommandMessageBuilder>(held->systemMessageBuilder.get(), std::move(tests),
                                                            std::move(docs));
    return heldBy<CommandMessageBuilder>(held, *held->builder);
}

// Code application.

std::shared_ptr<GitService> buildGitService(ServiceRegistry &)
{
    return std::make_shared<GitService>();
}

// Project code index.

std::shared_ptr<ProjectDatabaseCoordinator> buildProjectDatabaseCoordinator(ServiceRegistry &)
{
    return std::make_shared<ProjectDatabaseCoordinator>();
}

// The size limit is read from the preferences at build time and passed as a plain number. As the
// key is perResolve, a changed preference counts for services resolved afterwards, while one
// already built keeps its limit.
std::shared_ptr<EmbeddingService> buildEmbeddingService(ServiceRegistry &registry)
{
    auto api = registry.apiService().resolve();
    // The preferences object is a temporary that lasts until the end of this statement, long
    // enough for the limit to be read and copied out.
    const qint64 maxFileBytes = EmbeddingService::maxFileBytesFrom(*appPaths::openPreferences());
    return std::make_shared<EmbeddingService>(std::move(api), registry.projectDatabaseCoordinator().resolve(),
                                              maxFileBytes);
}

// Works on the same coordinator as EmbeddingService and MentionService, since
// projectDatabaseCoordinator is a singleton. Giving it its own would split the index's database
// handling between two owners.
std::shared_ptr<IndexSyncService> buildIndexSyncService(ServiceRegistry &registry)
{
    // Resolved into a local first so that the coordinator is built before the API service; within
    // one argument list C++ leaves that order open.
    auto coordinator = registry.projectDatabaseCoordinator().resolve();
    return std::make_shared<IndexSyncService>(std::move(coordinator), registry.apiService().resolve());
}

std::shared_ptr<MentionService> buildMentionService(ServiceRegistry &registry)
{
    return std::make_shared<MentionService>(registry.projectDatabaseCoordinator().resolve(),
                                            MentionService::defaultAppleDocsURL());
}

} // namespace

ServiceFactory<ToolSettingsStore> ServiceRegistry::toolSettingsStore()
{
    return declareKey(*this, "toolSettingsStore", singleton, onMainThread(), &buildToolSettingsStore);
}
ServiceFactory<AgentsConfigService> ServiceRegistry::agentsConfigService()
{
    return declareKey(*this, "agentsConfigService", singleton, onMainThread(), &buildAgentsConfigService);
}
// Any thread may ask for this key because its build function resolves nothing. If it ever needs a
// main-thread key, it has to become a main-thread key too.
ServiceFactory<CodeBlockDetector> ServiceRegistry::codeBlockDetector()
{
    return declareKey(*this, "codeBlockDetector", perResolve, anyThreadKey, &buildCodeBlockDetector);
}
ServiceFactory<StreamingResponseHandler> ServiceRegistry::streamingResponseHandler()
{
    return declareKey(*this, "streamingResponseHandler", perResolve, onMainThread(), &buildStreamingResponseHandler);
}
// One shared instance: commandMessageBuilder keeps this same builder, so both paths produce system
// messages from the same sources.
ServiceFactory<SystemMessageBuilder> ServiceRegistry::systemMessageBuilder()
{
    return declareKey(*this, "systemMessageBuilder", singleton, onMainThread(), &buildSystemMessageBuilder);
}
ServiceFactory<CommandMessageBuilder> ServiceRegistry::commandMessageBuilder()
{
    return declareKey(*this, "commandMessageBuilder", singleton, onMainThread(), &buildCommandMessageBuilder);
}

// A new instance for each resolve, from any thread; the build function touches no other key, so it
// brings no main-thread work with it.
ServiceFactory<GitService> ServiceRegistry::gitService()
{
    return declareKey(*this, "gitService", perResolve, anyThreadKey, &buildGitService);
}
// Both template arguments are the same type because the service is handed out as its own class,
// with no separate interface as the repositories have.
ServiceFactory<FileCheckpointService> ServiceRegistry::fileCheckpointService()
{
    return declareKey(*this, "fileCheckpointService", singleton, onMainThread(),
                      &repositoryOverContext<FileCheckpointService, FileCheckpointService>);
}

// Must stay a singleton: the embedding, sync and mention services resolve it separately and rely
// on getting the same object.
ServiceFactory<ProjectDatabaseCoordinator> ServiceRegistry::projectDatabaseCoordinator()
{
    return declareKey(*this, "projectDatabaseCoordinator", singleton, onMainThread(),
                      &buildProjectDatabaseCoordinator);
}
ServiceFactory<EmbeddingService> ServiceRegistry::embeddingService()
{
    return declareKey(*this, "embeddingService", perResolve, onMainThread(), &buildEmbeddingService);
}
ServiceFactory<IndexSyncService> ServiceRegistry::indexSyncService()
{
    return declareKey(*this, "indexSyncService", singleton, onMainThread(), &buildIndexSyncService);
}
ServiceFactory<MentionService> ServiceRegistry::mentionService()
{
    return declareKey(*this, "mentionService", singleton, onMainThread(), &buildMentionService);
}

} // namespace tandro
