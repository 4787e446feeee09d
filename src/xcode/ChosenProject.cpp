#include "xcode/ChosenProject.h"
#include "base/AppPaths.h"

#include <QFileInfo>
#include <QSettings>

namespace tandro::chosenProject {

QString preferenceKey(const QString &userId)
{
    return QStringLiteral("chosenProjectFolders/") + userId;
}

void remember(QSettings &preferences, const QString &userId, const QString &folder)
{
    if (userId.isEmpty() || folder.isEmpty())
        return;
    appPaths::writePreference(preferences, preferenceKey(userId), folder);
}

std::optional<QString> recall(const QSettings &preferences, const QString &userId)
{
    if (userId.isEmpty())
        return std::nullopt;
    const QString folder = preferences.value(preferenceKey(userId)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

} // namespace tandro::chosenProject
