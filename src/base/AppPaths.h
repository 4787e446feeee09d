// Where Tandro keeps its files and preferences, made private to the user; XDG variables checked first.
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

// Makes the user's data, config and cache folders ($XDG_DATA_HOME,
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, or ~/.local/share, ~/.config, ~/.cache)
// that are missing, with their missing parents, each with mode 0700
// (makePrivatePath): called at start, before a library would make one with
// the umask. Folders that exist are left as they are.
void makeUserFoldersPrivate();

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
// its parents, each new folder with mode 0700. nullopt as above, when the
// relative path is absolute or climbs out with "..", or when one of the
// folders below the data folder is there already and not the user's alone
// (unsafeLocation).
std::optional<QString> applicationSupportSubdir(const QString &relative);

// Makes the folder and every missing parent with mode 0700, whatever the
// umask (a folder made with the umask, such as ~/.local under umask 000,
// would let others replace what is below it). Folders that exist are left as
// they are. Returns whether the folder exists afterwards.
bool makePrivatePath(const QString &path);

// Why the file or folder at path, which Tandro keeps its own things in or
// reads them from, must not be used: it belongs to another user, or other
// users may write to it (what they put there would be taken for the user's
// own, what the user writes there read by them). The reason names it by
// `what` ("The data folder /home/me/.local/share/Tandro belongs to another
// user (user id 1001)"). A link is judged by what it leads to. nullopt when
// it is the user's alone, or not there.
std::optional<QString> unsafeLocation(const QString &what, const QString &path);
// Why the preferences cannot be kept: the config folder's name
// ($XDG_CONFIG_HOME, or $HOME + "/.config") is not valid UTF-8 and the folder
// cannot be opened by its bytes either. nullopt when they can.
std::optional<QString> unrepresentableConfigFolder();

// Why the preferences must not be read: their folder ("Tandro" in the config
// folder) or their file is there and not the user's alone (unsafeLocation).
// Such preferences are neither read nor repaired: openPreferences() then
// reads nothing, every save fails with this reason, and the application
// says it and ends.
std::optional<QString> unsafePreferences();

// The preferences store: an INI file for organisation "Tandro", application
// "Tandro" in the user's config folder ($XDG_CONFIG_HOME/Tandro/Tandro.ini),
// private to the user (makeSettingsFilePrivate). Every call gives a new
// object over the same file; objects in one process see each other's changes
// at once. Use it on one thread at a time. A config folder whose name is not
// valid UTF-8 is reached through a descriptor the process holds on it
// ("/proc/self/fd/<n>/Tandro/Tandro.ini"), never through the look-alike
// name Qt would make of it; when even that fails, nothing is read and every
// save fails with unrepresentableConfigFolder's reason. Preferences another
// user could have written (unsafePreferences) are not read either.
std::unique_ptr<QSettings> openPreferences();

// Makes a settings file in the user's config folder private before QSettings
// writes it, whatever the umask: QSettings makes missing folders and a new
// file with the process's umask (0777 and 0666 under umask 000) but keeps the
// mode of a file that exists. So the file is made with mode 0600 when
// missing, and the folders between the config folder and it with 0700; a
// file or such a folder of the user's that others may read (made so by an
// earlier version) loses the group's and others' rights (one others may
// write to is refused instead, unsafePreferences). The config folder itself
// is shared with other programs: it is only made (0700, its missing parents
// too) when missing.
// Links are never followed to change a mode. The process's umask is left as
// it is: files made for the user (by the model's tools too) follow it.
void makeSettingsFilePrivate(const QString &fileName);

// Writes what the preferences hold to their file now and checks that it
// worked: QSettings keeps a write it could not make in memory only, where it
// looks saved until the next start. nullopt when saved; otherwise the reason,
// told to the failure listener.
std::optional<QString> savePreferences(QSettings &preferences);

// Sets one preference and saves it. When it cannot be saved, the key gets its
// stored value back (in this process too, so what shows is what the next
// start reads) and the reason is returned, as savePreferences() tells it.
std::optional<QString> writePreference(QSettings &preferences, const QString &key, const QVariant &value);

// Who hears of a preferences write that failed (the application's window
// says it): called for every write that failed, on the writer's thread.
void setPreferencesFailureListener(std::function<void(const QString &reason)> listener);

} // namespace tandro::appPaths
