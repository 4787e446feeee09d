#pragma once

#include "base/Clock.h"

#include <QSettings>
#include <QUrl>

#include <functional>
#include <memory>

namespace tandro {
class AnalyticsServiceProtocol;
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
    Clock *clock = &Clock::system();
    // The account pages: the cached configuration, sign-out, the session's
    // signed-in flag and the backend client for the credit balance.
    std::shared_ptr<AppConfigRepository> appConfigRepository;
    std::shared_ptr<AuthRepository> authRepository;
    std::shared_ptr<AuthenticationState> authenticationState;
    std::shared_ptr<APIService> apiService;
    // The generator pages' stored settings rows.
    std::shared_ptr<DocGeneratorSettingsRepository> docGeneratorSettingsRepository;
    std::shared_ptr<TestGeneratorSettingsRepository> testGeneratorSettingsRepository;
};

} // namespace tandro::ui
