// How a tool server is launched: its child's search path, the program it resolves to, the masked log line.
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
// then the inherited PATH (or /usr/bin:/bin without one). A folder that is
// another user's (root's aside), that others may write to (its group too),
// below a folder others may change (on the way its name says or the way its
// links lead), that is not there (others may make it later), or whose name is
// relative is left out, and the log says so: a program planted there would
// run as the user.
QString searchPath(const QString &home, const std::optional<QString> &inheritedPath);

// What the child's environment changes: PATH as built, then the configured
// variables (a configured PATH replaces the built one).
QMap<QString, QString> environmentChanges(const MCPClientConfiguration &configuration, const QString &home,
                                          const std::optional<QString> &inheritedPath);

// The executable file the command names: an absolute path as it is; a name
// (or a relative path) under each absolute folder of `path` in order. Empty
// when none is an executable file.
QString resolveCommand(const QString &command, const QString &path);

// Whether an option or variable name says its value is a secret: it holds
// "key", "token", "secret" or "password" in any letter case ("--api-key",
// "GITHUB_TOKEN", "-password").
bool isSecretName(const QString &name);

// Whether a word looks like a generated credential: at least 24 characters
// of letters, digits and "_-.+=~", with letters and digits both (a path, a
// package name with its version or a plain word does not).
bool looksLikeCredential(const QString &word);

// The command line for logs, each argument shown unless it looks secret: an
// argument holding one of the secret values (the server's environment values,
// which live in the keychain), the value after an option named like a secret
// ("--token X", "--api-key=X", "API_KEY=X") or after a short password option
// ("-p X", "-a X"), a word that looks like a credential, the password in a
// URL ("postgresql://user:***@host") and a URL's query value named like a
// secret ("?password=***") are shown as "***".
QString maskedCommandLine(const QString &command, const QStringList &args, const QStringList &secretValues = {});

// What a server's output is masked with: its environment values and every
// argument value its masked command line hides ("X" of "--api-key X" and of
// "--password=X"), so a server that prints what it was given shows no more
// than its command line.
QStringList secretValues(const MCPClientConfiguration &configuration);

// The text with every secret value (of three characters or more) replaced by "***".
QString maskedSecretValues(const QString &text, const QStringList &secretValues);

// Text from the server (its standard error) with the secret values, words
// that look like credentials, passwords in URLs, URL query values named like
// secrets and the word after a short password option ("-p X", "-a X")
// replaced by "***".
QString maskedText(const QString &text, const QStringList &secretValues);

} // namespace tandro::MCPLaunch
