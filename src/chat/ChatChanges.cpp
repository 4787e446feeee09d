// The code changes of a chat: queued code blocks merged and written, change
// sets applied and undone, and their states.
#include "chat/ChatChanges.h"

#include "apply/CodeApplyError.h"
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "apply/MorphLLMProcessor.h"
#include "apply/ProjectFiles.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/FileIdentity.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"
#include "chat/ChatLog.h"

#include <QDir>
#include <QFileInfo>
#include <QMultiHash>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tandro {

namespace {

// What an Undo found.
struct SnapshotRestore {
    // Stays false when the service holds no checkpoint for the change set. restore() then emits
    // the message that it cannot be undone.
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
    // Only undoAnyway skips the comparison, and keep is then empty, so edited files are restored
    // as well. An empty optional compares unequal to undoAnyway and therefore takes this branch.
    if (choice != EditedFilesChoice::undoAnyway) {
        QStringList edited = co_await checkpoints->changedSinceApplied(changeSetId, projectPath);
        // Only a missing answer together with real edits leads to a question. When nothing was
        // edited, an undo without an answer goes straight on to the restore.
        if (!choice && !edited.isEmpty()) {
            result.editedFiles = std::move(edited);
            co_return result;
        }
        keep = std::move(edited);
    }
    const CheckpointRestore restore = co_await checkpoints->restoreCheckpoint(changeSetId, projectPath, keep);
    // Files that did come back stay restored. The exception only makes restore() report the failed
    // ones and leave the change set unmarked.
    if (!restore.succeeded())
        throw Error(QStringLiteral("some files could not be restored: ") +
                    restore.failedFiles.join(QStringLiteral("; ")));
    co_return result;
}

// One wording for a chat without a checkpoint service and for a change set without a checkpoint.
const QString &noSnapshotUndoText()
{
    static const QString text = QStringLiteral(
        "These changes cannot be undone: no snapshot of the files was taken before they were applied.");
    return text;
}

// Which of the change sets have a snapshot: those applied, and not undone
// since (the snapshots outlive a restart).
QCoro::Task<QSet<QUuid>> changeSetsWithSnapshots(std::shared_ptr<FileCheckpointService> checkpoints,
                                                 QList<QUuid> changeSetIds)
{
    QSet<QUuid> applied;
    // The ids are asked one after another. An exception from the service ends the whole query, and
    // no partial set is returned.
    for (const QUuid &id : std::as_const(changeSetIds)) {
        auto asking = checkpoints->hasCheckpoint(id);
        if (co_await std::move(asking))
            applied.insert(id);
    }
    co_return applied;
}

// The code-block processor as the merger of a chat given none.
class ProcessorMerger final : public CodeBlockMergerProtocol {
public:
    explicit ProcessorMerger(std::shared_ptr<MorphLLMProcessor> processor) : m_processor(std::move(processor)) {}
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString currentContent, QString originalContent,
                                 std::stop_token stop) override
    {
        // Held here: the merge may outlive the chat.
        const std::shared_ptr<MorphLLMProcessor> processor = m_processor;
        co_return co_await processor->processCodeBlock(std::move(command), std::move(currentContent),
                                                       std::move(originalContent), std::move(stop));
    }

private:
    // Not null in this document's use: ChatChanges builds the adapter only around a processor it
    // was given.
    std::shared_ptr<MorphLLMProcessor> m_processor;
};

} // namespace

