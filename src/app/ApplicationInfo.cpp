// The application's compiled-in settings, its version and build number, and its desktop entry and icon.
#include "app/ApplicationInfo.h"

#include "app/BuildVersion.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

namespace tandro {

std::shared_ptr<const QSettings> applicationInfo::open()
{
    // Each call builds a new settings object over the compiled-in file, and the const return type
    // keeps callers from writing through it.
    return std::make_shared<const QSettings>(path, QSettings::IniFormat);
}

QString applicationInfo::version()
{
    return QStringLiteral(TANDRO_VERSION_TEXT);
}

QString applicationInfo::buildNumber()
{
    return QStringLiteral(TANDRO_BUILD_NUMBER_TEXT);
}

void applicationInfo::stampVersion()
{
    QCoreApplication::setApplicationVersion(version());
    // The version is static in Qt and needs no instance. The build number is a dynamic property of
    // the application object, so it is skipped when none exists yet.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->setProperty("buildNumber", buildNumber());
}

void applicationInfo::stampDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(desktopEntryName);
    // The compiled-in icon is only the fallback that fromTheme() returns when the icon theme has
    // no entry of that name.
    const QIcon own(QStringLiteral(":/icons/") + desktopEntryName + QStringLiteral(".svg"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(desktopEntryName, own));
}

} // namespace tandro
