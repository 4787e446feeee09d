#include "store/SwiftDataContainer.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "store/StoreSchema.h"

#include <QDateTime>
#include <QFile>

#include <QDir>
#include <QFileInfo>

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

namespace {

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

} // namespace

SwiftDataContainer::OpenResult SwiftDataContainer::open(const std::optional<QString> &storeFolder)
{
    OpenResult result;
    try {
        if (!storeFolder)
            throw StoreError(QStringLiteral("No application data folder is available"));
        const QString folder = *storeFolder;
        // Parents as the platform makes them; the store folder itself is private.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (!QFileInfo(folder).isDir())
            QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!QFileInfo(folder).isDir())
            throw StoreError(QStringLiteral("The store folder could not be created: %1").arg(folder));
        const QString storePath = QDir(folder).filePath(storeFileName);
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
    } catch (const std::exception &e) {
        result.fatalMessage = fatalMessagePrefix + errorMessage(e);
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
