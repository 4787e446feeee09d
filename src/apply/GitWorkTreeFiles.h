// The git steps' reads of the working tree's own files, by git's byte names through the tree's descriptor.
#pragma once

#include "apply/GitService.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

// The git steps' reads of the working tree's own files: what an untracked
// file counts in lines and what a new file's preview shows. Names are git's
// bytes relative to the working tree's top (a name need not be UTF-8, and one
// such as ":icons" must never reach Qt's file classes, which read it as a
// resource). Every file is looked up through the working tree's folder
// descriptor, so a folder swapped for a link leading out is never read
// through, and only regular files are read, opened without blocking.
namespace tandro::worktree {

// The bytes a preview reads of a file or of git's diff.
constexpr qint64 previewByteLimit = 256 * 1024;

// A file by its absolute name in bytes (the repository's own files such as
// its index): regular files only, without blocking, at most limit + 1 bytes.
std::optional<QByteArray> readFileBytes(const QByteArray &path, qint64 limit);

// Whether anything (a link too) has this name below the folder.
bool exists(const QString &folder, const QByteArray &name);

// Marks the listed folders that hold a repository of their own (a submodule,
// as a nested repository is) as repositories, not ticked. Looks up every name
// through one descriptor of the folder; for a worker thread.
void markNestedRepositories(const QString &folder, QList<GitFileChange> &changes);

// The pieces each named file's text splits into at newlines, as the commit
// dialog counts lines; none for what is not a regular UTF-8 text file, for a
// binary file (a NUL byte) and for a file over 32 MB. For a worker thread: a
// large untracked file, or a hundred thousand, must not hold up the main
// thread.
QList<std::optional<qint64>> countPieces(const QString &folder, const QList<QByteArray> &names);

// The first lines of a new file on a pool thread; a link shows where it
// points, as git records it.
QFuture<GitDiffPreview> readNewFileInBackground(QString folder, QByteArray name);

} // namespace tandro::worktree
