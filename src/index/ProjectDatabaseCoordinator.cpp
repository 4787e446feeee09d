// Where index databases live, and opening each project's database once and switching between them.
#include "index/ProjectDatabaseCoordinator.h"

#include "base/AppPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tandro {

namespace {

// Keeps one index database file per project under a base folder and tracks which of them is
// current. switchToProject answers from the current database, then from the cache, and only then
// opens a file, writes the project's metadata row and caches the result; setCurrent publishes the
// outcome through signals. Separately, beginIndexing and endIndexing maintain the set of projects
// whose indexing is under way.
const QString indexesFolder = QStringLiteral("Tandro/Indexes");

QString defaultIndexesDirectory()
{
    if (auto folder = appPaths::applicationSupportSubdir(indexesFolder))
        return *folder;
    // No data folder could be made: the first open reports it.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + indexesFolder;
}

// The last path component, trailing slashes ignored.
QString projectNameOf(const QString &projectPath)
{
    // "/work/app//" is cut to "/work/app" and gives "app". The size check keeps a lone "/", whose
    // name comes out empty; a path without a slash is returned whole, because lastIndexOf gives -1
    // and the copy starts at 0.
    QString path = projectPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

ProjectDatabaseCoordinator::ProjectDatabaseCoordinator(QObject *parent)
    : ProjectDatabaseCoordinator(defaultIndexesDirectory(), parent)
{
}

ProjectDatabaseCoordinator::ProjectDatabaseCoordinator(QString baseDirectory, QObject *parent)
    : QObject(parent), m_baseDirectory(std::move(baseDirectory))
{
    if (!m_baseDirectory.isEmpty())
        appPaths::makePrivatePath(m_baseDirectory);
}

QString ProjectDatabaseCoordinator::databaseFileName(const QString &projectPath)
{
    // The path is hashed exactly as given, so "/work/app" and "/work/app/" get different files.
    const QByteArray digest = QCryptographicHash::hash(projectPath.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("project-") + QString::fromLatin1(digest.toHex().left(16)) + QStringLiteral(".db");
}

void ProjectDatabaseCoordinator::ensureProjectMetadata(SQLite::Database &db, const QString &projectPath)
{
    // An existing row is left untouched, so reopening a project keeps its creation time and file
    // count.
    if (ProjectMetadata::fetchByProjectPath(db, projectPath))
        return;
    ProjectMetadata metadata;
    metadata.projectPath = projectPath;
    metadata.projectName = projectNameOf(projectPath);
    metadata.totalFiles = 0;
    metadata.createdAt = QDateTime::currentDateTimeUtc();
    metadata.insert(db);
}

std::shared_ptr<IndexDatabase> ProjectDatabaseCoordinator::switchToProject(const QString &projectPath)
{
    if (m_currentProjectPath == projectPath && m_currentDatabase)
        return m_currentDatabase;
    const QString databasePath = m_baseDirectory + QLatin1Char('/') + databaseFileName(projectPath);
    if (auto cached = m_databaseCache.value(projectPath)) {
        setCurrent(projectPath, cached);
        return cached;
    }
    // Without a data folder there is nowhere to keep the file (and never the
    // file system's root).
    if (m_baseDirectory.isEmpty())
        throw IndexDatabaseError::fileSystem(QStringLiteral("There is no folder for the code index"));
    auto database = std::make_shared<IndexDatabase>(databasePath);
    // Runs before the database is cached or made current, so when the write throws, the
    // coordinator keeps its former state and a later call starts afresh.
    database->dbQueue().write(
        [&projectPath](SQLite::Database &db) { ensureProjectMetadata(db, projectPath); });
    m_databaseCache.insert(projectPath, database);
    Q_EMIT databaseCacheChanged();
    setCurrent(projectPath, database);
    return database;
}

// A caller that got true must call endIndexing on every way out, or later runs of the project are
// refused; one that got false must not, since that would release the other run's hold.
bool ProjectDatabaseCoordinator::beginIndexing(const QString &projectPath)
{
    if (m_indexingProjects.contains(projectPath))
        return false;
    m_indexingProjects.insert(projectPath);
    return true;
}

void ProjectDatabaseCoordinator::endIndexing(const QString &projectPath)
{
    m_indexingProjects.remove(projectPath);
}

void ProjectDatabaseCoordinator::setCurrent(const QString &projectPath, std::shared_ptr<IndexDatabase> database)
{
    if (m_currentProjectPath != projectPath) {
        m_currentProjectPath = projectPath;
        Q_EMIT currentProjectPathChanged();
    }
    // The path was announced first; by the time currentDatabaseChanged goes out, path and database
    // belong together.
    m_currentDatabase = std::move(database);
    Q_EMIT currentDatabaseChanged();
}

} // namespace tandro
