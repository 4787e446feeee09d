// The one local store of the application, opened once per process, and why it may fail to open.
#pragma once

#include "platform/sqlite/ModelContainer.h"

#include <QString>

#include <memory>
#include <optional>

namespace tandro {

// The one local store of the application: the SQLite file "Tandro.store" in
// the store folder "Tandro" of the application data folder, opened once per
// process on the main thread. Its main context is what every store user shares
// (the registry serves it as `modelContext`).
class SwiftDataContainer {
public:
    static inline const QString storeFolderName = QStringLiteral("Tandro");
    static inline const QString storeFileName = QStringLiteral("Tandro.store");
    // The new store a repair fills, beside the damaged one, until it takes
    // that one's place.
    static inline const QString repairFileName = QStringLiteral("Tandro-repair.store");
    static inline const QString fatalMessagePrefix = QStringLiteral("❌ Failed to initialize SwiftData container: ");

    // The result of opening: the container, or why it could not be opened
    // (reason), in which folder (empty when there is none), and the message
    // a process without a window stops with.
    struct OpenResult {
        std::unique_ptr<SwiftDataContainer> container;
        QString fatalMessage;
        QString reason;
        QString folder;
    };

    // The notice shown once when a damaged store was set aside at opening.
    static QString damagedStoreNotice(const QString &keptAt);
    // Why the store cannot be opened when its repair failed: the failure,
    // where the damaged file is, and that the next start tries again.
    static QString failedRepairReason(const QString &storePath, const QString &failure);
    // The notice shown at start when the store can only be read (reason:
    // ModelContainer::readOnlyError()'s message).
    static QString readOnlyStoreNotice(const QString &reason);
    // The notice shown once when the store file used before was not found
    // and a new, empty one was made in its place.
    static QString missingStoreNotice(const QString &path);
    // The preference that names the last store file opened, so that the next
    // start can tell a store that went missing from a first start.
    static inline const QString knownStorePreference = QStringLiteral("knownStoreFile");
    // What the window says when the store cannot be opened.
    static QString cannotOpenNotice(const QString &reason, const QString &folder);

    // The store folder of the default location: the application data folder +
    // "/Tandro"; nullopt when there is no application data folder.
    static std::optional<QString> defaultStoreFolder();

    // Creates the store folder (mode 0700, with its parents) and opens the
    // store file in it. Never throws.
    //
    // A store that cannot be opened is left as it is: nothing of it is
    // deleted or written.
    //
    // A damaged store file (see ModelContainer) is never opened for writing.
    // What can still be read of it (chats and their messages, settings, tool
    // servers, …) is copied into a new store file beside it (repairFileName);
    // once that copy is complete and on the disk, the damaged file is renamed,
    // with its -wal and -shm files, to "Tandro-damaged-<yyyyMMdd-HHmmss>.store"
    // in the same folder and the new file takes its place.
    // damagedStoreKeptAt() then names the old file. The repair is all or
    // nothing: when it fails (a full disk, for one) the damaged file stays in
    // place as it was, the opening fails with failedRepairReason(), and the
    // next start repairs again.
    //
    // A store file that can only be read opens (see ModelContainer);
    // readOnlyReason() then says why.
    //
    // A store file that a start before opened at this path (the preferences
    // keep its path) but that is no longer there is made again, empty, and
    // missingStoreAt() names it.
    static OpenResult open(const std::optional<QString> &storeFolder);

    // The registry's initialiser: opens the default location; when that fails,
    // the process stops with the fatal message.
    static std::unique_ptr<SwiftDataContainer> openOrStop();

    // At a clean quit: folds the write-ahead log back into the store file
    // and empties it, so "Tandro.store" alone holds every save. It waits
    // at most quitLockWait for another program's reader; a failure is
    // logged, the log then stays, and the next start reads it.
    static constexpr std::chrono::milliseconds quitLockWait{1000};
    void foldLogAtQuit();

    ModelContainer &container() { return *m_container; }
    ModelContext &mainContext() { return m_container->mainContext(); }

    // Where the damaged store found at opening was kept; nullopt when the
    // store opened as it was.
    const std::optional<QString> &damagedStoreKeptAt() const { return m_damagedStoreKeptAt; }
    // The store file a start before used that was missing at opening;
    // nullopt when it was there (or none was known).
    const std::optional<QString> &missingStoreAt() const { return m_missingStoreAt; }
    // Why the store could only be read at opening; nullopt when it opened
    // for writing.
    const std::optional<QString> &readOnlyReason() const { return m_readOnlyReason; }

private:
    explicit SwiftDataContainer(std::unique_ptr<ModelContainer> container) : m_container(std::move(container)) {}

    std::unique_ptr<ModelContainer> m_container;
    std::optional<QString> m_damagedStoreKeptAt;
    std::optional<QString> m_missingStoreAt;
    std::optional<QString> m_readOnlyReason;
};

} // namespace tandro
