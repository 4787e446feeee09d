// Which page each settings option shows, and what each page is built with.
#pragma once

#include "ui/models/SettingsNavigation.h"
#include "ui/settings/SettingsServices.h"

#include <QWidget>

namespace tandro::ui {

// The page of each option, built with what it needs:
//   Account > Profile:            ProfileView (configuration, sign-out, session flag)
//   Account > Billing & Usage:    BillingUsageView (backend client, session flag)
//   Automation > Test Generator:  TestGeneratorView (its settings row)
//   Automation > Doc Generator:   DocGeneratorView (its settings row)
//   Preferences > Privacy & Data: PrivacySettingsView (preferences, analytics, browser)
//   Preferences > Shortcuts:      ShortcutsView (the shortcut recordings)
//   Preferences > Updates:        UpdatesView (the shared update service)
//   Project > all three:          buildProjectSettingsPage
//   Models > Chat Models:         ChatModelsView (configuration and model-settings repositories)
//   Models > Custom Providers:    APIKeysView (user-key keychain manager and settings, custom models)
//   Extensions > MCP Servers:     MCPServersView (tool-server repository, client, bridge probe)
//   Extensions > Tools:           AgentToolsView (the shared tool settings store, the tool-server client)
// Options whose pages have not landed yet show an empty placeholder page.
QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services);

// Project > Code Indexing, Memory, Custom Prompts: each page with a new view
// model over the services; null when the services lack what it needs.
QWidget *buildProjectSettingsPage(ProjectOption option, const SettingsServices &services);

// An empty page standing for one that is not built yet.
class SettingsPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPlaceholderPage(const SettingsOption &option, QWidget *parent = nullptr);
    const SettingsOption &option() const { return m_option; }

private:
    SettingsOption m_option;
};

} // namespace tandro::ui
