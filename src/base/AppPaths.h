#pragma once

#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where the application keeps its files and preferences. Everything the product
// puts "under Application Support" goes below applicationSupportDir().
namespace tandro::appPaths {

// Unsets the XDG folder variables (XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR) whose value is not an
// absolute path: the XDG rules say to ignore those, and taken as they are
// they would put the user's data under whatever folder the program was
// started from. Called first thing at start, before any path is looked up.
void ignoreRelativeXdgFolders();

// Why the application data folder cannot be used: its name ($XDG_DATA_HOME,
// or $HOME + "/.local/share") is not valid UTF-8, so it cannot be held as
// text and would turn into a look-alike name outside the user's folder.
// nullopt when it can.
std::optional<QString> unrepresentableDataFolder();

// The application data folder ("Application Support"): the user's generic data
// location ($XDG_DATA_HOME or ~/.local/share). It is shared with other programs,
// so it is only made to exist; the folders we create below it are private.
// nullopt when no location is known, its name cannot be held as text
// (unrepresentableDataFolder) or it cannot be created.
std::optional<QString> applicationSupportDir();

// applicationSupportDir() + "/" + relative (e.g. "Tandro" for the store, or
// "Tandro/Indexes"), created with
// its parents, each new folder with mode 0700. nullopt as above or when the
// relative path is absolute or climbs out with "..".
std::optional<QString> applicationSupportSubdir(const QString &relative);

// Why the preferences cannot be kept: the config folder's name
// ($XDG_CONFIG_HOME, or $HOME + "/.config") is not valid UTF-8 and the folder
// cannot be opened by its bytes either. nullopt when they can.
std::optional<QString> unrepresentableConfigFolder();

// The preferences store: an INI file for organisation "Tandro", application
// "Tandro" in the user's config folder ($XDG_CONFIG_HOME/Tandro/Tandro.ini),
// private to the user (makeSettingsFilePrivate). Every call gives a new
// object over the same file; objects in one process see each other's changes
// at once. Use it on one thread at a time. A config folder whose name is not
// valid UTF-8 is reached through a descriptor the process holds on it
// ("/proc/self/fd/<n>/Tandro/Tandro.ini"), never through the look-alike
// name Qt would make of it; when even that fails, nothing is read and every
// save fails with unrepresentableConfigFolder's reason.
std::unique_ptr<QSettings> openPreferences();

// Makes a settings file in the user's config folder private before QSettings
// writes it, whatever the umask: QSettings makes missing folders and a new
// file with the process's umask (0777 and 0666 under umask 000) but keeps the
// mode of a file that exists. So the file is made with mode 0600 when
// missing, and the folders between the config folder and it with 0700; a
// file or such a folder of the user's that others may use (made so by an
// earlier version) loses the group's and others' rights. The config folder
// itself is shared with other programs: it is only made (0700) when missing.
// Links are never followed to change a mode. The process's umask is left as
// it is: files made for the user (by the model's tools too) follow it.
void makeSettingsFilePrivate(const QString &fileName);

// Writes what the preferences hold to their file now and checks that it
// worked: QSettings keeps a write it could not make in memory only, where it
// looks saved until the next start. nullopt when saved; otherwise the reason,
// told to the failure listener the first time it comes up.
std::optional<QString> savePreferences(QSettings &preferences);

// Sets one preference and saves it. When it cannot be saved, the key gets its
// stored value back (in this process too, so what shows is what the next
// start reads) and the reason is returned, as savePreferences() tells it.
std::optional<QString> writePreference(QSettings &preferences, const QString &key, const QVariant &value);

// Who hears of a preferences write that failed (the application's window
// says it): called once per reason in the process, on the writer's thread.
void setPreferencesFailureListener(std::function<void(const QString &reason)> listener);

} // namespace tandro::appPaths
