// The fixed texts of the reasons a file change could not be prepared or applied.
#include "apply/CodeApplyError.h"

#include <QFileInfo>

namespace tandro {

// Builds the errors of a file change, each pairing a kind that code can test with a finished
// sentence for the user. The functions only return the error; throwing it is up to the caller.
// Several texts also promise that the file was left alone, so such an error has to be raised
// before anything is written.
CodeApplyError CodeApplyError::noProjectOpen(const QString &path)
{
    return {Kind::noProjectOpen, QStringLiteral("No project is open for \"%1\"").arg(path)};
}

CodeApplyError CodeApplyError::outsideProject(const QString &path)
{
    return {Kind::outsideProject, QStringLiteral("\"%1\" lies outside the project folder; nothing was changed").arg(path)};
}

CodeApplyError CodeApplyError::emptyMerge(const QString &path)
{
    return {Kind::emptyMerge, QStringLiteral("The merge of \"%1\" came back empty; the file was left as it is").arg(path)};
}

// Both values go through one arg call, which fills the places in a single pass: a path that itself
// contains "%2" is not filled in again.
CodeApplyError CodeApplyError::notUtf8(const QString &path, const QString &problem)
{
    return {Kind::notUtf8,
            QStringLiteral("\"%1\" is not UTF-8 text (%2); the file was left as it is").arg(path, problem)};
}

CodeApplyError CodeApplyError::folderNotCreated(const QString &folder)
{
    return {Kind::folderNotCreated, QStringLiteral("The folder \"%1\" could not be created").arg(folder)};
}

CodeApplyError CodeApplyError::writeFailed(const QString &path, const QString &reason)
{
    return {Kind::writeFailed, QStringLiteral("The file \"%1\" could not be written: %2").arg(path, reason)};
}

CodeApplyError CodeApplyError::notARegularFile(const QString &path)
{
    return {Kind::notARegularFile, QStringLiteral("\"%1\" is not a regular file and was not removed").arg(path)};
}

CodeApplyError CodeApplyError::removeFailed(const QString &path, const QString &reason)
{
    return {Kind::removeFailed, QStringLiteral("The file \"%1\" could not be removed: %2").arg(path, reason)};
}

CodeApplyError CodeApplyError::insideGit(const QString &path)
{
    return {Kind::insideGit, QStringLiteral("Changes inside .git are not applied: ") + path};
}

// Shares its kind with insideGit, so code that tests the kind treats both alike; only the sentence
// differs.
CodeApplyError CodeApplyError::insideGitFolder(const QString &path)
{
    return {Kind::insideGit, QStringLiteral("Changes inside a git repository's own folder are not applied: ") + path};
}

CodeApplyError CodeApplyError::notSnapshotted(const QString &path, const QString &reason)
{
    return {Kind::notSnapshotted, QStringLiteral("\"%1\" could not be saved for Undo: %2").arg(path, reason)};
}

// Shows the last path component alone: "/work/app/Main.swift" reads "Main.swift is read-only". Two
// files of the same name in different folders therefore give the same text.
CodeApplyError CodeApplyError::readOnly(const QString &path)
{
    return {Kind::readOnly, QStringLiteral("%1 is read-only; nothing was changed").arg(QFileInfo(path).fileName())};
}

// Takes no path, since the project folder as a whole is concerned and not one file in it.
CodeApplyError CodeApplyError::projectFolderChanged()
{
    return {Kind::projectFolderChanged,
            QStringLiteral("The project folder is no longer the one the change was applied to")};
}

} // namespace tandro
