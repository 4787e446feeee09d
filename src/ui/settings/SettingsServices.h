#pragma once

#include "base/Clock.h"

#include <QSettings>
#include <QUrl>

#include <functional>
#include <memory>

namespace tandro {
class AnalyticsServiceProtocol;
class AppConfigRepository;
class BYOKKeychainManager;
class BYOKSettingsStore;
class CustomModelRepository;
class ModelSettingsRepository;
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
    Clock *clock = &Clock::system();
    // The user-key providers page and the chat models page.
    std::shared_ptr<BYOKKeychainManager> byokKeychainManager;
    std::shared_ptr<BYOKSettingsStore> byokSettingsStore;
    std::shared_ptr<CustomModelRepository> customModelRepository;
    std::shared_ptr<AppConfigRepository> appConfigRepository;
    std::shared_ptr<ModelSettingsRepository> modelSettingsRepository;
};

} // namespace tandro::ui
