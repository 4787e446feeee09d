#include "app/Startup.h"

#include "base/InstanceLock.h"

#include <QDir>

namespace tandro::startup {

std::optional<QUrl> callbackURLArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("tandro"))
            return url;
    }
    return std::nullopt;
}

InstanceClaim claimInstance(const QString &lockFolder, const std::function<bool()> &handOver)
{
    InstanceClaim claim;
    claim.lock = InstanceLock::tryAcquire(QDir(lockFolder).filePath(QStringLiteral("Tandro.lock")));
    if (claim.lock)
        return claim;
    claim.anotherInstanceRuns = true;
    claim.handedOver = handOver();
    return claim;
}

} // namespace tandro::startup
