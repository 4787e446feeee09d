// File work for code changes: where a directive's path lies, and writes that complete or change nothing.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

// File work on behalf of code changes: where a directive's path lies, and
// writes and removals that either complete or leave the file as it was.
namespace tandro {

class ProjectRoot;

// Where a directive's file path lies inside the project.
struct ProjectFileLocation {
    // The project folder joined with the path as written ("./" dropped), or the
    // path itself when absolute: what the editor and the code index call the file.
    QString path;
    // The same file with symbolic links resolved; file operations use this one.
    QString physicalPath;
};

// Resolves a directive's path (absolute, or relative to projectPath, a leading
// "./" dropped). Throws CodeApplyError::noProjectOpen without a project folder
// and CodeApplyError::outsideProject for a path that leaves it.
ProjectFileLocation locateInProject(const QString &projectPath, const QString &filePath);

// The project folder opened for file work (`base/ProjectRoot.h`): every read,
// write and removal below goes through its descriptor, so a folder swapped for
// a link after the path was located cannot lead the change outside. Throws
// CodeApplyError::noProjectOpen (naming filePath) when the folder cannot be opened.
std::shared_ptr<const ProjectRoot> openProjectRoot(const QString &projectPath, const QString &filePath);

// Throws CodeApplyError::insideGit (naming filePath) when the located file
// lies in a ".git" folder or is a ".git" file, as written or through the links
// on the way: a repository's config and hooks name programs that git runs, so
// they never change on a model's word. Code application, the snapshot before
// it and the merge call it before they read or write; the writes and removals
// below refuse such a path too.
void refuseGitLocation(const ProjectRoot &root, const ProjectFileLocation &location, const QString &filePath);

// Reads a whole regular file inside the project (path absolute or relative to
// it); nullopt when it is missing, not a regular file, unreadable or when the
// path now leads outside. With maxBytes, a larger file is not read either,
// and tooLarge (when given) is set to its size.
std::optional<QByteArray> readProjectFile(const ProjectRoot &root, const QString &path,
                                          std::optional<qint64> maxBytes = std::nullopt, qint64 *tooLarge = nullptr);

// Replaces a file inside the project through a temporary file in the same
// folder, so a failure leaves the old content whole, creating the missing
// folders above it; `permissions` replace the file's. The file keeps its
// identity (owner, links, attributes, access lists: `ProjectRoot::writeFile`).
// Throws CodeApplyError::outsideProject when the path now leads outside,
// CodeApplyError::insideGit when it leads into a ".git" folder (nothing is
// created then), CodeApplyError::readOnly for a file this process may not
// change, CodeApplyError::folderNotCreated and CodeApplyError::writeFailed.
void writeProjectFile(const ProjectRoot &root, const QString &path, const QByteArray &bytes,
                      std::optional<mode_t> permissions = std::nullopt);

// Removes a file or a link inside the project, never a folder; false when
// nothing is there. Throws CodeApplyError::outsideProject when the path now
// leads outside, CodeApplyError::insideGit when it lies in a ".git" folder,
// CodeApplyError::notARegularFile and CodeApplyError::removeFailed.
bool removeProjectFile(const ProjectRoot &root, const QString &path);

} // namespace tandro
