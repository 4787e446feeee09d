// The private runtime folder for this user's running app: the sign-in socket and images handed out.
#pragma once

#include <QString>

// The folder for what only this user's running app may reach: the sign-in
// callback socket and the copies of images handed to the desktop's viewer.
// Others on the machine must neither read nor replace what is in it, so a
// folder is used only when it is a real folder (not a symbolic link) owned by
// the process's user that no one else may enter.
namespace tandro::runtimeFolder {

// Throws Error "The folder <path> is not private: <why>" unless path is such a
// folder (or names none: "it does not exist").
void checkPrivate(const QString &path);

// Makes path with mode 0700 when it does not exist, then checks it as
// checkPrivate() does (one that existed before is used only when it passes;
// its mode is never changed). Returns path.
QString makePrivate(const QString &path);

// $XDG_RUNTIME_DIR when it is an absolute path to a private folder; otherwise
// "<temporary folder>/tandro-<user id>", made by the app. Throws the reason
// when neither can be used (another user made the fallback folder first, it
// is a link, its mode lets others in).
QString privateFolder();

} // namespace tandro::runtimeFolder
