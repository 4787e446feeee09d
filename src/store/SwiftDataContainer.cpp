// Opening the store, setting a damaged file aside and repairing it, its notices, and the fold at quit.
#include "store/SwiftDataContainer.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "store/Logging.h"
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

QString SwiftDataContainer::failedRepairReason(const QString &storePath, const QString &failure)
{
    return QStringLiteral("The chat store is damaged and could not be repaired: %1. The damaged file was left as "
                          "it is at %2; Tandro tries the repair again at its next start.")
        .arg(failure, storePath);
}

QString SwiftDataContainer::readOnlyStoreNotice(const QString &reason)
{
    return QStringLiteral("%1. Chats can be read but are not saved until the store can be written again; "
                          "each save tries again.")
        .arg(reason);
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
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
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

const QStringList companionSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};

// Flushes the file or folder at path to the disk; false, with errno set, when
// that fails.
bool syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return rc == 0;
}

void removeStoreFiles(const QString &path)
{
    QFile::remove(path);
    for (const QString &companion : companionSuffixes)
        QFile::remove(path + companion);
}

// Renames the damaged store file and its -wal and -shm files to a dated name
// of their own in the same folder; returns the store file's new path. When
// one of them cannot be renamed, those already renamed are put back.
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
    QStringList renamed;
    for (const QString &suffix : QStringList{QString()} + companionSuffixes) {
        if (!suffix.isEmpty() && !QFileInfo::exists(storePath + suffix))
            continue;
        if (!QFile::rename(storePath + suffix, kept + suffix)) {
            for (const QString &done : std::as_const(renamed))
                QFile::rename(kept + done, storePath + done);
            throw StoreError(QStringLiteral("The damaged store file could not be set aside: %1").arg(storePath + suffix));
        }
        renamed.append(suffix);
    }
    return kept;
}

// Copies what can still be read of the damaged store file at storePath into
// a new store beside it, and swaps that in only once it is complete and on
// the disk; the damaged file is then kept under a dated name, which is
// returned. All or nothing: when the copy fails (a full disk, for one), the
// damaged file stays in place as it was, the partial copy is removed, and
// StoreError says so; the next start repairs again.
QString repairDamagedStore(const QString &folder, const QString &storePath)
{
    const QString repairPath = QDir(folder).filePath(SwiftDataContainer::repairFileName);
    try {
        // What a repair cut short left behind.
        removeStoreFiles(repairPath);
        qint64 copied = 0;
        {
            ModelContainer repaired(repairPath, storeSchema());
            copied = repaired.copyReadableRowsFrom(storePath);
            // The new file alone holds every row before it takes the store's place.
            repaired.mainContext().foldLog(ModelContext::LogFold::truncate);
        }
        if (QFileInfo(repairPath + QStringLiteral("-wal")).size() > 0)
            throw StoreError(QStringLiteral("the repaired store's log could not be folded into it"));
        if (!syncToDisk(repairPath))
            throw StoreError(QStringLiteral("the repaired store could not be written to the disk (%1)")
                                 .arg(QString::fromLocal8Bit(strerror(errno))));
        const QString kept = setDamagedStoreAside(folder, storePath);
        if (!QFile::rename(repairPath, storePath)) {
            for (const QString &suffix : QStringList{QString()} + companionSuffixes)
                if (QFileInfo::exists(kept + suffix))
                    QFile::rename(kept + suffix, storePath + suffix);
            throw StoreError(QStringLiteral("the repaired store could not take the damaged one's place"));
        }
        removeStoreFiles(repairPath);
        syncToDisk(folder);
        logLine(lcStore(), QStringLiteral("🗄️"), QStringLiteral("[STORE]"),
                QStringLiteral("%1 rows of the damaged store carried over; it is kept at %2").arg(copied).arg(kept));
        return kept;
    } catch (const std::exception &e) {
        removeStoreFiles(repairPath);
        const QString reason = SwiftDataContainer::failedRepairReason(storePath, errorMessage(e));
        logLine(lcStore(), QStringLiteral("❌"), QStringLiteral("[STORE]"), reason);
        throw StoreError(reason);
    }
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
            logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
                    QStringLiteral("The store is damaged (%1); copying what is readable into a new one").arg(e.message()));
            keptAt = repairDamagedStore(folder, storePath);
            container = std::make_unique<ModelContainer>(storePath, storeSchema());
        }
        std::optional<QString> readOnly;
        if (container->isReadOnly()) {
            readOnly = ModelContainer::readOnlyError(storePath).message();
            logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"), *readOnly);
        }
        result.container.reset(new SwiftDataContainer(std::move(container)));
        result.container->m_damagedStoreKeptAt = std::move(keptAt);
        result.container->m_readOnlyReason = std::move(readOnly);
        if (knownStoreIsMissing(storePath, fileExists)) {
            logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[STORE]"),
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
