// CodeApplyError: why one file change could not be prepared or applied, naming the file.
#pragma once

#include "base/Error.h"

namespace tandro {

enum class CodeApplyErrorKind {
    noProjectOpen,
    outsideProject,
    emptyMerge,
    notUtf8,
    folderNotCreated,
    writeFailed,
    notARegularFile,
    removeFailed,
    insideGit,
    notSnapshotted,
    readOnly,
    projectFolderChanged,
};

// Why one file change could not be prepared or applied. The texts name the
// path or folder concerned and can be shown as they are.
class CodeApplyError : public KindError<CodeApplyError, CodeApplyErrorKind> {
public:
    using KindError::KindError;
    static CodeApplyError noProjectOpen(const QString &path);
    static CodeApplyError outsideProject(const QString &path);
    static CodeApplyError emptyMerge(const QString &path);
    // problem: what the bytes are instead, e.g. "it looks like UTF-16".
    static CodeApplyError notUtf8(const QString &path, const QString &problem);
    static CodeApplyError folderNotCreated(const QString &folder);
    static CodeApplyError writeFailed(const QString &path, const QString &reason);
    static CodeApplyError notARegularFile(const QString &path);
    static CodeApplyError removeFailed(const QString &path, const QString &reason);
    // A path in a repository's own folder (".git" as one of its components).
    static CodeApplyError insideGit(const QString &path);
    // A path in a folder git keeps a repository in under another name (what
    // git names as its git folder, or a folder holding HEAD, objects/ and
    // refs/), or one that would make its folder such a repository.
    static CodeApplyError insideGitFolder(const QString &path);
    // An existing file whose content could not be recorded for Undo.
    static CodeApplyError notSnapshotted(const QString &path, const QString &reason);
    // An existing file this process may not change as it stands: read-only,
    // or another user's (the text names the file).
    static CodeApplyError readOnly(const QString &path);
    // The project path now leads to another folder than the one a change set
    // was applied to.
    static CodeApplyError projectFolderChanged();
};

} // namespace tandro
