#pragma once

#include "ui/settings/SettingsNavigation.h"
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
//   Extensions > Tools:           takes the shared tool settings store
// Options whose pages have not landed yet show an empty placeholder page.
QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services);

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
