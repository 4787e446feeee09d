// ProjectDatabaseCoordinator: which project's index database is in use, each opened once and cached.
#pragma once

#include "model/ProjectIndexProtocols.h"
#include "index/IndexDatabase.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

// Which project's index database is in use. Each project's database is opened
// the first time it is asked for and stays open (cached by the project path
// exactly as given) until the process ends. Bound to the main thread.
namespace tandro {

class ProjectDatabaseCoordinator : public QObject {
    Q_OBJECT
public:
    // Databases under the application's "Tandro/Indexes" folder.
    explicit ProjectDatabaseCoordinator(QObject *parent = nullptr);
    // Databases under the given folder (made here when missing; a failure
    // shows when the first database is opened).
    explicit ProjectDatabaseCoordinator(QString baseDirectory, QObject *parent = nullptr);

    const std::optional<QString> &currentProjectPath() const { return m_currentProjectPath; }
    std::shared_ptr<IndexDatabase> currentDatabase() const { return m_currentDatabase; }
    const QMap<QString, std::shared_ptr<IndexDatabase>> &databaseCache() const { return m_databaseCache; }
    const QString &baseDirectory() const { return m_baseDirectory; }

    // Makes the project's database the current one and returns it: the
    // current one, a cached one, or one opened now (with its schema and its
    // metadata row). Throws when it can't be opened; nothing changes then.
    std::shared_ptr<IndexDatabase> switchToProject(const QString &projectPath);

    // "project-" + the first 16 hex digits of the SHA-256 of the path's UTF-8
    // bytes + ".db".
    static QString databaseFileName(const QString &projectPath);
    // Inserts the project's metadata row when it is missing. Call inside a
    // write transaction.
    static void ensureProjectMetadata(SQLite::Database &db, const QString &projectPath);

    // One indexing run per project at a time, whichever indexer starts it (the
    // settings page's, the chat's automatic one): false while another run of
    // the same project holds it.
    bool beginIndexing(const QString &projectPath);
    void endIndexing(const QString &projectPath);

Q_SIGNALS:
    void currentProjectPathChanged();
    void currentDatabaseChanged();
    void databaseCacheChanged();

private:
    void setCurrent(const QString &projectPath, std::shared_ptr<IndexDatabase> database);

    std::optional<QString> m_currentProjectPath;
    std::shared_ptr<IndexDatabase> m_currentDatabase;
    QMap<QString, std::shared_ptr<IndexDatabase>> m_databaseCache;
    QString m_baseDirectory;
    QSet<QString> m_indexingProjects;
};

// The coordinator as the chat sees it.
class ProjectIndexCoordinatorAdapter final : public ProjectIndexCoordinatorProtocol {
public:
    explicit ProjectIndexCoordinatorAdapter(std::shared_ptr<ProjectDatabaseCoordinator> coordinator)
        : m_coordinator(std::move(coordinator))
    {
    }
    std::shared_ptr<ProjectIndexDatabaseProtocol> switchToProject(const QString &projectPath) override
    {
        return m_coordinator->switchToProject(projectPath);
    }

private:
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
};

} // namespace tandro
