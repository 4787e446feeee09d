// Creating, writing and deleting one changed file, through the editor's tool server or on disk.
#include "apply/CodeFileApplier.h"

#include "apply/CodeApplyError.h"
#include "apply/GitOwnFiles.h"
#include "apply/IndexSyncServiceProtocol.h"
#include "apply/Logging.h"
#include "apply/ProjectFiles.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Async.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"

namespace tandro {

namespace {

// Applies one change to a project file. The path is first located in the project and checked
// against the project folder's identity, git's own files and, for a delete, the kind of entry; a
// failed check throws before anything is touched. The change then goes to the editor's tool server
// if it is connected, and otherwise, or when that fails, to the disk through the opened project
// root. Both routes end by starting an index update that runs on its own.
const QString tag = QStringLiteral("[CodeFileApplier]");

// Takes its arguments by value because it is spawned and may still run after the caller's strings
// are gone; the shared pointer keeps the service alive until then.
QCoro::Task<void> updateIndex(std::shared_ptr<IndexSyncServiceProtocol> indexSync, QString path, QString kind,
                              QString content)
{
    co_await indexSync->handleFileChange(path, kind, content);
}

void writeText(const ProjectRoot &root, const QString &path, const QString &text)
{
    writeProjectFile(root, path, text.toUtf8());
}

} // namespace

// The tool server's applier is a plain pointer that may be null; it is not owned here and must
// outlive this object. The index service is shared and may be null too.
CodeFileApplier::CodeFileApplier(QString projectPath, XcodeMCPCodeApplierProtocol *xcodeApplier,
                                 std::shared_ptr<IndexSyncServiceProtocol> indexSync)
    : m_projectPath(std::move(projectPath)), m_xcodeApplier(xcodeApplier), m_indexSync(std::move(indexSync))
{
}

QCoro::Task<void> CodeFileApplier::apply(CodeChangeSummary change)
{
    const ProjectFileLocation location = locateInProject(m_projectPath, change.filePath);
    // The checked path is used only through the project's descriptor.
    const std::shared_ptr<const ProjectRoot> root = openProjectRoot(m_projectPath, change.filePath);
    // With a folder identity set, the same project path leading to a different folder stops the
    // change here.
    if (m_folder && root->identity() != *m_folder)
        throw CodeApplyError::projectFolderChanged();
    // Whoever would write it: the editor's tool server as well.
    refuseGitLocation(*root, location, change.filePath);
    // Git's folders under any name, asked of git, and folders shaped as one.
    const GitOwnFiles gitFiles = co_await findGitOwnFiles(m_projectPath);
    const bool isDelete = change.suggestionType == u"delete";
    // A delete has no content to judge, so it passes none; other changes pass the bytes they would
    // write.
    refuseGitOwnedLocation(gitFiles, *root, location, change.filePath,
                           isDelete ? std::nullopt : std::optional<QByteArray>(change.codeSnippet.toUtf8()));
    // A delete removes the entry the path names: a link goes as the link,
    // and what it leads to stays. A folder is never removed, whoever would
    // remove it.
    if (isDelete) {
        // Looks at the entry itself and not at a link's target, which is why a link can show up as
        // one below. A missing entry passes and is dealt with by the removal.
        const std::optional<struct stat> status = root->status(location.path, false);
        if (status && !S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode))
            throw CodeApplyError::notARegularFile(change.filePath);
    }

    if (m_xcodeApplier && m_xcodeApplier->hasReadyXcodeConnection()) {
        // The tool server gets the checked path in a copy, while logs and errors keep the path as
        // it was requested.
        CodeChangeSummary checked = change;
        checked.filePath = location.path;
        // The index update waits until after the try block, so an exception from it cannot be
        // taken for a failed write and cause a second one on disk.
        bool written = false;
        try {
            co_await m_xcodeApplier->apply(checked, m_projectPath);
            written = true;
        } catch (const CancelledError &) {
            // A cancelled change must not go on to the disk route, as other failures do.
            throw;
        } catch (const std::exception &e) {
            logLine(lcApply(), QStringLiteral("⚠️"), tag,
                    QStringLiteral("Xcode MCP failed, falling back to FileManager: ") + errorMessage(e));
        }
        if (written) {
            startIndexUpdate(location.path, change);
            co_return;
        }
    }

    logLine(lcApply(), QStringLiteral("📝"), tag,
            QStringLiteral("Applying ") + change.suggestionType + QStringLiteral(" to ") + change.filePath);
    if (change.suggestionType == u"create") {
        createFile(*root, location.physicalPath, change.codeSnippet);
    } else if (change.suggestionType == u"edit" || change.suggestionType == u"rewrite") {
        writeFile(*root, location.physicalPath, change.codeSnippet);
    } else if (isDelete) {
        // Deleting uses the location's path, where the writes use its physical path, so that a
        // link is removed and not the file behind it.
        deleteFile(*root, location.path);
    } else {
        logLine(lcApply(), QStringLiteral("⚠️"), QString(), QStringLiteral("Unknown suggestion type: ") + change.suggestionType);
        // An unknown type is treated as a rewrite: the snippet is written as the file's text.
        writeFile(*root, location.physicalPath, change.codeSnippet);
    }
    logLine(lcApply(), QStringLiteral("✅"), tag, QStringLiteral("Successfully applied change to ") + change.fileName);
    startIndexUpdate(location.path, change);
}

void CodeFileApplier::createFile(const ProjectRoot &root, const QString &path, const QString &text)
{
    writeText(root, path, text);
    logLine(lcApply(), QStringLiteral("📄"), tag, QStringLiteral("Created ") + path);
}

// Performs the same write as createFile; only the log line tells them apart.
void CodeFileApplier::writeFile(const ProjectRoot &root, const QString &path, const QString &text)
{
    writeText(root, path, text);
    logLine(lcApply(), QStringLiteral("💾"), tag, QStringLiteral("Wrote ") + path);
}

void CodeFileApplier::deleteFile(const ProjectRoot &root, const QString &path)
{
    // A file that is already gone counts as success: it is logged, and the caller still updates
    // the index.
    if (!removeProjectFile(root, path))
        logLine(lcApply(), QStringLiteral("⚠️"), QString(), QStringLiteral("File doesn't exist, skipping deletion: ") + path);
}

void CodeFileApplier::startIndexUpdate(const QString &path, const CodeChangeSummary &change)
{
    if (!m_indexSync)
        return;
    // The update is not awaited, so the change is finished before the index has caught up.
    spawn(updateIndex(m_indexSync, path, change.suggestionType, change.codeSnippet), QStringLiteral("index update"));
}

} // namespace tandro
