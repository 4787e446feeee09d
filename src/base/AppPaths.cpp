#include "base/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tandro::appPaths {

namespace {

const QString appName = QStringLiteral("Tandro");

constexpr QFileDevice::Permissions ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder (not its parents) with mode 0700 when it does not exist.
bool ensurePrivateDir(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkdir(path, ownerOnly))
        return QFileInfo(path).isDir(); // made by someone else meanwhile
    return true;
}

} // namespace

std::optional<QString> applicationSupportDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base))
        return std::nullopt;
    return QDir::cleanPath(base);
}

std::optional<QString> applicationSupportSubdir(const QString &relative)
{
    if (QDir::isAbsolutePath(relative))
        return std::nullopt;
    auto dir = applicationSupportDir();
    if (!dir)
        return std::nullopt;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    QString current = *dir;
    for (const QString &part : parts) {
        if (part == u".")
            continue;
        if (part == u"..")
            return std::nullopt;
        current += u'/' + part;
        if (!ensurePrivateDir(current))
            return std::nullopt;
    }
    return current;
}

std::unique_ptr<QSettings> openPreferences()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, appName, appName);
}

} // namespace tandro::appPaths
