// Storing and reading a user's picked project folders and the chat each one showed last.
#include "xcode/ChosenProject.h"
#include "base/AppPaths.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace tandro::chosenProject {

namespace {

// The folder → chat pairs, as a JSON object (folder paths hold any character).
QJsonObject storedChats(const QSettings &preferences, const QString &userId)
{
    // A missing entry or malformed JSON yields an empty object, so callers need no error path.
    return QJsonDocument::fromJson(preferences.value(chatsKey(userId)).toString().toUtf8()).object();
}

QStringList storedRecent(const QSettings &preferences, const QString &userId)
{
    return preferences.value(recentKey(userId)).toStringList();
}

} // namespace

QString preferenceKey(const QString &userId)
{
    return QStringLiteral("chosenProjectFolders/") + userId;
}

QString recentKey(const QString &userId)
{
    return QStringLiteral("recentProjectFolders/") + userId;
}

QString chatsKey(const QString &userId)
{
    return QStringLiteral("projectChats/") + userId;
}

void remember(QSettings &preferences, const QString &userId, const QString &folder)
{
    // An empty user id would give a key that belongs to no user, and an empty folder could not be
    // opened again.
    if (userId.isEmpty() || folder.isEmpty())
        return;
    appPaths::writePreference(preferences, preferenceKey(userId), folder);
    QStringList recent = storedRecent(preferences, userId);
    // Removing before prepending keeps each folder once: with A, B, C stored, picking C gives C,
    // A, B. A seventh distinct folder pushes out the oldest.
    recent.removeAll(folder);
    recent.prepend(folder);
    while (recent.size() > recentLimit)
        recent.removeLast();
    appPaths::writePreference(preferences, recentKey(userId), recent);
}

std::optional<QString> recall(const QSettings &preferences, const QString &userId)
{
    if (userId.isEmpty())
        return std::nullopt;
    const QString folder = preferences.value(preferenceKey(userId)).toString();
    // The entry is left in the store when the folder is missing, so it is recalled again once the
    // folder is back.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

QStringList recentFolders(const QSettings &preferences, const QString &userId)
{
    if (userId.isEmpty())
        return {};
    QStringList folders;
    // Filtering happens on reading only; folders that are missing now keep their place in the
    // stored list.
    for (const QString &folder : storedRecent(preferences, userId))
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !folders.contains(folder))
            folders << folder;
    return folders;
}

void rememberChat(QSettings &preferences, const QString &userId, const QString &folder, const QUuid &chat)
{
    if (userId.isEmpty() || folder.isEmpty() || chat.isNull())
        return;
    // The stored list is used unfiltered, so a folder that is missing on disk for a while does not
    // lose its chat.
    const QStringList recent = storedRecent(preferences, userId);
    QJsonObject chats = storedChats(preferences, userId);
    chats.insert(folder, chat.toString(QUuid::WithoutBraces));
    // Folders that left the recent list take their chat with them.
    for (const QString &kept : chats.keys())
        if (kept != folder && !recent.contains(kept))
            chats.remove(kept);
    appPaths::writePreference(preferences, chatsKey(userId),
                              QString::fromUtf8(QJsonDocument(chats).toJson(QJsonDocument::Compact)));
}

std::optional<QUuid> chatOf(const QSettings &preferences, const QString &userId, const QString &folder)
{
    if (userId.isEmpty() || folder.isEmpty())
        return std::nullopt;
    // An unknown folder gives an empty string, which parses to a null id just as damaged text
    // does; both count as no chat.
    const QUuid chat = QUuid::fromString(storedChats(preferences, userId).value(folder).toString());
    if (chat.isNull())
        return std::nullopt;
    return chat;
}

} // namespace tandro::chosenProject
