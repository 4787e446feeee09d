// Confinement of paths to a project folder, compared physically and by whole path components.
#pragma once

#include <QString>

#include <optional>

// Confinement of paths to a project folder. Both sides are made physical before
// they are compared: symbolic links are resolved, "." and ".." applied, and for
// a path that does not exist yet its existing part is resolved and the rest
// appended (a ".." back out of a missing folder resolves what follows again).
// The comparison is by whole path components, so "/p/app-evil" is not inside
// "/p/app". The project root itself counts as inside.
namespace tandro {

// The physical absolute path of `path` inside the project, or nullopt when it
// escapes (through "..", an absolute path elsewhere or a symbolic link pointing
// out). A relative path is taken relative to projectRoot; an absolute one is
// accepted when it lies inside. Use the returned path for the file operation.
std::optional<QString> resolveInProject(const QString &projectRoot, const QString &path);

// Whether `path` (absolute, or relative to projectRoot) lies inside the project.
bool isInsideProject(const QString &projectRoot, const QString &path);

// The physical absolute form of an absolute or current-directory-relative path,
// following the rules above; nullopt only for a symbolic-link loop.
std::optional<QString> physicalPath(const QString &path);

} // namespace tandro
