// The application's compiled-in settings (overridable), its version and build number, its desktop entry name.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace tandro {

// The settings the application ships with, compiled in (`config/app-info.ini`):
// read-only values that a user preference or the environment may override.
namespace applicationInfo {
inline const QString path = QStringLiteral(":/config/app-info.ini");
std::shared_ptr<const QSettings> open();

// The version and build number the build gave the application (the CMake
// project's version; the build number from TANDRO_BUILD_NUMBER).
QString version();
QString buildNumber();
// Sets both on the running application, where the Updates page, the update
// check and the requests that carry the version read them. Call it right
// after the application object is made.
void stampVersion();

// The name of the installed desktop entry (`data/<name>.desktop`) and of its icon.
inline const QString desktopEntryName = QStringLiteral("app.tandro.Tandro");
// Gives every window of the application the entry's icon (the icon theme's
// where one is installed, else the one compiled in) and tells the window
// system which entry the windows belong to (the Wayland app id; on X11 the
// entry names the windows' class as StartupWMClass), so a dock or a task
// switcher shows them as the installed application. Call it right after
// the application object is made.
void stampDesktopIdentity();
} // namespace applicationInfo

} // namespace tandro
