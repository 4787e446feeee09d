#pragma once

#include <QString>

#include <optional>

class QSettings;

// The project folder a user picked by hand, remembered per user in the
// preferences so the next launch opens it again.
namespace tandro::chosenProject {

// "chosenProjectFolders/<user id>".
QString preferenceKey(const QString &userId);

void remember(QSettings &preferences, const QString &userId, const QString &folder);

// The remembered folder while it is still a folder; absent otherwise (and
// for an empty user id).
std::optional<QString> recall(const QSettings &preferences, const QString &userId);

} // namespace tandro::chosenProject
