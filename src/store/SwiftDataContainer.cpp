#include "store/SwiftDataContainer.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "store/StoreSchema.h"

#include <QDateTime>
#include <QFile>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

std::optional<QString> SwiftDataContainer::defaultStoreFolder()
{
    const auto base = appPaths::applicationSupportDir();
    if (!base)
        return std::nullopt;
    return QDir(*base).filePath(storeFolderName);
}

QString SwiftDataContainer::damagedStoreNotice(const QString &keptAt)
{
    return QStringLiteral("The chat store was damaged. What could still be read was copied into a new store; "
                          "the damaged file was kept at %1.")
        .arg(keptAt);
}

QString SwiftDataContainer::missingStoreNotice(const QString &path)
{
    return QStringLiteral("The chat store used before is missing: %1. A new, empty store was made there; "
                          "the chats saved before are not in it.")
        .arg(path);
}

QString SwiftDataContainer::cannotOpenNotice(const QString &reason, const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("Tandro cannot open its data: %1").arg(reason);
    return QStringLiteral("Tandro cannot open its data: %1 (%2)").arg(reason, folder);
}

void SwiftDataContainer::foldLogAtQuit()
{
    ModelContext &context = mainContext();
    const std::chrono::milliseconds saveWait = context.lockWait();
    context.setLockWait(quitLockWait);
    try {
        context.foldLog(ModelContext::LogFold::truncate);
        context.setLockWait(saveWait);
    } catch (const StoreError &e) {
        context.setLockWait(saveWait);
        logLine(QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                QStringLiteral("The store's log was not folded back at quit: ") + e.message());
    }
}

namespace {

// SQLite names a store it cannot open or write in a folder it may not write
// to only as "unable to open database file" or "attempt to write a readonly
// database": say what is behind it.
QString withFolderProblem(QString reason, const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return reason;
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) != 0)
        reason += QStringLiteral("; the folder cannot be written to (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    return reason;
}

// Renames the damaged store file and its -wal and -shm files to a dated name
// of their own in the same folder; returns the store file's new path.
QString setDamagedStoreAside(const QString &folder, const QString &storePath)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept;
    for (int attempt = 1;; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        kept = QDir(folder).filePath(QStringLiteral("Tandro-damaged-%1%2.store").arg(stamp, suffix));
        if (!QFileInfo::exists(kept) && !QFileInfo::exists(kept + QStringLiteral("-wal")))
            break;
    }
    if (!QFile::rename(storePath, kept))
        throw StoreError(QStringLiteral("The damaged store file could not be set aside: %1").arg(storePath));
    for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(storePath + companion) && !QFile::rename(storePath + companion, kept + companion))
            throw StoreError(QStringLiteral("The damaged store file could not be set aside: %1").arg(storePath + companion));
    return kept;
}

// Whether a start before opened the store file at path, which is not there
// now; records path as the store file known from now on.
bool knownStoreIsMissing(const QString &path, bool fileExists)
{
    const std::unique_ptr<QSettings> preferences = appPaths::openPreferences();
    const QString known = preferences->value(SwiftDataContainer::knownStorePreference).toString();
    if (known != path)
        appPaths::writePreference(*preferences, SwiftDataContainer::knownStorePreference, path);
    return !fileExists && known == path;
}

} // namespace

SwiftDataContainer::OpenResult SwiftDataContainer::open(const std::optional<QString> &storeFolder)
{
    OpenResult result;
    // What another user could have put in place or may change is neither
    // used nor repaired: the reason is told, the folder not added to it.
    std::optional<QString> unsafe = appPaths::unsafePreferences();
    if (!unsafe && storeFolder)
        unsafe = appPaths::unsafeLocation(QStringLiteral("The data folder"), *storeFolder);
    if (!unsafe && storeFolder)
        unsafe = appPaths::unsafeLocation(QStringLiteral("The store file"), QDir(*storeFolder).filePath(storeFileName));
    if (unsafe) {
        result.fatalMessage = fatalMessagePrefix + *unsafe;
        result.reason = *unsafe;
        return result;
    }
    try {
        if (!storeFolder)
            throw StoreError(appPaths::unrepresentableDataFolder().value_or(
                QStringLiteral("No application data folder is available")));
        const QString folder = *storeFolder;
        // The store folder and the parents it needs are private, whatever the umask.
        if (!appPaths::makePrivatePath(folder))
            throw StoreError(QStringLiteral("The store folder could not be created: %1").arg(folder));
        const QString storePath = QDir(folder).filePath(storeFileName);
        struct stat existing {};
        const bool fileExists = ::lstat(QFile::encodeName(storePath).constData(), &existing) == 0;
        std::unique_ptr<ModelContainer> container;
        std::optional<QString> keptAt;
        try {
            container = std::make_unique<ModelContainer>(storePath, storeSchema());
        } catch (const StoreError &e) {
            if (!ModelContainer::isDamage(e))
                throw;
            logLine(QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                    QStringLiteral("The store is damaged (%1); setting it aside and starting a new one").arg(e.message()));
            keptAt = setDamagedStoreAside(folder, storePath);
            container = std::make_unique<ModelContainer>(storePath, storeSchema());
            const qint64 copied = container->copyReadableRowsFrom(*keptAt);
            logLine(QStringLiteral("🗄️"), QStringLiteral("[STORE]"),
                    QStringLiteral("%1 rows of the damaged store carried over; it is kept at %2").arg(copied).arg(*keptAt));
        }
        result.container.reset(new SwiftDataContainer(std::move(container)));
        result.container->m_damagedStoreKeptAt = std::move(keptAt);
        if (knownStoreIsMissing(storePath, fileExists)) {
            logLine(QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                    QStringLiteral("The store file used before was missing; a new one was made: ") + storePath);
            result.container->m_missingStoreAt = storePath;
        }
    } catch (const std::exception &e) {
        result.fatalMessage = fatalMessagePrefix + errorMessage(e);
        result.folder = storeFolder.value_or(QString());
        result.reason = storeFolder ? withFolderProblem(errorMessage(e), *storeFolder) : errorMessage(e);
    }
    return result;
}

std::unique_ptr<SwiftDataContainer> SwiftDataContainer::openOrStop()
{
    OpenResult result = open(defaultStoreFolder());
    if (!result.container)
        qFatal("%s", qUtf8Printable(result.fatalMessage));
    return std::move(result.container);
}

} // namespace tandro
