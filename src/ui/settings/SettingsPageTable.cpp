#include "ui/settings/SettingsPageTable.h"

#include "ui/settings/AccountEmailViewModel.h"
#include "ui/settings/BillingUsageView.h"
#include "ui/settings/BillingViewModel.h"
#include "ui/settings/DocGeneratorView.h"
#include "ui/settings/GeneratorSettingsViewModels.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/ShortcutsView.h"
#include "ui/settings/TestGeneratorView.h"
#include "ui/settings/UpdatesView.h"

namespace tandro::ui {

SettingsPlaceholderPage::SettingsPlaceholderPage(const SettingsOption &option, QWidget *parent)
    : QWidget(parent), m_option(option)
{
    setAccessibleName(rawValue(option));
}

QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services)
{
    if (const auto *account = std::get_if<AccountOption>(&option)) {
        switch (*account) {
        case AccountOption::profile:
            return new ProfileView(new AccountEmailViewModel(services.appConfigRepository, services.authRepository,
                                                             services.authenticationState),
                                   services);
        case AccountOption::billing:
            return new BillingUsageView(new BillingViewModel(services.apiService, services.authenticationState),
                                        services);
        }
    }
    if (const auto *automation = std::get_if<AutomationOption>(&option)) {
        switch (*automation) {
        case AutomationOption::testGenerator:
            return new TestGeneratorView(new TestGeneratorSettingsViewModel(services.testGeneratorSettingsRepository),
                                         {QStringLiteral("XCTest"), QStringLiteral("Swift Testing")}, services);
        case AutomationOption::docGenerator:
            return new DocGeneratorView(new DocGeneratorSettingsViewModel(services.docGeneratorSettingsRepository),
                                        {QStringLiteral("Swift DocC"), QStringLiteral("Jazzy")}, services);
        }
    }
    if (const auto *preference = std::get_if<PreferencesOption>(&option)) {
        switch (*preference) {
        case PreferencesOption::privacy: return new PrivacySettingsView(services);
        case PreferencesOption::shortcuts: return new ShortcutsView(services.shortcuts);
        case PreferencesOption::updates: return new UpdatesView(services.updaterService, *services.clock);
        }
    }
    return new SettingsPlaceholderPage(option);
}

} // namespace tandro::ui