// The transcript is read later by filesEditedSinceComputed, to learn what earlier applied changes
// wrote.
ChatChanges::ChatChanges(ChatServices services, ProjectPath projectPath, Transcript &transcript, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_projectPath(std::move(projectPath)), m_transcript(transcript)
{
    if (!m_services.analyticsService)
        m_services.analyticsService = std::make_shared<NoChatAnalytics>();
    // A merger that was passed in wins over the processor. With neither, codeBlockMerger stays
    // null.
    if (!m_services.codeBlockMerger && m_services.morphLLMProcessor)
        m_services.codeBlockMerger = std::make_shared<ProcessorMerger>(m_services.morphLLMProcessor);
}

// ---- applying and undoing change sets ----------------------------------------------------------

QCoro::Task<void> ChatChanges::apply(ChangeSet changeSet, bool overwriteEdits)
{
    // Set up before anything is awaited, since the chat may be gone when a co_await returns. The
    // steps below depend on their order: ask about edits, snapshot, write, record what was
    // written, then mark the result.
    const QPointer<ChatChanges> self(this);
    const qint64 count = changeSet.changes.size();
    m_services.analyticsService->codeApplyStarted(count);
    const std::optional<QString> projectPath = m_projectPath();
    // Leaves before the applying flag is raised, so nothing needs resetting. Everything below
    // dereferences this one copy of the path.
    if (!projectPath) {
        Q_EMIT failed(QStringLiteral("Cannot apply changes: No active Xcode project detected"));
        co_return;
    }
    // A file edited since the change was computed is not overwritten unasked.
    setApplyQuestion(changeSet.id, {});
    // answerApplyQuestion passes true once the user has agreed. The comparison is then skipped, as
    // it would find the same edits and ask again.
    if (!overwriteEdits) {
        const QStringList edited = filesEditedSinceComputed(changeSet, *projectPath);
        if (!edited.isEmpty()) {
            chatDebugLine(QStringLiteral("✋ Files changed since the change was computed, asking first: ") +
                          edited.join(QStringLiteral(", ")));
            // Stops with no snapshot taken and no file written. answerApplyQuestion starts the
            // apply afresh if the user agrees.
            setApplyQuestion(changeSet.id, edited);
            co_return;
        }
    }
    chatDebugLine(QStringLiteral("🔄 Applying %1 change(s) to files...").arg(count));
    setIsApplying(true);

    // Held here: the services outlive this operation even when the chat does not.
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    const std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeApplier = m_services.xcodeMCPCodeApplier;
    const std::shared_ptr<IndexSyncServiceProtocol> indexSync = m_services.indexSyncService;
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;

    QStringList paths;
    // A file to be deleted is in both lists: paths says what to snapshot, removed tells the
    // checkpoint service which of those the changes take away.
    QStringList removed;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes)) {
        paths.append(change.filePath);
        if (change.suggestionType == u"delete")
            removed.append(change.filePath);
    }
    // Set only when createCheckpoint threw. A chat without a checkpoint service leaves this and
    // snapshotFolder empty and still goes on to write.
    std::optional<QString> snapshotFailure;
    std::optional<FileIdentity> snapshotFolder;
    if (checkpoints) {
        try {
            // Awaited in full before the applier exists, so the snapshot holds the files as they
            // were before these changes.
            const FileCheckpoint taken =
                co_await checkpoints->createCheckpoint(changeSet.id, paths, *projectPath, removed);
            snapshotFolder = taken.takenIn();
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
        // The change set is flagged before the message goes out, so a listener that reads errorMap
        // on failed() finds it there.
        markFailed(changeSet.id);
        Q_EMIT failed(QStringLiteral("Cannot apply changes: ") + *snapshotFailure);
        setIsApplying(false);
        co_return;
    }
    if (checkpoints)
        chatDebugLine(QStringLiteral("📍 Checkpoint created for changeSet: ") +
                      changeSet.id.toString(QUuid::WithoutBraces));

    // Takes xcodeApplier as a bare pointer. The local shared pointer is declared earlier and so
    // outlives the applier, including while a write is suspended.
    CodeFileApplier applier(*projectPath, xcodeApplier.get(), indexSync);
    // Written only where the snapshot was taken, so that Undo can bring it back.
    if (snapshotFolder)
        applier.requireFolder(*snapshotFolder);
    qint64 succeeded = 0;
    QStringList failedNames;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes)) {
        // A throw from one change ends up in applied.failure and the loop goes on. Of four changes
        // with one failing, three are written and the message reads "Applied 3 of 4".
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

    // Any failure flags the whole change set, and its id is not added to the applied ids, although
    // the other files have been written.
    if (!failedNames.isEmpty()) {
        markFailed(changeSet.id);
        Q_EMIT failed(QStringLiteral("⚠️ Applied %1 of %2. Failed: %3")
                          .arg(succeeded)
                          .arg(count)
                          .arg(failedNames.join(QStringLiteral(", "))));
    } else {
        // Beyond the display, this makes filesEditedSinceComputed accept the text of these changes
        // as the chat's own writing and not as the user's edit.
        markApplied(changeSet.id);
        Q_EMIT statesChanged();
        analytics->codeApplyCompleted(count, 0, 0);
    }
    setIsApplying(false);
}

