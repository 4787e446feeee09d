// The project folders a user picked by hand, remembered per user with the chat each showed last.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class QSettings;

// The project folders a user picked by hand, remembered per user in the
// preferences: the last one, which the next launch opens again, the few
// before it, which the chat offers to pick again, and the chat each of them
// showed last, which opens again when the user goes back to that folder.
namespace tandro::chosenProject {

// How many picked folders are kept (the open one among them).
inline constexpr int recentLimit = 6;

// "chosenProjectFolders/<user id>".
QString preferenceKey(const QString &userId);
// "recentProjectFolders/<user id>".
QString recentKey(const QString &userId);
// "projectChats/<user id>".
QString chatsKey(const QString &userId);

// Remembers the folder as the one to open again, and first among the
// recent ones (each folder once, at most recentLimit).
void remember(QSettings &preferences, const QString &userId, const QString &folder);

// The remembered folder while it is still a folder; absent otherwise (and
// for an empty user id).
std::optional<QString> recall(const QSettings &preferences, const QString &userId);

// The recent folders, most recent first, leaving out those that are no
// longer folders; empty for an empty user id.
QStringList recentFolders(const QSettings &preferences, const QString &userId);

// The chat shown last in the folder. Only the recent folders' chats are
// kept.
void rememberChat(QSettings &preferences, const QString &userId, const QString &folder, const QUuid &chat);
std::optional<QUuid> chatOf(const QSettings &preferences, const QString &userId, const QString &folder);

} // namespace tandro::chosenProject
