#include "store/SwiftDataContainer.h"

#include "base/AppPaths.h"
#include "store/StoreSchema.h"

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
        auto container = std::make_unique<ModelContainer>(QDir(folder).filePath(storeFileName), storeSchema());
        result.container.reset(new SwiftDataContainer(std::move(container)));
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