// Either answer removes the question. Declining does nothing more: no file is written and the
// change set is not marked.
QCoro::Task<void> ChatChanges::answerApplyQuestion(ChangeSet changeSet, bool applyAnyway)
{
    setApplyQuestion(changeSet.id, {});
    if (applyAnyway)
        co_await apply(std::move(changeSet), true);
}

// An empty list removes the entry, so each id in the map has at least one file name to ask about.
// apply() relies on this to clear an old question before it compares again.
void ChatChanges::setApplyQuestion(const QUuid &id, const QStringList &fileNames)
{
    QMap<QUuid, QStringList> questions = m_applyQuestions;
    if (fileNames.isEmpty())
        questions.remove(id);
    else
        questions.insert(id, fileNames);
    assignProperty(this, m_applyQuestions, std::move(questions), &ChatChanges::applyQuestionsChanged);
}

// Compares each file as it is now with the text its change was computed from, and returns the
// names of those that differ in a way this chat does not account for. It only reads.
QStringList ChatChanges::filesEditedSinceComputed(const ChangeSet &changeSet, const QString &projectPath) const
{
    // If the folder can't be opened there is nothing to compare, so no question is asked and
    // apply() goes on.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectPath);
    if (!root)
        return {};
    // What this chat's applied changes left in each file.
    QMultiHash<QString, QString> written;
    for (const ChatMessage &message : m_transcript.messages()) {
        for (const MessageContent &part : message.content) {
            const auto *applied = part.as<ChangeSet>();
            // Suggested and undone change sets are passed over, so their text in a file still
            // counts as an edit.
            if (!applied || !m_appliedIds.contains(applied->id))
                continue;
            for (const CodeChangeSummary &change : applied->changes) {
                // A deletion leaves no text behind that the file could be compared with.
                if (change.suggestionType == u"delete")
                    continue;
                try {
                    // Keyed by the located path, the same form the lookup below uses. insert() on
                    // a multi-hash adds and does not replace, so if two applied changes wrote "A"
                    // and then "B" to one file, either text is accepted.
                    written.insert(locateInProject(projectPath, change.filePath).physicalPath, change.codeSnippet);
                } catch (const CodeApplyError &) {
                    // Never written.
                }
            }
        }
    }
    QStringList edited;
    for (const CodeChangeSummary &change : changeSet.changes) {
        std::optional<ProjectFileLocation> location;
        try {
            location = locateInProject(projectPath, change.filePath);
        } catch (const CodeApplyError &) {
            // Its apply fails on its own.
            continue;
        }
        // No bytes is treated below as a file that is not there.
        const std::optional<QByteArray> bytes = readProjectFile(*root, location->physicalPath);
        // Strict decoding gives nothing for bytes that are not valid UTF-8. Such a file equals no
        // stored text, so replacing it leads to a question.
        const std::optional<QString> now = bytes ? text::decodeUtf8Strict(*bytes) : std::nullopt;
        // Remains true for a change that is neither a deletion nor a creation and carries no
        // original code: there is nothing to compare it with.
        bool unchanged = true;
        // With "import A" stored, a file that now reads "import A" and more passes, while one
        // starting with "import B" is asked about. A file already gone passes too, as does a
        // change with no stored start.
        if (change.suggestionType == u"delete") {
            // The card holds the start of the file: the file still starts so.
            unchanged = !bytes || (now && now->startsWith(change.originalCode.value_or(QString()))) ||
                        change.originalCode.value_or(QString()).isEmpty();
        } else if (change.suggestionType == u"create") {
            // Computed for a file that was not there.
            unchanged = !bytes || now == change.codeSnippet;
        } else if (change.originalCode) {
            // Three texts are accepted: the original, the result already in place, and what an
            // applied change of this chat left. If the change was computed from "A" and another
            // applied one wrote "B", a file holding "B" passes, but "B" plus a line typed by the
            // user does not. A missing file passes only when the original was empty.
            const QString &original = *change.originalCode;
            unchanged = bytes ? now && (*now == original || *now == change.codeSnippet ||
                                        written.contains(location->physicalPath, *now))
                              : original.isEmpty();
        }
        if (!unchanged)
            edited.append(QFileInfo(location->physicalPath).fileName());
    }
    return edited;
}

