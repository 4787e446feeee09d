// Which of an answer's changes edit a file git runs or reads as its
// configuration: Auto-Apply leaves those to the user.
#include "chat/ChatChanges.h"

#include "apply/CodeApplyError.h"
#include "apply/GitOwnFiles.h"
#include "apply/ProjectFiles.h"
#include "base/Error.h"
#include "base/ProjectRoot.h"

#include <QPointer>

namespace tandro {

QCoro::Task<void> ChatChanges::noteGitFiles(QMap<QString, FileResult> results, std::stop_token stop)
{
    QList<ChangeSet> changeSets;
    for (const FileResult &result : std::as_const(results))
        for (const ProcessedBlock &block : result.processedBlocks)
            changeSets.append(block.changeSet);
    co_await noteGitChanges(std::move(changeSets), std::move(stop));
}

QCoro::Task<void> ChatChanges::noteGitChanges(QList<ChangeSet> changeSets, std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const std::optional<QString> projectPath = m_projectPath();
    if (!projectPath || changeSets.isEmpty())
        co_return;
    GitOwnFiles gitFiles;
    try {
        gitFiles = co_await findGitOwnFiles(*projectPath, stop, GitOwnFilesScope::withNestedRepositories);
    } catch (const CancelledError &) {
        // Expected: the request was stopped; nothing is applied then.
        co_return;
    }
    if (!self)
        co_return;
    QMap<QUuid, QString> notices = m_gitNotices;
    for (const ChangeSet &changeSet : std::as_const(changeSets)) {
        GitFileRole strongest = GitFileRole::ordinary;
        for (const CodeChangeSummary &change : changeSet.changes) {
            std::optional<ProjectFileLocation> location;
            try {
                location = locateInProject(*projectPath, change.filePath);
            } catch (const CodeApplyError &) {
                // Its apply fails on its own.
                continue;
            }
            // A removal counts as much as a change: what the file says now
            // is what git stops following.
            const bool removes = change.suggestionType == u"delete";
            std::optional<QString> before;
            if (GitOwnFiles::judgesByText(location->physicalPath)) {
                if (const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(*projectPath))
                    if (const std::optional<QByteArray> bytes = readProjectFile(*root, location->physicalPath))
                        before = QString::fromUtf8(*bytes);
            }
            const GitFileRole role = gitFiles.roleOf(
                location->physicalPath, removes ? std::nullopt : std::optional<QString>(change.codeSnippet), before);
            // A hook's notice wins over a hook manager's script's, which
            // wins over a configuration file's.
            if (role != GitFileRole::ordinary && (strongest == GitFileRole::ordinary || role < strongest))
                strongest = role;
        }
        if (strongest != GitFileRole::ordinary)
            notices.insert(changeSet.id, gitRoleNotice(strongest));
    }
    assignProperty(this, m_gitNotices, std::move(notices), &ChatChanges::gitNoticesChanged);
}

} // namespace tandro
