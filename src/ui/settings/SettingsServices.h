// What the settings sheet and its pages work with, handed in by the application when it opens the sheet.
#pragma once

#include "base/Clock.h"

#include <QSettings>

#include <qcoro/qcorotask.h>
#include <QUrl>

#include <functional>
#include <memory>

namespace tandro {
class AnalyticsServiceProtocol;
class EmbeddingService;
class MemoryRepository;
class ProjectDatabaseCoordinator;
class PromptRepository;
class XcodeEditorStateProtocol;
class AppConfigRepository;
class BYOKKeychainManager;
class BYOKSettingsStore;
class CustomModelRepository;
class ModelSettingsRepository;
class MCPClientService;
class MCPServerRepository;
class APIService;
class AppConfigRepository;
class AuthRepository;
class AuthenticationState;
class DocGeneratorSettingsRepository;
class TestGeneratorSettingsRepository;
class ToolSettingsStore;
class UpdaterService;
} // namespace tandro

namespace tandro::ui {

class ShortcutSettingsProtocol;

// What the settings sheet and its pages work with; the application hands
// its shared instances in when it opens the sheet.
struct SettingsServices {
    std::shared_ptr<AnalyticsServiceProtocol> analytics;
    std::shared_ptr<ToolSettingsStore> toolSettingsStore;
    std::shared_ptr<UpdaterService> updaterService;
    std::shared_ptr<ShortcutSettingsProtocol> shortcuts;
    // The preferences store (privacy choices, the analytics switch).
    std::shared_ptr<QSettings> preferences;
    // Hands a web address to the desktop's browser.
    std::function<bool(const QUrl &)> openURL;
    // The tool servers: their stored definitions, the client that runs them,
    // and whether the editor's tool-server bridge is installed.
    std::shared_ptr<MCPServerRepository> mcpServerRepository;
    std::shared_ptr<MCPClientService> mcpClientService;
    std::function<QCoro::Task<bool>()> mcpBridgeProbe;
    Clock *clock = &Clock::system();
    // The project pages: a new indexer on every call, the shared index
    // databases, the store's prompts and memories, and the editor observer
    // (null until the application registers one).
    std::function<std::shared_ptr<EmbeddingService>()> embeddingService;
    std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator;
    std::shared_ptr<PromptRepository> promptRepository;
    std::shared_ptr<MemoryRepository> memoryRepository;
    std::function<std::shared_ptr<XcodeEditorStateProtocol>()> xcodeObserver;
    // The user-key providers page and the chat models page.
    std::shared_ptr<BYOKKeychainManager> byokKeychainManager;
    std::shared_ptr<BYOKSettingsStore> byokSettingsStore;
    std::shared_ptr<CustomModelRepository> customModelRepository;
    std::shared_ptr<AppConfigRepository> appConfigRepository;
    std::shared_ptr<ModelSettingsRepository> modelSettingsRepository;
    // The account pages: the cached configuration (above), sign-out, the
    // session's signed-in flag and the backend client for the credit balance.
    std::shared_ptr<AuthRepository> authRepository;
    std::shared_ptr<AuthenticationState> authenticationState;
    std::shared_ptr<APIService> apiService;
    // The generator pages' stored settings rows.
    std::shared_ptr<DocGeneratorSettingsRepository> docGeneratorSettingsRepository;
    std::shared_ptr<TestGeneratorSettingsRepository> testGeneratorSettingsRepository;
};

} // namespace tandro::ui
