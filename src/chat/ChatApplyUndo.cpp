// The user's commands on a change summary: apply it to the project, undo it;
// and the stop action.
#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "chat/ChatLog.h"

#include <QFileInfo>
#include <QPointer>

namespace tandro {

namespace {

// What an Undo found.
struct SnapshotRestore {
    // False means there was no checkpoint to go back to. A finished restore is hadSnapshot true
    // with editedFiles empty, so callers have to look at both fields.
    bool hadSnapshot = false;
    // The files changed after the apply, when the user is to be asked
    // first; then nothing was written.
    QStringList editedFiles;
};

// Restores the change set's snapshot, inside the project only, when it has
// one. Files changed after the apply are left to the user's choice: without
// one nothing is written and they are named; "Keep my edits" leaves them.
// Throws, naming the files, when some could not be restored.
QCoro::Task<SnapshotRestore> restoreChangeSetSnapshot(std::shared_ptr<FileCheckpointService> checkpoints,
                                                      QUuid changeSetId, QString projectPath,
                                                      std::optional<EditedFilesChoice> choice)
{
    SnapshotRestore result;
    result.hadSnapshot = co_await checkpoints->hasCheckpoint(changeSetId);
    if (!result.hadSnapshot)
        co_return result;
    QStringList keep;
    // An empty choice also differs from undoAnyway and comes in here. With a.swift changed since
    // the apply, no choice returns its name, "Keep my edits" passes it on in keep, and undoAnyway
    // skips the comparison so that keep stays empty.
    if (choice != EditedFilesChoice::undoAnyway) {
        QStringList edited = co_await checkpoints->changedSinceApplied(changeSetId, projectPath);
        if (!choice && !edited.isEmpty()) {
            result.editedFiles = std::move(edited);
            co_return result;
        }
        keep = std::move(edited);
    }
    const CheckpointRestore restore = co_await checkpoints->restoreCheckpoint(changeSetId, projectPath, keep);
    // A partial restore becomes an exception, so the caller reports it and never reaches the step
    // that marks the change set undone.
    if (!restore.succeeded())
        throw Error(QStringLiteral("some files could not be restored: ") + restore.failedFiles.join(QStringLiteral("; ")));
    co_return result;
}

// Serves two cases that end alike for the user: no checkpoint service at all, and a service
// without a checkpoint for this change set.
const QString &noSnapshotUndoText()
{
    static const QString text =
        QStringLiteral("These changes cannot be undone: no snapshot of the files was taken before they were applied.");
    return text;
}

} // namespace

// A missing observer, a missing context, and a missing or empty path all come back as nullopt, so
// callers test once before they dereference.
std::optional<QString> ChatViewModel::currentProjectPath() const
{
    if (!m_services.xcodeObserver)
        return std::nullopt;
    const std::optional<CodeContext> context = m_services.xcodeObserver->currentContext();
    if (!context || !context->projectPath || context->projectPath->isEmpty())
        return std::nullopt;
    return context->projectPath;
}

QCoro::Task<void> ChatViewModel::applyChanges(ChangeSet changeSet)
{
    // Taken before the first co_await, because the view model can be destroyed while this
    // coroutine is suspended. It is tested again before members are touched.
    const QPointer<ChatViewModel> self(this);
    const qint64 count = changeSet.changes.size();
    m_services.analyticsService->codeApplyStarted(count);
    // Read once: the snapshot, the writes and the record of what was applied all use this path,
    // even if another project is opened meanwhile.
    const std::optional<QString> projectPath = currentProjectPath();
    if (!projectPath) {
        raiseErrorAlert(QStringLiteral("Cannot apply changes: No active Xcode project detected"));
        co_return;
    }
    chatDebugLine(QStringLiteral("🔄 Applying %1 change(s) to files...").arg(count));
    // Raised only after the project check, so that early return has nothing to reset. The snapshot
    // failure branch and the end of the method lower it again.
    setIsApplyingChanges(true);

    // Held here: the services outlive this operation even when the view model does not.
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    const std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeApplier = m_services.xcodeMCPCodeApplier;
    const std::shared_ptr<IndexSyncServiceProtocol> indexSync = m_services.indexSyncService;
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;

    QStringList paths;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes))
        paths.append(change.filePath);
    // Stays empty both when the snapshot was taken and when there is no service. Only a checkpoint
    // that threw stops the apply.
    std::optional<QString> snapshotFailure;
    if (checkpoints) {
        try {
            // Has to finish before the first write, or the snapshot would hold files that are
            // already changed. The change set's id is the key by which an undo finds it.
            co_await checkpoints->createCheckpoint(changeSet.id, paths, *projectPath);
        } catch (const std::exception &e) {
            snapshotFailure = tandro::errorMessage(e);
        }
    } else {
        chatDebugLine(QStringLiteral("⚠️ No checkpoint service: the changes are applied without a snapshot"));
    }
    if (snapshotFailure) {
        chatDebugLine(QStringLiteral("⚠️ Failed to create checkpoint: ") + *snapshotFailure);
        // Without a snapshot no Undo could bring the files back: nothing is written.
        if (!self)
            co_return;
        QMap<QUuid, bool> errors = m_changeSetErrorMap;
        errors.insert(changeSet.id, true);
        setChangeSetErrorMap(std::move(errors));
        raiseErrorAlert(QStringLiteral("Cannot apply changes: ") + *snapshotFailure);
        setIsApplyingChanges(false);
        co_return;
    }
    if (checkpoints)
        chatDebugLine(QStringLiteral("📍 Checkpoint created for changeSet: ") + changeSet.id.toString(QUuid::WithoutBraces));

    // The applier gets a bare pointer. The shared pointer above keeps its target alive across the
    // awaits below, and is null when there is no such service.
    CodeFileApplier applier(*projectPath, xcodeApplier.get(), indexSync);
    qint64 succeeded = 0;
    QStringList failedNames;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes)) {
        // attempt() turns a throw into a failure text, so one bad file does not keep the others
        // from being written. With three changes and the second failing, succeeded ends at 2 and
        // the alert says "Applied 2 of 3" with the failed name.
        auto applying = attempt(applier.apply(change));
        const Attempt<void> applied = co_await std::move(applying);
        if (applied.failure) {
            chatDebugLine(QStringLiteral("❌ Failed to apply change to %1: %2").arg(change.filePath, *applied.failure));
            failedNames.append(change.fileName);
        } else {
            ++succeeded;
            chatDebugLine(QStringLiteral("✅ Applied change to ") + change.filePath);
        }
    }
    // What the changes left in the files, for Undo to compare with.
    if (checkpoints)
        co_await checkpoints->recordApplied(changeSet.id, *projectPath);
    // The files are written whether or not anyone still looks at the result.
    if (!self)
        co_return;

    // One failure is enough to flag the whole change set and keep it out of the applied ids. Files
    // already written are not rolled back here.
    if (!failedNames.isEmpty()) {
        QMap<QUuid, bool> errors = m_changeSetErrorMap;
        errors.insert(changeSet.id, true);
        setChangeSetErrorMap(std::move(errors));
        raiseErrorAlert(QStringLiteral("⚠️ Applied %1 of %2. Failed: %3")
                        .arg(succeeded)
                        .arg(count)
                        .arg(failedNames.join(QStringLiteral(", "))));
    } else {
        QSet<QUuid> applied = m_appliedChangeSetIds;
        applied.insert(changeSet.id);
        setAppliedChangeSetIds(std::move(applied));
        // Comes after the id is in the set, because this call may save the conversation at once.
        noteChangeSetStateChanged();
        analytics->codeApplyCompleted(count, 0, 0);
    }
    setIsApplyingChanges(false);
}

