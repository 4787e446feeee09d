#include "ui/settings/SettingsPageTable.h"

#include "ui/settings/AgentToolsView.h"
#include "ui/settings/MCPServersView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/ShortcutsView.h"
#include "ui/settings/UpdatesView.h"

namespace tandro::ui {

SettingsPlaceholderPage::SettingsPlaceholderPage(const SettingsOption &option, QWidget *parent)
    : QWidget(parent), m_option(option)
{
    setAccessibleName(rawValue(option));
}

QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services)
{
    if (const auto *preference = std::get_if<PreferencesOption>(&option)) {
        switch (*preference) {
        case PreferencesOption::privacy: return new PrivacySettingsView(services);
        case PreferencesOption::shortcuts: return new ShortcutsView(services.shortcuts);
        case PreferencesOption::updates: return new UpdatesView(services.updaterService, *services.clock);
        }
    }
    if (const auto *extension = std::get_if<ExtensionsOption>(&option)) {
        switch (*extension) {
        // Without the tool-server services (a sheet made for other pages) the
        // placeholder stands in.
        case ExtensionsOption::mcpServers:
            if (services.mcpServerRepository && services.mcpClientService)
                return new MCPServersView(services);
            break;
        case ExtensionsOption::agentTools:
            if (services.toolSettingsStore)
                return new AgentToolsView(services.toolSettingsStore, services.mcpClientService,
                                          services.mcpServerRepository);
            break;
        }
    }
    return new SettingsPlaceholderPage(option);
}

} // namespace tandro::ui
