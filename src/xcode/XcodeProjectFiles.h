// Finding the project folder above a file, a file by name inside a project, and a file's language.
#pragma once

#include "model/ProgrammingLanguage.h"

#include <QString>

#include <optional>

// Finding the project folder above a file and a file by name inside a project.
namespace tandro::xcode {

// The folder that holds a ".xcodeproj" or ".xcworkspace" entry, searched from
// the file's folder (or the folder itself) up through at most 10 folders.
// Takes a plain path or "file://" URL text; absent when nothing exists there.
std::optional<QString> findProjectRoot(const QString &pathOrUrl);

// The first file named exactly fileName in the tree below directory, skipping
// hidden entries and build output and dependency folders.
std::optional<QString> findFile(const QString &fileName, const QString &directory);

// fileName in the project's usual source folders ("Sources", "Source", "src",
// the folder named like the project) before the whole project.
std::optional<QString> findFileInProject(const QString &fileName, const QString &projectPath);

// swift, objectiveC (m, mm), cpp (cpp, cc, cxx, c++), c (c, h); absent otherwise.
std::optional<ProgrammingLanguage> languageForFile(const std::optional<QString> &fileName);

} // namespace tandro::xcode
