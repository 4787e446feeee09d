// The application's bus name and object path, and serving them through the loadable module.
#include "platform/desktop/ApplicationBus.h"

#include "base/LoadableModule.h"
#include "platform/desktop/ApplicationBusBackend.h"

namespace tandro::applicationBus {

QString name()
{
    return QStringLiteral("app.tandro.Tandro");
}

QString objectPath()
{
    // This is name() with a leading slash and its dots turned into slashes, which is how a desktop
    // derives the path, so the two must change together.
    return QStringLiteral("/app/tandro/Tandro");
}

std::optional<QString> serve(std::function<void()> activated, std::function<void(const QList<QUrl> &)> opened)
{
    // Not owned here: the backend lives until the process ends, so nothing deletes it.
    ApplicationBusBackend *backend =
        loadable::createOnce<ApplicationBusBackend>(QString::fromLatin1(applicationBusModule), applicationBusFactory);
    if (!backend)
        return QStringLiteral("a part of Tandro could not be loaded");
    const QString refused = backend->serve(name(), objectPath(), std::move(activated), std::move(opened));
    // The backend reports success as an empty string; here that becomes nullopt, so a returned
    // text is never empty and a set optional means failure.
    if (refused.isEmpty())
        return std::nullopt;
    return refused;
}

} // namespace tandro::applicationBus