// Goes on with the answer remembered for this change set. Without one, restore() may stop to ask.
QCoro::Task<void> ChatChanges::undo(ChangeSet changeSet)
{
    // An absent key must stay distinct from an answer, and value() alone would return a default
    // choice for it.
    const std::optional<EditedFilesChoice> choice = m_editedFilesChoices.contains(changeSet.id)
                                                        ? std::optional(m_editedFilesChoices.value(changeSet.id))
                                                        : std::nullopt;
    co_await restore(std::move(changeSet), choice);
}

QCoro::Task<void> ChatChanges::answerEditedFiles(ChangeSet changeSet, EditedFilesChoice choice)
{
    QMap<QUuid, QStringList> questions = m_editedFileQuestions;
    questions.remove(changeSet.id);
    assignProperty(this, m_editedFileQuestions, std::move(questions), &ChatChanges::editedFileQuestionsChanged);
    // Kept even if the restore below fails, so the next undo does not ask again. withStates also
    // stores it with the chat.
    m_editedFilesChoices.insert(changeSet.id, choice);
    // Emitted before the restore, because the answer itself is part of the stored state.
    Q_EMIT statesChanged();
    co_await restore(std::move(changeSet), choice);
}

// Both undo() and answerEditedFiles() end here. Each early return leaves the applied and undone
// ids as they were. Only a restore without failed files reaches markUndone.
QCoro::Task<void> ChatChanges::restore(ChangeSet changeSet, std::optional<EditedFilesChoice> choice)
{
    const QPointer<ChatChanges> self(this);
    const QString id = changeSet.id.toString(QUuid::WithoutBraces);
    chatDebugLine(QStringLiteral("↩️ Undoing changes for changeSet: ") + id);
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    // Files are restored only inside the open project.
    const std::optional<QString> projectPath = m_projectPath();

    // Only the snapshot knows what these changes replaced: going back to the
    // last commit instead would also throw away the user's own uncommitted
    // edits of the same files.
    Attempt<SnapshotRestore> restored;
    // Guards the dereference of projectPath below. Without a service this is skipped, restored
    // stays empty, and the message about the missing snapshot follows.
    if (checkpoints && !projectPath) {
        Q_EMIT failed(QStringLiteral("Cannot undo changes: No active Xcode project detected"));
        co_return;
    }
    if (checkpoints) {
        // The lookup, the comparison and the restore all run inside attempt(), so a throw from any
        // of them arrives as restored.failure.
        auto restoring = attempt(restoreChangeSetSnapshot(checkpoints, changeSet.id, *projectPath, choice));
        restored = co_await std::move(restoring);
    }
    // Uses only locals, so it may run before the test of self.
    const bool hasSnapshot = restored.value && restored.value->hadSnapshot;
    if (!self)
        co_return;
    // Goes ahead of the snapshot test, which would otherwise claim that no snapshot existed
    // whenever the restore had thrown.
    if (restored.failure) {
        chatDebugLine(QStringLiteral("⚠️ Failed to restore from checkpoint: ") + *restored.failure);
        Q_EMIT failed(QStringLiteral("Undo failed: ") + *restored.failure);
        co_return;
    }
    if (!hasSnapshot) {
        chatDebugLine(QStringLiteral("⚠️ No checkpoint to restore for changeSet: ") + id);
        Q_EMIT failed(noSnapshotUndoText());
        co_return;
    }
    if (!restored.value->editedFiles.isEmpty()) {
        chatDebugLine(QStringLiteral("✋ Files changed after the apply, asking first: ") +
                      restored.value->editedFiles.join(QStringLiteral(", ")));
        QStringList names;
        for (const QString &path : std::as_const(restored.value->editedFiles))
            names.append(QFileInfo(path).fileName());
        // The question stays in the map until answerEditedFiles removes it. Asking again for the
        // same id replaces the names.
        QMap<QUuid, QStringList> questions = m_editedFileQuestions;
        questions.insert(changeSet.id, names);
        assignProperty(this, m_editedFileQuestions, std::move(questions), &ChatChanges::editedFileQuestionsChanged);
        co_return;
    }
    chatDebugLine(QStringLiteral("✅ Restored from checkpoint for changeSet: ") + id);
    markUndone(changeSet.id);
}

