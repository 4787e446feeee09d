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
} // namespace applicationInfo

} // namespace tandro
