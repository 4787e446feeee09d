#pragma once

#include "base/Clock.h"

#include <QSettings>

#include <qcoro/qcorotask.h>
#include <QUrl>

#include <functional>
#include <memory>

namespace tandro {
class AnalyticsServiceProtocol;
class MCPClientService;
class MCPServerRepository;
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
};

} // namespace tandro::ui