// Emits no statesChanged: withStates does not store errors, so nothing kept with the chat has
// changed.
void ChatChanges::markFailed(const QUuid &id)
{
    QMap<QUuid, bool> errors = m_errorMap;
    errors.insert(id, true);
    assignProperty(this, m_errorMap, std::move(errors), &ChatChanges::errorMapChanged);
}

// Leaves statesChanged to the caller, unlike markUndone.
void ChatChanges::markApplied(const QUuid &id)
{
    QSet<QUuid> applied = m_appliedIds;
    applied.insert(id);
    assignProperty(this, m_appliedIds, std::move(applied), &ChatChanges::appliedIdsChanged);
}

// The id leaves the applied ids and the errors and joins the undone ones before statesChanged goes
// out, so a listener that stores the chat then reads the final state. It also works for a change
// set that only failed, since removing an absent id has no effect.
void ChatChanges::markUndone(const QUuid &id)
{
    QSet<QUuid> applied = m_appliedIds;
    applied.remove(id);
    assignProperty(this, m_appliedIds, std::move(applied), &ChatChanges::appliedIdsChanged);
    QMap<QUuid, bool> errors = m_errorMap;
    errors.remove(id);
    assignProperty(this, m_errorMap, std::move(errors), &ChatChanges::errorMapChanged);
    QSet<QUuid> undone = m_undoneIds;
    undone.insert(id);
    assignProperty(this, m_undoneIds, std::move(undone), &ChatChanges::undoneIdsChanged);
    Q_EMIT statesChanged();
}

// ---- the states stored with a chat ---------------------------------------------------------

QList<ChatMessage> ChatChanges::withStates(QList<ChatMessage> messages) const
{
    // Works on the by-value copy, so the caller's messages are not altered. takeStoredStates reads
    // back what is written here.
    for (ChatMessage &message : messages) {
        for (MessageContent &part : message.content) {
            const auto *stored = part.as<ChangeSet>();
            if (!stored)
                continue;
            ChangeSet changeSet = *stored;
            // Undone is tested first and wins when an id is in several sets. An id in none of them
            // keeps the state it came with.
            if (m_undoneIds.contains(changeSet.id))
                changeSet.state = ChangeSetState::undone;
            else if (m_appliedIds.contains(changeSet.id) || m_snapshotlessIds.contains(changeSet.id))
                changeSet.state = ChangeSetState::applied;
            if (const auto choice = m_editedFilesChoices.constFind(changeSet.id); choice != m_editedFilesChoices.cend())
                changeSet.editedFilesChoice = *choice;
            // The part is rebuilt only when a state or a choice really differs. Other parts are
            // returned as they were.
            if (changeSet != *stored)
                part = MessageContent::changeSummary(std::move(changeSet));
        }
    }
    return messages;
}

