// ChatServices: every service a chat view model uses, and its sign-in and usage-event interfaces.
#pragma once

#include "base/Clock.h"
#include "base/Publisher.h"
#include "model/ProjectIndexProtocols.h"
#include "model/AutomaticErrorCorrectionRequest.h"
#include "model/ErrorCorrectionRequestSource.h"
#include "model/ImageAttachment.h"

#include <QByteArray>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tandro {

class AgentsConfigService;
class APIService;
class ChatRepository;
class CheckpointRepository;
class CodeIndexSearchProtocol;
class CodeBlockMergerProtocol;
class CommandMessageBuilder;
class CopilotStateProviderProtocol;
class CustomModelRepository;
class DocGeneratorSettingsRepository;
class FileCheckpointService;
class IndexSyncServiceProtocol;
class GitService;
class MemoryRepository;
class MorphLLMProcessor;
class PromptRepository;
class ProviderAPIService;
class SettingsRepository;
class StreamingResponseHandler;
class SystemMessageBuilder;
class TestGeneratorSettingsRepository;
class ToolServerClientProtocol;
class ToolSettingsStore;
class XcodeMCPCodeApplierProtocol;
class XcodeObserverProtocol;


// The application's sign-in state as the chat follows it.
class AuthenticationStateProtocol {
public:
    virtual ~AuthenticationStateProtocol() = default;
    virtual bool isAuthenticated() const = 0;
    // Published with the new value after each change, on the main thread.
    virtual Publisher<bool> &isAuthenticatedDidChange() = 0;
    // Published when a sign-out begins, while the user is still signed in.
    virtual Publisher<std::monostate> &signOutStarting() = 0;
};

// The usage events the chat reports.
class ChatAnalyticsProtocol {
public:
    struct MessageSent {
        // User-perceived characters of the trimmed text.
        qsizetype messageLength = 0;
        bool hasImages = false;
        bool hasMentions = false;
        QString modelId;
    };

    virtual ~ChatAnalyticsProtocol() = default;
    virtual void chatMessageSent(const MessageSent &event) = 0;
    virtual void modelSelected(const QString &modelId, const QString &modelName, const QString &provider) = 0;
    // The events below are reported by adapters that know them; the others
    // drop them.
    // A new chat replaced a conversation of this many messages (0 included).
    virtual void chatSessionCreated(qint64 /*previousSessionMessageCount*/) {}
    // command: "/tests" or "/docs".
    virtual void chatCommandUsed(const QString & /*command*/, bool /*hasArgument*/) {}
    virtual void codeApplyStarted(qint64 /*fileCount*/) {}
    virtual void codeApplyCompleted(qint64 /*fileCount*/, qint64 /*linesAdded*/, qint64 /*linesRemoved*/) {}
    virtual void checkpointCreated(qint64 /*fileCount*/, bool /*hasGitCommit*/) {}
    virtual void checkpointRestored(double /*checkpointAgeSeconds*/) {}
};

// Reports nothing: for a chat built without an analytics service.
class NoChatAnalytics final : public ChatAnalyticsProtocol {
public:
    void chatMessageSent(const MessageSent &) override {}
    void modelSelected(const QString &, const QString &, const QString &) override {}
};

// Everything a chat view model works with. The shared services are the
// registry's singletons; chatRepository, settingsRepository, gitService,
// streamingResponseHandler and morphLLMProcessor belong to one view model.
// A service that is null is not available: the chat works without it (no
// tool-server tools, no code index, no Copilot models, no error-correction
// requests, no sign-out reset).
struct ChatServices {
    std::shared_ptr<ChatRepository> chatRepository;
    std::shared_ptr<APIService> apiService;
    std::shared_ptr<ProviderAPIService> providerAPIService;
    std::shared_ptr<XcodeObserverProtocol> xcodeObserver;
    std::shared_ptr<SettingsRepository> settingsRepository;
    // The project code index, for the semantic-search tool.
    std::shared_ptr<CodeIndexSearchProtocol> projectDatabaseCoordinator;
    // The index databases a project switch opens; null: no index.
    std::shared_ptr<ProjectIndexCoordinatorProtocol> projectIndexCoordinator;
    // Makes the indexer of automatic indexing; null: none.
    ProjectIndexerFactory embeddingServiceFactory;
    // The content of mentioned files; null reads them from disk.
    std::shared_ptr<MentionContentProtocol> mentionService;
    std::shared_ptr<ToolSettingsStore> toolSettingsStore;
    std::shared_ptr<MorphLLMProcessor> morphLLMProcessor;
    // Merges a code block of an answer into its file; null: morphLLMProcessor does.
    std::shared_ptr<CodeBlockMergerProtocol> codeBlockMerger;
    std::shared_ptr<ErrorCorrectionRequestSourceProtocol> automaticErrorCorrectionOverlay;
    std::shared_ptr<PromptRepository> promptRepository;
    std::shared_ptr<MemoryRepository> memoryRepository;
    std::shared_ptr<GitService> gitService;
    std::shared_ptr<DocGeneratorSettingsRepository> docGeneratorSettingsRepository;
    std::shared_ptr<TestGeneratorSettingsRepository> testGeneratorSettingsRepository;
    std::shared_ptr<AgentsConfigService> agentsConfigService;
    // The tool-server client.
    std::shared_ptr<ToolServerClientProtocol> mcpClientService;
    std::shared_ptr<CustomModelRepository> customModelRepository;
    std::shared_ptr<AuthenticationStateProtocol> authenticationState;
    std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeMCPCodeApplier;
    std::shared_ptr<FileCheckpointService> fileCheckpointService;
    // Told of every file the chat writes or removes.
    std::shared_ptr<IndexSyncServiceProtocol> indexSyncService;
    std::shared_ptr<CheckpointRepository> checkpointRepository;
    std::shared_ptr<const CopilotStateProviderProtocol> copilotService;
    std::shared_ptr<StreamingResponseHandler> streamingResponseHandler;
    std::shared_ptr<SystemMessageBuilder> systemMessageBuilder;
    std::shared_ptr<CommandMessageBuilder> commandMessageBuilder;
    std::shared_ptr<ChatAnalyticsProtocol> analyticsService;
    // Makes an attachment from dropped image bytes, decoding them to check
    // them; throws ImageAttachmentError. Null: the format is told from the
    // leading bytes alone (the bytes are not decoded).
    std::function<ImageAttachment(QByteArray data, std::optional<QString> fileName)> imageAttachmentFactory;
    // Asks the desktop to open an address (system settings pages); null opens nothing.
    std::function<void(const QUrl &)> openURL;
    // Deferred saves and the scroll throttle; null means Clock::system().
    Clock *clock = nullptr;
    // Hands freed memory back to the system once an answer has ended; null
    // means releaseFreedMemory().
    std::function<void()> releaseFreedMemory;
};

} // namespace tandro
