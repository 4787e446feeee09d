// What the settings sheet works with, taken from the registry's shared instances and the preferences store.
#pragma once

#include "app/DependencyContainer.h"
#include "ui/settings/SettingsServices.h"

namespace tandro {

// What the settings sheet works with, taken from the registry's shared
// instances (the same tool settings store and update service as the rest of
// the application), the preferences store and the desktop's browser.
// shortcuts: the global shortcut recordings the shortcuts page edits.
ui::SettingsServices settingsSheetServices(const DependencyContainer &dependencies,
                                           std::shared_ptr<ui::ShortcutSettingsProtocol> shortcuts);

} // namespace tandro
