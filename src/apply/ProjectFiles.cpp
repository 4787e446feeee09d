#include "apply/ProjectFiles.h"

#include "apply/CodeApplyError.h"
#include "base/ProjectPath.h"
#include "base/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tandro {

ProjectFileLocation locateInProject(const QString &projectPath, const QString &filePath)
{
    if (projectPath.isEmpty())
        throw CodeApplyError::noProjectOpen(filePath);
    QString path = filePath;
    if (!path.startsWith(u'/')) {
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        path = QDir::cleanPath(projectPath + u'/' + path);
    }
    const auto physical = resolveInProject(projectPath, path);
    // The project folder itself is no file.
    if (!physical || physicalPath(projectPath) == physical)
        throw CodeApplyError::outsideProject(filePath);
    return {path, *physical};
}

std::optional<QByteArray> readRegularFile(const QString &path)
{
    QString failure;
    std::optional<RegularFileContents> contents = readRegularFile(path, std::nullopt, failure);
    if (!contents)
        return std::nullopt;
    return std::move(contents->bytes);
}

void createParentFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw CodeApplyError::folderNotCreated(folder);
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw CodeApplyError::writeFailed(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw CodeApplyError::writeFailed(path, reason);
    }
    if (!file.commit())
        throw CodeApplyError::writeFailed(path, file.errorString());
}

bool removeRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    if (!info.isFile() && !info.isSymLink())
        throw CodeApplyError::notARegularFile(path);
    QFile file(path);
    if (!file.remove())
        throw CodeApplyError::removeFailed(path, file.errorString());
    return true;
}

} // namespace tandro
