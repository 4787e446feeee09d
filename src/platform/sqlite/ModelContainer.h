// ModelContainer: one store file opened through SQLite with its schema, version and main context.
#pragma once

#include "platform/sqlite/ModelContext.h"

#include <QByteArrayList>
#include <QString>

#include <memory>

namespace SQLite {
class Database;
}

namespace tandro {

// The schema of one store: its version (kept in PRAGMA user_version) and the
// hand-written statements that create its tables on a new store file.
struct StoreSchema {
    int version = 0;               // > 0
    QByteArrayList createStatements;
    // Steps that bring a file of an earlier version forward, each in the
    // same transaction as the rest of the opening.
    struct Upgrade {
        int fromVersion = 0;
        int toVersion = 0;
        QByteArrayList statements;
    };
    QList<Upgrade> upgrades{};
};

// One store file opened through SQLite, with its main context.
//
// Opening: the file is created when missing, readable and writable by its
// owner only (0600); its folder must exist. Foreign keys are on and the
// journal is write-ahead. A new file gets the schema's tables and version in
// one transaction; a file of the same version is opened as it is, unchanged;
// a file of a version the schema's upgrade steps lead from is brought forward
// in one transaction; any other version, or a file that is not such a store,
// fails to open. Before anything is written, an existing file is checked
// (PRAGMA quick_check): a damaged file fails with a StoreError for which
// isDamage() holds, and nothing of it has been changed.
//
// A file that SQLite can only read (a read-only file or file system, a
// file or folder of another owner) opens read-only without failing:
// isReadOnly() says so. Each save on such a store first opens the file again
// and goes on with the writable connection once the file can be written;
// until then it fails with readOnlyError().
//
// The main connection's write-ahead log is folded back into the file by a
// LogFolder, on a thread and connection of its own, once a save leaves it past
// LogFolder::foldPages; the main context can hold those folds.
class ModelContainer {
public:
    // Throws StoreError.
    ModelContainer(const QString &filePath, const StoreSchema &schema);
    ~ModelContainer();
    ModelContainer(const ModelContainer &) = delete;
    ModelContainer &operator=(const ModelContainer &) = delete;

    // The one context that every store user shares, bound to the thread that
    // opened the container.
    ModelContext &mainContext() { return *m_mainContext; }

    const QString &filePath() const { return m_filePath; }

    // How long a save on the main context waits for a write lock another
    // program holds before it fails (a backup, a second connection): short,
    // for the window stays frozen meanwhile. Opening waits longer.
    static constexpr std::chrono::milliseconds saveLockWait{50};

    // Throws StoreError when the file at filePath() is no longer the one
    // this container opened: its folder is gone (removed, its link's target
    // removed, its filesystem unmounted) or the file was removed or replaced.
    // Every save of the main context checks this first, so that nothing is
    // written into a file no one will open again.
    void checkStillInPlace() const;
    SQLite::Database &database() { return *m_database; }

    // Whether the file was opened read-only and not yet opened again for writing.
    bool isReadOnly() const { return m_readOnly; }
    // The error of a save on a store that can still only be read; names the
    // file and what keeps it from being written.
    static StoreError readOnlyError(const QString &filePath);

    // Whether the error says the file is damaged (no database, a malformed
    // page, a failed check) rather than unreadable or of another version.
    static bool isDamage(const StoreError &error);

    // Copies into this store what can still be read of the same tables in the
    // damaged store file at damagedPath: the columns both have, row by row,
    // from the front of each table up to a damaged page and from its back
    // down to one. Rows this store refuses (a value of the wrong type, a
    // duplicate key) and rows whose parent row was lost are left out. The
    // damaged file is only read: it is opened read-only-by-query and never
    // checkpointed. Returns the number of rows copied; throws StoreError when
    // this store cannot be written.
    qint64 copyReadableRowsFrom(const QString &damagedPath);

private:
    void checkIntact();
    // Opens the read-only store file again, read-write; throws
    // readOnlyError() while it still cannot be written.
    void reopenIfReadOnly();
    void applySchema(const StoreSchema &schema);

    QString m_filePath;
    // The opened file's device and inode.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_readOnly = false;
    std::unique_ptr<SQLite::Database> m_database;
    std::unique_ptr<LogFolder> m_logFolder;
    std::unique_ptr<ModelContext> m_mainContext;
};

} // namespace tandro
