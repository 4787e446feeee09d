// Locating a directive's path in the project and writing or removing its file all or nothing.
#include "apply/ProjectFiles.h"

#include "apply/CodeApplyError.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tandro {

// Turns a directive's path into a checked location and carries out reads, writes and removals
// against an opened project root. A caller locates the path first, opens the root, then passes
// both to the git check before touching the file. The root reports failures as numbers, zero
// meaning success, and the write and removal here translate them into CodeApplyError, while a
// failed read just yields nothing.
ProjectFileLocation locateInProject(const QString &projectPath, const QString &filePath)
{
    if (projectPath.isEmpty())
        throw CodeApplyError::noProjectOpen(filePath);
    QString path = filePath;
    if (!path.startsWith(u'/')) {
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        // With project "/p", "./src/../a.cpp" becomes "/p/a.cpp". A path such as "../x" also
        // cleans up to a plain absolute path, so leaving the project is caught only by the
        // resolution below.
        path = QDir::cleanPath(projectPath + u'/' + path);
    }
    const auto physical = resolveInProject(projectPath, path);
    // The project folder itself is no file.
    if (!physical || physicalPath(projectPath) == physical)
        throw CodeApplyError::outsideProject(filePath);
    return {path, *physical};
}

std::shared_ptr<const ProjectRoot> openProjectRoot(const QString &projectPath, const QString &filePath)
{
    std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    if (!root)
        throw CodeApplyError::noProjectOpen(filePath);
    return root;
}

void refuseGitLocation(const ProjectRoot &root, const ProjectFileLocation &location, const QString &filePath)
{
    // Either spelling alone can hide the folder: with "hooks" linked to ".git/hooks", only the
    // physical path shows it, and with ".git" itself a link elsewhere, only the written one does.
    if (root.leadsIntoGitFolder(location.path) || root.leadsIntoGitFolder(location.physicalPath))
        throw CodeApplyError::insideGit(filePath);
}

std::optional<QByteArray> readProjectFile(const ProjectRoot &root, const QString &path, std::optional<qint64> maxBytes,
                                          qint64 *tooLarge)
{
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the
    // reader can turn it down as not a regular file.
    ProjectFd opened = root.openFile(path, O_RDONLY | O_NONBLOCK);
    if (!opened.isValid())
        return std::nullopt;
    QString failure;
    // The failure text is dropped, so only tooLarge lets a caller tell an oversized file from a
    // missing one.
    std::optional<RegularFileContents> contents = readRegularFile(opened.fd.release(), maxBytes, failure, tooLarge);
    if (!contents)
        return std::nullopt;
    return std::move(contents->bytes);
}

void writeProjectFile(const ProjectRoot &root, const QString &path, const QByteArray &bytes,
                      std::optional<mode_t> permissions)
{
    // Refused before the folders above it are made.
    if (root.leadsIntoGitFolder(path))
        throw CodeApplyError::insideGit(path);
    const QString folder = QFileInfo(path).path();
    if (const int failure = root.makeFolders(folder); failure != 0) {
        if (failure == ProjectRoot::gitFolderRefused)
            throw CodeApplyError::insideGit(path);
        // These two are system error numbers, unlike gitFolderRefused, which is the root's own
        // code and would mean nothing to describe().
        if (failure == EXDEV || failure == ELOOP)
            throw CodeApplyError::outsideProject(path);
        throw CodeApplyError::folderNotCreated(folder);
    }
    if (const int failure = root.writeFile(path, bytes, permissions); failure != 0) {
        if (failure == ProjectRoot::gitFolderRefused)
            throw CodeApplyError::insideGit(path);
        if (failure == ProjectRoot::readOnlyRefused)
            throw CodeApplyError::readOnly(path);
        if (failure == EXDEV || failure == ELOOP)
            throw CodeApplyError::outsideProject(path);
        throw CodeApplyError::writeFailed(path, ProjectRoot::describe(failure));
    }
}

bool removeProjectFile(const ProjectRoot &root, const QString &path)
{
    const int failure = root.removeFile(path);
    switch (failure) {
    case 0:
        return true;
    // An absent file is an outcome rather than an error, so removing the same path twice returns
    // true, then false.
    case ENOENT:
        return false;
    case ProjectRoot::gitFolderRefused:
        throw CodeApplyError::insideGit(path);
    case EISDIR:
        throw CodeApplyError::notARegularFile(path);
    case EXDEV:
    case ELOOP:
        throw CodeApplyError::outsideProject(path);
    default:
        throw CodeApplyError::removeFailed(path, ProjectRoot::describe(failure));
    }
}

} // namespace tandro