// Uses the answer already given for this change set, if there is one, so the user is not asked
// twice.
QCoro::Task<void> ChatViewModel::undoChanges(ChangeSet changeSet)
{
    // contains() is asked first because value() returns a default choice for an absent key, which
    // would look like a real answer.
    const std::optional<EditedFilesChoice> choice = m_editedFilesChoices.contains(changeSet.id)
                                                        ? std::optional(m_editedFilesChoices.value(changeSet.id))
                                                        : std::nullopt;
    co_await restoreChangeSet(std::move(changeSet), choice);
}

QCoro::Task<void> ChatViewModel::answerEditedFiles(ChangeSet changeSet, EditedFilesChoice choice)
{
    QMap<QUuid, QStringList> questions = m_editedFileQuestions;
    questions.remove(changeSet.id);
    setEditedFileQuestions(std::move(questions));
    // Remembered before the restore runs, so a later undoChanges after a failed restore goes ahead
    // with the same answer.
    m_editedFilesChoices.insert(changeSet.id, choice);
    noteChangeSetStateChanged();
    co_await restoreChangeSet(std::move(changeSet), choice);
}

// Shared by the first undo and by the answer to its question. It ends in an error alert, a
// question about edited files, or the undone mark, and the mark is set only after a complete
// restore.
QCoro::Task<void> ChatViewModel::restoreChangeSet(ChangeSet changeSet, std::optional<EditedFilesChoice> choice)
{
    const QPointer<ChatViewModel> self(this);
    const QString id = changeSet.id.toString(QUuid::WithoutBraces);
    chatDebugLine(QStringLiteral("↩️ Undoing changes for changeSet: ") + id);
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    // Files are restored only inside the open project.
    const std::optional<QString> projectPath = currentProjectPath();

    // Only the snapshot knows what these changes replaced: going back to the
    // last commit instead would also throw away the user's own uncommitted
    // edits of the same files.
    Attempt<SnapshotRestore> restored;
    // This has to precede the dereference of projectPath below. Without a service the path is not
    // needed, and the code falls through to the missing snapshot message.
    if (checkpoints && !projectPath) {
        raiseErrorAlert(QStringLiteral("Cannot undo changes: No active Xcode project detected"));
        co_return;
    }
    if (checkpoints) {
        auto restoring = attempt(restoreChangeSetSnapshot(checkpoints, changeSet.id, *projectPath, choice));
        restored = co_await std::move(restoring);
    }
    // value is empty after a failure and when no service ran, so it is tested before it is read.
    const bool hasSnapshot = restored.value && restored.value->hadSnapshot;
    if (!self)
        co_return;
    // Tested before hasSnapshot: a failed restore leaves that false too and would be reported as a
    // missing snapshot.
    if (restored.failure) {
        chatDebugLine(QStringLiteral("⚠️ Failed to restore from checkpoint: ") + *restored.failure);
        raiseErrorAlert(QStringLiteral("Undo failed: ") + *restored.failure);
        co_return;
    }
    if (!hasSnapshot) {
        chatDebugLine(QStringLiteral("⚠️ No checkpoint to restore for changeSet: ") + id);
        raiseErrorAlert(noSnapshotUndoText());
        co_return;
    }
    if (!restored.value->editedFiles.isEmpty()) {
        chatDebugLine(QStringLiteral("✋ Files changed after the apply, asking first: ") +
                      restored.value->editedFiles.join(QStringLiteral(", ")));
        // The log gets the paths as the service gave them, the question just the file names.
        QStringList names;
        for (const QString &path : std::as_const(restored.value->editedFiles))
            names.append(QFileInfo(path).fileName());
        QMap<QUuid, QStringList> questions = m_editedFileQuestions;
        questions.insert(changeSet.id, names);
        setEditedFileQuestions(std::move(questions));
        co_return;
    }
    chatDebugLine(QStringLiteral("✅ Restored from checkpoint for changeSet: ") + id);
    markChangeSetUndone(changeSet.id);
}

