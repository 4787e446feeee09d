#pragma once

#include "toolserver/MCPRecords.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// How a tool server is launched: the search path its child gets (the install
// folders of package managers and Node version managers first), the program
// its command resolves to on that path, and the masked command line the logs
// show. No shell is ever involved: the program gets its arguments as a list.
namespace tandro::MCPLaunch {

// Orders Node version folder names ("v9.11.2", "v22.1.0") by version number;
// names that are not versions come before versions, in plain text order.
bool nodeVersionLess(const QString &a, const QString &b);

// "<home>/.nvm/versions/node/<newest>/bin", or empty without nvm versions.
QString newestNvmBin(const QString &home);

// The PATH of the child: the newest nvm bin folder, /opt/homebrew/bin,
// /usr/local/bin, ~/.volta/bin, ~/.local/bin, ~/.fnm/current/bin, /snap/bin,
// then the inherited PATH (or /usr/bin:/bin without one).
QString searchPath(const QString &home, const std::optional<QString> &inheritedPath);

// What the child's environment changes: PATH as built, then the configured
// variables (a configured PATH replaces the built one).
QMap<QString, QString> environmentChanges(const MCPClientConfiguration &configuration, const QString &home,
                                          const std::optional<QString> &inheritedPath);

// The executable file the command names: an absolute path as it is; a name
// (or a relative path) under each absolute folder of `path` in order. Empty
// when none is an executable file.
QString resolveCommand(const QString &command, const QString &path);

// The command and one mask per argument, for logs: arguments may carry tokens.
QString maskedCommandLine(const QString &command, const QStringList &args);

} // namespace tandro::MCPLaunch
