// Takes a callback URL off the command line (blanking it there) and claims the one running instance's lock.
#include "app/Startup.h"

#include "base/InstanceLock.h"

#include <QByteArray>
#include <QDir>

#include <cstring>

namespace tandro::startup {

std::optional<QUrl> takeCallbackURLArgument(int &argc, char **argv)
{
    static constexpr char scheme[] = "tandro:";
    std::optional<QUrl> found;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        char *argument = argv[i];
        if (qstrnicmp(argument, scheme, sizeof(scheme) - 1) != 0) {
            argv[kept++] = argument;
            continue;
        }
        if (!found) {
            const QUrl url(QString::fromLocal8Bit(argument), QUrl::StrictMode);
            if (url.isValid() && url.scheme() == QLatin1String("tandro"))
                found = url;
        }
        // The bytes the system shows as the command line are these very ones.
        std::memset(argument, 0, std::strlen(argument));
    }
    argv[kept] = nullptr;
    argc = kept;
    return found;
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