void ChatViewModel::raiseErrorAlert(const QString &message)
{
    // The text is set before the alert is shown, so the alert does not appear with an earlier
    // message.
    setErrorMessage(message);
    setShowErrorAlert(true);
}

// All three collections are updated before the change is noted, so a save sees them agree.
// Removing an absent id does nothing, so a change set that was only partly applied can pass
// through here as well and loses its error mark.
void ChatViewModel::markChangeSetUndone(const QUuid &id)
{
    QSet<QUuid> applied = m_appliedChangeSetIds;
    applied.remove(id);
    setAppliedChangeSetIds(std::move(applied));
    QMap<QUuid, bool> errors = m_changeSetErrorMap;
    errors.remove(id);
    setChangeSetErrorMap(std::move(errors));
    QSet<QUuid> undone = m_undoneChangeSetIds;
    undone.insert(id);
    setUndoneChangeSetIds(std::move(undone));
    noteChangeSetStateChanged();
}

void ChatViewModel::noteChangeSetStateChanged()
{
    m_sessions->markChanged();
    // While a message is being sent the session is just marked as changed, and nothing is saved
    // from here.
    if (!m_isSendingMessage)
        saveConversation();
}

void ChatViewModel::stopStreaming()
{
    // The rows are ended and the request cancelled before the two busy flags go down. The flags
    // are lowered directly, without waiting for the operations that raised them.
    endRunningToolRows();
    cancelCurrentRequest();
    setIsSendingMessage(false);
    setIsApplyingChanges(false);
}

} // namespace tandro
