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
// fails to open.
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
    SQLite::Database &database() { return *m_database; }

private:
    void applySchema(const StoreSchema &schema);

    QString m_filePath;
    std::unique_ptr<SQLite::Database> m_database;
    std::unique_ptr<ModelContext> m_mainContext;
};

} // namespace tandro