QCoro::Task<void> ChatChanges::takeStoredStates(QList<ChatMessage> messages)
{
    const QPointer<ChatChanges> self(this);
    QList<QUuid> changeSetIds;
    QSet<QUuid> storedApplied;
    QSet<QUuid> storedUndone;
    // Never applied: one that edits a git hook or configuration file shows
    // its notice again.
    QList<ChangeSet> suggested;
    for (const ChatMessage &message : std::as_const(messages)) {
        for (const MessageContent &part : message.content) {
            const auto *changeSet = part.as<ChangeSet>();
            if (!changeSet)
                continue;
            // Read before the undone test below, so the choice is kept for undone change sets too.
            if (changeSet->editedFilesChoice)
                m_editedFilesChoices.insert(changeSet->id, *changeSet->editedFilesChoice);
            // Undone change sets are left out of the snapshot query, so a leftover snapshot cannot
            // bring them back as applied.
            if (changeSet->state == ChangeSetState::undone) {
                storedUndone.insert(changeSet->id);
                continue;
            }
            if (changeSet->state == ChangeSetState::applied)
                storedApplied.insert(changeSet->id);
            else
                suggested.append(*changeSet);
            changeSetIds.append(changeSet->id);
        }
    }
    // Done before the await, so undone change sets show as such while the snapshots are still
    // being looked up.
    if (!storedUndone.isEmpty())
        assignProperty(this, m_undoneIds, m_undoneIds | storedUndone, &ChatChanges::undoneIdsChanged);

    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    QSet<QUuid> withSnapshots;
    // Without a checkpoint service withSnapshots stays empty, and each change set stored as
    // applied counts as having no snapshot.
    if (checkpoints && !changeSetIds.isEmpty())
        withSnapshots = co_await changeSetsWithSnapshots(checkpoints, std::move(changeSetIds));
    if (!self)
        co_return;
    // Applied when stored so: shown with Undo only while it can undo.
    assignProperty(this, m_snapshotlessIds, m_snapshotlessIds | (storedApplied - withSnapshots),
                   &ChatChanges::snapshotlessIdsChanged);
    // With A and B stored as applied and snapshots for B and C, the snapshotless ids gain A and
    // the applied ids gain A, B and C. C was stored as a suggestion, but its snapshot shows it was
    // applied. Joining with the current sets keeps what changed during the await.
    assignProperty(this, m_appliedIds, m_appliedIds | withSnapshots | storedApplied, &ChatChanges::appliedIdsChanged);
    // Drops those the snapshots proved to be applied, such as C above, so that only real
    // suggestions are looked at for git files.
    suggested.removeIf([&withSnapshots](const ChangeSet &changeSet) { return withSnapshots.contains(changeSet.id); });
    // A default stop token can never be asked to stop, so this pass has no cancellation of its
    // own.
    const std::stop_token never;
    co_await noteGitChanges(std::move(suggested), never);
}

// Clears the errors and the applied ids only. Undone ids, snapshotless ids and the answers about
// edited files stay.
void ChatChanges::forgetApplied()
{
    assignProperty(this, m_errorMap, QMap<QUuid, bool>(), &ChatChanges::errorMapChanged);
    assignProperty(this, m_appliedIds, QSet<QUuid>(), &ChatChanges::appliedIdsChanged);
}

} // namespace tandro
