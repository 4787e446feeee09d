// CodeFileApplier: writes one file change into the open project, then tells the code index.
#pragma once

#include "base/FileIdentity.h"
#include "model/ChangeSet.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

class IndexSyncServiceProtocol;
class ProjectRoot;
class XcodeMCPCodeApplierProtocol;

// Writes one file change into the open project: through the editor's tool
// server when it is ready, else (or when that fails) on the file system, and
// then tells the code index without waiting for it. The change's snippet is
// the file's whole new content. Main thread; made for a batch of changes,
// each awaited before the next.
class CodeFileApplier {
public:
    // xcodeApplier may be null (the file system is always used) and must
    // outlive the applier; indexSync may be null (no index update).
    CodeFileApplier(QString projectPath, XcodeMCPCodeApplierProtocol *xcodeApplier,
                    std::shared_ptr<IndexSyncServiceProtocol> indexSync);

    // Applies change by its suggestionType: "create", "edit" or "rewrite"
    // write codeSnippet (creating missing folders; through a link, into the
    // file it leads to), "delete" removes the file or the link the path names
    // (never what a link leads to; a missing one counts as removed) and any other kind is written as an
    // edit. Throws CodeApplyError for a path outside the project, inside a
    // ".git" folder or inside a git folder of another name (git is asked for
    // them; see GitOwnFiles.h), before anything is written on either road; a folder
    // that is not removed, or a file-system failure; then no index update starts.
    QCoro::Task<void> apply(CodeChangeSummary change);

    const QString &projectPath() const { return m_projectPath; }
    // Writes only in this folder (the one the change's snapshot was taken
    // in): when the project path has come to lead to another folder since,
    // apply throws CodeApplyError::projectFolderChanged before writing.
    void requireFolder(FileIdentity folder) { m_folder = folder; }

private:
    void createFile(const ProjectRoot &root, const QString &path, const QString &text);
    void writeFile(const ProjectRoot &root, const QString &path, const QString &text);
    void deleteFile(const ProjectRoot &root, const QString &path);
    void startIndexUpdate(const QString &path, const CodeChangeSummary &change);

    const QString m_projectPath;
    XcodeMCPCodeApplierProtocol *const m_xcodeApplier;
    const std::shared_ptr<IndexSyncServiceProtocol> m_indexSync;
    std::optional<FileIdentity> m_folder;
};

} // namespace tandro
