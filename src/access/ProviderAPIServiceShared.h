// What the chat routing's tasks hold of the service, so a request in flight outlives none of it.
#pragma once

#include "access/ProviderAPIService.h"

namespace tandro {

// What the tasks of the chat routing share with the service; each task holds
// it, so a request in flight never outlives its dependencies.
struct ProviderAPIService::Shared {
    std::shared_ptr<APIService> apiService;
    std::shared_ptr<BYOKKeychainManager> byokKeychainManager;
    std::shared_ptr<CustomModelRepository> customModelRepository;
    std::shared_ptr<CopilotServiceProtocol> copilotService;
    std::shared_ptr<XcodeObserverProtocol> xcodeObserver;
    QString byokSystemPrompt;
    ToolSchemaMaker toolSchema;
    std::shared_ptr<HttpSession> session;
    ProviderWarningSink warn;
};

namespace providerroutes {

using Shared = ProviderAPIService::Shared;

QCoro::Task<ProviderRoute> determineRoute(std::shared_ptr<Shared> shared, QString model,
                                          std::optional<QString> providerHint);
QCoro::Task<std::optional<BYOKConfiguration>> customModelConfiguration(std::shared_ptr<Shared> shared, QString model);
QCoro::Task<std::optional<BYOKConfiguration>> configurationForProviderHint(std::shared_ptr<Shared> shared,
                                                                           QString hint);
QCoro::Task<std::optional<BYOKConfiguration>> inferredConfiguration(std::shared_ptr<Shared> shared, QString model);

QCoro::Task<void> streamOpenAICompatible(std::shared_ptr<Shared> shared, BYOKConfiguration configuration,
                                         QString model, QList<MessagePayload> messages,
                                         std::optional<QList<ToolDefinition>> tools,
                                         ChannelWriter<StreamChunk> continuation);
QCoro::Task<void> streamCopilot(std::shared_ptr<Shared> shared, QString model, QList<MessagePayload> messages,
                                std::optional<QList<ToolDefinition>> tools, CopilotToolInvocation onToolInvocation,
                                ChannelWriter<StreamChunk> continuation);

} // namespace providerroutes

} // namespace tandro
