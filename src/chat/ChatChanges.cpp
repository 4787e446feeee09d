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
#include "chat/ChatLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tandro {

namespace {

// The folder a checkpoint's snapshots were taken in, when it recorded one.
std::optional<FileIdentity> checkpointFolder(const FileCheckpoint &taken)
{
    if (!taken.checkpoint.projectDevice || !taken.checkpoint.projectInode)
        return std::nullopt;
    return FileIdentity{std::uint64_t(*taken.checkpoint.projectDevice), std::uint64_t(*taken.checkpoint.projectInode)};
}

// What an Undo found.
struct SnapshotRestore {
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
    if (choice != EditedFilesChoice::undoAnyway) {
        QStringList edited = co_await checkpoints->changedSinceApplied(changeSetId, projectPath);
        if (!choice && !edited.isEmpty()) {
            result.editedFiles = std::move(edited);
            co_return result;
        }
        keep = std::move(edited);
    }
    const CheckpointRestore restore = co_await checkpoints->restoreCheckpoint(changeSetId, projectPath, keep);
    if (!restore.succeeded())
        throw Error(QStringLiteral("some files could not be restored: ") +
                    restore.failedFiles.join(QStringLiteral("; ")));
    co_return result;
}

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
    for (const QUuid &id : std::as_const(changeSetIds)) {
        auto asking = checkpoints->hasCheckpoint(id);
        if (co_await std::move(asking))
            applied.insert(id);
    }
    co_return applied;
}

void codeBlockTrace(const QString &symbol, const QString &tag, const QString &text)
{
    logLine(symbol, tag, text);
}

// The code-block processor as the merger of a chat given none.
class ProcessorMerger final : public CodeBlockMerger {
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
    std::shared_ptr<MorphLLMProcessor> m_processor;
};

} // namespace

ChatChanges::ChatChanges(ChatServices services, ProjectPath projectPath, Transcript &transcript, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_projectPath(std::move(projectPath)), m_transcript(transcript)
{
    if (!m_services.analyticsService)
        m_services.analyticsService = std::make_shared<NoChatAnalytics>();
    if (!m_services.codeBlockMerger && m_services.morphLLMProcessor)
        m_services.codeBlockMerger = std::make_shared<ProcessorMerger>(m_services.morphLLMProcessor);
}

// ---- applying and undoing change sets ----------------------------------------------------------

QCoro::Task<void> ChatChanges::apply(ChangeSet changeSet)
{
    const QPointer<ChatChanges> self(this);
    const qint64 count = changeSet.changes.size();
    m_services.analyticsService->codeApplyStarted(count);
    const std::optional<QString> projectPath = m_projectPath();
    if (!projectPath) {
        Q_EMIT failed(QStringLiteral("Cannot apply changes: No active Xcode project detected"));
        co_return;
    }
    chatDebugLine(QStringLiteral("🔄 Applying %1 change(s) to files...").arg(count));
    setIsApplying(true);

    // Held here: the services outlive this operation even when the chat does not.
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    const std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeApplier = m_services.xcodeMCPCodeApplier;
    const std::shared_ptr<IndexSyncServiceProtocol> indexSync = m_services.indexSyncService;
    const std::shared_ptr<ChatAnalyticsProtocol> analytics = m_services.analyticsService;

    QStringList paths;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes))
        paths.append(change.filePath);
    std::optional<QString> snapshotFailure;
    std::optional<FileIdentity> snapshotFolder;
    if (checkpoints) {
        try {
            const FileCheckpoint taken = co_await checkpoints->createCheckpoint(changeSet.id, paths, *projectPath);
            snapshotFolder = checkpointFolder(taken);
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
        markFailed(changeSet.id);
        Q_EMIT failed(QStringLiteral("Cannot apply changes: ") + *snapshotFailure);
        setIsApplying(false);
        co_return;
    }
    if (checkpoints)
        chatDebugLine(QStringLiteral("📍 Checkpoint created for changeSet: ") +
                      changeSet.id.toString(QUuid::WithoutBraces));

    CodeFileApplier applier(*projectPath, xcodeApplier.get(), indexSync);
    // Written only where the snapshot was taken, so that Undo can bring it back.
    if (snapshotFolder)
        applier.requireFolder(*snapshotFolder);
    qint64 succeeded = 0;
    QStringList failedNames;
    for (const CodeChangeSummary &change : std::as_const(changeSet.changes)) {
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

    if (!failedNames.isEmpty()) {
        markFailed(changeSet.id);
        Q_EMIT failed(QStringLiteral("⚠️ Applied %1 of %2. Failed: %3")
                          .arg(succeeded)
                          .arg(count)
                          .arg(failedNames.join(QStringLiteral(", "))));
    } else {
        markApplied(changeSet.id);
        Q_EMIT statesChanged();
        analytics->codeApplyCompleted(count, 0, 0);
    }
    setIsApplying(false);
}

QCoro::Task<void> ChatChanges::undo(ChangeSet changeSet)
{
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
    m_editedFilesChoices.insert(changeSet.id, choice);
    Q_EMIT statesChanged();
    co_await restore(std::move(changeSet), choice);
}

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
    if (checkpoints && !projectPath) {
        Q_EMIT failed(QStringLiteral("Cannot undo changes: No active Xcode project detected"));
        co_return;
    }
    if (checkpoints) {
        auto restoring = attempt(restoreChangeSetSnapshot(checkpoints, changeSet.id, *projectPath, choice));
        restored = co_await std::move(restoring);
    }
    const bool hasSnapshot = restored.value && restored.value->hadSnapshot;
    if (!self)
        co_return;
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
        QMap<QUuid, QStringList> questions = m_editedFileQuestions;
        questions.insert(changeSet.id, names);
        assignProperty(this, m_editedFileQuestions, std::move(questions), &ChatChanges::editedFileQuestionsChanged);
        co_return;
    }
    chatDebugLine(QStringLiteral("✅ Restored from checkpoint for changeSet: ") + id);
    markUndone(changeSet.id);
}

void ChatChanges::markFailed(const QUuid &id)
{
    QMap<QUuid, bool> errors = m_errorMap;
    errors.insert(id, true);
    assignProperty(this, m_errorMap, std::move(errors), &ChatChanges::errorMapChanged);
}

void ChatChanges::markApplied(const QUuid &id)
{
    QSet<QUuid> applied = m_appliedIds;
    applied.insert(id);
    assignProperty(this, m_appliedIds, std::move(applied), &ChatChanges::appliedIdsChanged);
}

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
    for (ChatMessage &message : messages) {
        for (MessageContent &part : message.content) {
            const auto *stored = part.as<ChangeSet>();
            if (!stored)
                continue;
            ChangeSet changeSet = *stored;
            if (m_undoneIds.contains(changeSet.id))
                changeSet.state = ChangeSetState::undone;
            else if (m_appliedIds.contains(changeSet.id) || m_snapshotlessIds.contains(changeSet.id))
                changeSet.state = ChangeSetState::applied;
            if (const auto choice = m_editedFilesChoices.constFind(changeSet.id); choice != m_editedFilesChoices.cend())
                changeSet.editedFilesChoice = *choice;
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
            if (changeSet->editedFilesChoice)
                m_editedFilesChoices.insert(changeSet->id, *changeSet->editedFilesChoice);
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
    if (!storedUndone.isEmpty())
        assignProperty(this, m_undoneIds, m_undoneIds | storedUndone, &ChatChanges::undoneIdsChanged);

    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    QSet<QUuid> withSnapshots;
    if (checkpoints && !changeSetIds.isEmpty())
        withSnapshots = co_await changeSetsWithSnapshots(checkpoints, std::move(changeSetIds));
    if (!self)
        co_return;
    // Applied when stored so: shown with Undo only while it can undo.
    assignProperty(this, m_snapshotlessIds, m_snapshotlessIds | (storedApplied - withSnapshots),
                   &ChatChanges::snapshotlessIdsChanged);
    assignProperty(this, m_appliedIds, m_appliedIds | withSnapshots | storedApplied, &ChatChanges::appliedIdsChanged);
    suggested.removeIf([&withSnapshots](const ChangeSet &changeSet) { return withSnapshots.contains(changeSet.id); });
    co_await noteGitChanges(std::move(suggested), {});
}

void ChatChanges::forgetApplied()
{
    assignProperty(this, m_errorMap, QMap<QUuid, bool>(), &ChatChanges::errorMapChanged);
    assignProperty(this, m_appliedIds, QSet<QUuid>(), &ChatChanges::appliedIdsChanged);
}

// ---- the code blocks of a finished request ------------------------------------------------

QMap<QString, QList<QueuedCodeBlock>> ChatChanges::groupBlocksByFile(const QList<QueuedCodeBlock> &blocks) const
{
    // One file is one group however the answer spelled its path, so no file
    // is merged twice from the same original.
    const std::optional<QString> projectPath = m_projectPath();
    QMap<QString, QList<QueuedCodeBlock>> groups;
    for (const QueuedCodeBlock &block : blocks) {
        QString key = block.command.filePath;
        if (projectPath) {
            try {
                key = QDir::cleanPath(locateInProject(*projectPath, block.command.filePath).path);
            } catch (const CodeApplyError &) {
                // Left under its own spelling: its merge fails on its own.
            }
        }
        groups[key].append(block);
    }
    codeBlockTrace(QStringLiteral("📁"), QStringLiteral("[QUEUE-OPT]"),
                   QStringLiteral("Grouped %1 blocks into %2 file group(s)").arg(blocks.size()).arg(groups.size()));
    return groups;
}

QCoro::Task<void> ChatChanges::processQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                                  std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const QMap<QString, QList<QueuedCodeBlock>> groups = groupBlocksByFile(blocks);

    // Every file starts before any is awaited, so their merges overlap.
    std::vector<QCoro::Task<FileResult>> files;
    files.reserve(std::size_t(groups.size()));
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        files.push_back(processFileBlocks(it.value(), it.key(), messageId, stop));

    // Every file is awaited even after a stop: each ends at once then.
    QMap<QString, FileResult> results;
    for (QCoro::Task<FileResult> &file : files) {
        FileResult result = co_await file;
        codeBlockTrace(QStringLiteral("✅"), QStringLiteral("[QUEUE-OPT]"),
                       QStringLiteral("File %1 completed: %2 success, %3 failed")
                           .arg(result.filePath)
                           .arg(result.processedBlocks.size())
                           .arg(result.failedBlocks.size()));
        results.insert(result.filePath, std::move(result));
    }
    if (!self || stop.stop_requested())
        co_return;
    co_await noteGitFiles(results, stop);
    if (!self || stop.stop_requested())
        co_return;
    if (m_autoApply)
        co_await autoApplyProcessedFiles(std::move(results), stop);
}

QCoro::Task<ChangeSet> ChatChanges::mergeCodeBlock(CodeApplicationCommand command, QString currentContent,
                                                   QString originalContent, std::stop_token stop)
{
    // Held here: the merge may outlive the chat.
    const std::shared_ptr<CodeBlockMerger> merger = m_services.codeBlockMerger;
    if (!merger)
        throw CodeApplyError::noProjectOpen(command.filePath);
    co_return co_await merger->merge(std::move(command), std::move(currentContent), std::move(originalContent),
                                     std::move(stop));
}

std::optional<QString> ChatChanges::readCodeBlockFile(const QString &filePath) const
{
    if (!m_services.morphLLMProcessor)
        return std::nullopt;
    return m_services.morphLLMProcessor->readFileContent(filePath);
}

QCoro::Task<ChatChanges::FileResult>
ChatChanges::processFileBlocks(QList<QueuedCodeBlock> blocks, QString filePath, QUuid messageId,
                                 std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const QString tag = QStringLiteral("[FILE-PROC]");
    codeBlockTrace(QStringLiteral("🔗"), tag,
                   QStringLiteral("Starting processing of %1 block(s) for file: %2").arg(blocks.size()).arg(filePath));
    // A delete needs none of the file's text (its card reads only its start):
    // a huge file is not read whole only to be deleted.
    const bool onlyDeletes = std::all_of(blocks.cbegin(), blocks.cend(), [](const QueuedCodeBlock &block) {
        return block.command.type == CodeApplicationCommand::CommandType::delete_;
    });
    const QString originalContent = onlyDeletes ? QString() : readCodeBlockFile(filePath).value_or(QString());
    QString currentContent = originalContent;
    FileResult result;
    result.filePath = filePath;

    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (stop.stop_requested())
            break;
        const QueuedCodeBlock &block = blocks.at(i);
        codeBlockTrace(QStringLiteral("🔄"), tag,
                       QStringLiteral("Processing block %1/%2 for %3").arg(i + 1).arg(blocks.size()).arg(filePath));
        updateBlockStatus(block.id, CodeApplicationProgress::Status::processing(), messageId, std::nullopt);
        CodeApplicationCommand command;
        command.type = block.command.type;
        command.filePath = block.command.filePath;
        command.language = block.command.language;
        command.suggestedCode = block.code;

        std::optional<ChangeSet> merged;
        QString failure;
        try {
            merged = co_await mergeCodeBlock(std::move(command), currentContent, originalContent, stop);
        } catch (const std::exception &e) {
            failure = tandro::errorMessage(e);
        }
        // A stopped request's late answer is neither shown nor applied.
        if (!self || stop.stop_requested()) {
            result.failedBlocks.append({block.id, failure, block.segmentIndex});
            break;
        }
        if (!merged) {
            codeBlockTrace(QStringLiteral("❌"), tag,
                           QStringLiteral("Error processing block %1: %2").arg(i + 1).arg(failure));
            result.failedBlocks.append({block.id, failure, block.segmentIndex});
            updateBlockStatus(block.id, CodeApplicationProgress::Status::error(failure), messageId, block.code);
            codeBlockTrace(QStringLiteral("⏹️"), tag,
                           QStringLiteral("Stopping processing for %1 due to error").arg(filePath));
            break;
        }
        if (!merged->changes.isEmpty()) {
            currentContent = merged->changes.first().codeSnippet;
            codeBlockTrace(QStringLiteral("✅"), tag,
                           QStringLiteral("Block %1 processed, new content length: %2")
                               .arg(i + 1)
                               .arg(currentContent.size()));
        }
        result.processedBlocks.append({block.id, *merged, block.segmentIndex});
        replaceBlockProgress(block.id, *merged, messageId);
    }
    if (!result.processedBlocks.isEmpty())
        result.finalContent = currentContent;
    result.hadError = !result.failedBlocks.isEmpty();
    co_return result;
}

namespace {

// The message with the id and the index of the progress part of the block in
// it, looked up afresh for every change.
std::optional<std::pair<qsizetype, qsizetype>> findBlockProgress(const QList<ChatMessage> &messages,
                                                                 const QUuid &messageId, const QUuid &blockId,
                                                                 const QString &missingText)
{
    const auto message = std::find_if(messages.cbegin(), messages.cend(),
                                      [&messageId](const ChatMessage &m) { return m.id == messageId; });
    if (message == messages.cend())
        return std::nullopt;
    const QList<MessageContent> &parts = message->content;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const auto *progress = parts.at(p).as<CodeApplicationProgress>();
        if (progress && progress->id == blockId)
            return std::make_pair(qsizetype(message - messages.cbegin()), p);
    }
    codeBlockTrace(QStringLiteral("⚠️"), QStringLiteral("[UI]"),
                   missingText + blockId.toString(QUuid::WithoutBraces));
    return std::nullopt;
}

// The transcript with the part replaced; its message is renewed as every
// change of a block's part renews it.
QList<ChatMessage> withRenewedBlockPart(QList<ChatMessage> messages, std::pair<qsizetype, qsizetype> at,
                                        MessageContent part, const QDateTime &now)
{
    ChatMessage &message = messages[at.first];
    message.content[at.second] = std::move(part);
    message.isFromUser = false;
    message.timestamp = now;
    message.toolCalls = std::nullopt;
    message.fileContextPayload = std::nullopt;
    return messages;
}

} // namespace

void ChatChanges::updateBlockStatus(const QUuid &blockId, const CodeApplicationProgress::Status &status,
                                      const QUuid &messageId, const std::optional<QString> &suggestedCode)
{
    const auto found = findBlockProgress(m_transcript.messages(), messageId, blockId,
                                         QStringLiteral("Could not update status - segment not found for block "));
    if (!found)
        return;
    CodeApplicationProgress progress =
        m_transcript.messages().at(found->first).content.at(found->second).get<CodeApplicationProgress>();
    progress.status = status;
    if (suggestedCode)
        progress.suggestedCode = *suggestedCode;
    m_transcript.setMessages(withRenewedBlockPart(m_transcript.messages(), *found,
                                                  MessageContent::codeApplicationProgress(std::move(progress)),
                                                  chatClock(m_services).now()));
    QString statusText = CodeApplicationProgress::Status::rawValue(status.type());
    if (status.isError())
        statusText += QStringLiteral("(") + status.errorMessage() + QStringLiteral(")");
    codeBlockTrace(QStringLiteral("✅"), QStringLiteral("[UI]"),
                   QStringLiteral("Updated block status to: ") + statusText);
}

void ChatChanges::replaceBlockProgress(const QUuid &blockId, const ChangeSet &changeSet, const QUuid &messageId)
{
    const auto found = findBlockProgress(m_transcript.messages(), messageId, blockId,
                                         QStringLiteral("Could not replace progress - segment not found for block "));
    if (!found)
        return;
    m_transcript.setMessages(withRenewedBlockPart(
        m_transcript.messages(), *found, MessageContent::changeSummary(changeSet), chatClock(m_services).now()));
}

QCoro::Task<void> ChatChanges::autoApplyProcessedFiles(QMap<QString, FileResult> results, std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const QString tag = QStringLiteral("[APPLY]");
    codeBlockTrace(QStringLiteral("⚡️"), tag, QStringLiteral("Auto-applying %1 file(s)").arg(results.size()));
    const std::optional<QString> projectPath = m_projectPath();
    if (!projectPath)
        co_return;
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    const std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeApplier = m_services.xcodeMCPCodeApplier;

    // QMap walks its keys in ascending order: files are written in path order.
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        if (stop.stop_requested())
            co_return;
        const QString &path = it.key();
        const FileResult &result = it.value();
        if (!result.finalContent) {
            codeBlockTrace(QStringLiteral("⚠️"), tag,
                           QStringLiteral("Skipping %1 - no final content (all blocks failed)").arg(path));
            continue;
        }
        if (result.processedBlocks.isEmpty()) {
            codeBlockTrace(QStringLiteral("⚠️"), tag,
                           QStringLiteral("Skipping %1 - no combined changeSet").arg(path));
            continue;
        }
        // Git runs it or reads it as configuration: it waits for the user's Apply.
        if (std::any_of(result.processedBlocks.cbegin(), result.processedBlocks.cend(),
                        [this](const ProcessedBlock &block) { return m_gitNotices.contains(block.changeSet.id); })) {
            codeBlockTrace(QStringLiteral("✋"), tag, QStringLiteral("Leaving %1 for the user: git runs or reads it").arg(path));
            continue;
        }
        QList<CodeChangeSummary> changes;
        for (const ProcessedBlock &block : result.processedBlocks)
            changes.append(block.changeSet.changes);

        // Every snapshot is taken before the first write; without one no
        // Undo could bring the file back, so it is not written.
        std::optional<QString> snapshotFailure;
        std::optional<FileIdentity> snapshotFolder;
        for (const ProcessedBlock &block : result.processedBlocks) {
            QStringList paths;
            for (const CodeChangeSummary &change : block.changeSet.changes)
                paths.append(change.filePath);
            const QString id = block.changeSet.id.toString(QUuid::WithoutBraces);
            if (!checkpoints)
                break;
            try {
                const FileCheckpoint taken = co_await checkpoints->createCheckpoint(block.changeSet.id, paths, *projectPath);
                if (const std::optional<FileIdentity> folder = checkpointFolder(taken))
                    snapshotFolder = folder;
                codeBlockTrace(QStringLiteral("📍"), QString(),
                               QStringLiteral("Checkpoint created for original changeSet: ") + id);
            } catch (const std::exception &e) {
                snapshotFailure = tandro::errorMessage(e);
                codeBlockTrace(QStringLiteral("⚠️"), QString(),
                               QStringLiteral("Failed to create checkpoint for %1: %2").arg(id, *snapshotFailure));
            }
            if (!self)
                co_return;
            if (snapshotFailure)
                break;
        }
        if (stop.stop_requested())
            co_return;

        CodeFileApplier applier(*projectPath, xcodeApplier.get(), m_services.indexSyncService);
        if (snapshotFolder)
            applier.requireFolder(*snapshotFolder);
        Attempt<void> written;
        written.failure = snapshotFailure;
        for (const CodeChangeSummary &change : std::as_const(changes)) {
            if (written.failure)
                break;
            auto applying = attempt(applier.apply(change));
            written = co_await std::move(applying);
            if (!self)
                co_return;
            if (written.failure)
                break;
        }
        // What the changes left in the file, for Undo to compare with.
        for (const ProcessedBlock &block : result.processedBlocks) {
            if (!checkpoints)
                break;
            co_await checkpoints->recordApplied(block.changeSet.id, *projectPath);
            if (!self)
                co_return;
        }
        const std::optional<QString> &failure = written.failure;
        if (!failure) {
            codeBlockTrace(QStringLiteral("✅"), tag, QStringLiteral("Successfully applied changes to ") + path);
            for (const ProcessedBlock &block : result.processedBlocks)
                markApplied(block.changeSet.id);
            Q_EMIT statesChanged();
        } else {
            codeBlockTrace(QStringLiteral("❌"), tag,
                           QStringLiteral("Failed to apply changes to %1: %2").arg(path, *failure));
            for (const ProcessedBlock &block : result.processedBlocks)
                markFailed(block.changeSet.id);
        }
    }
}

} // namespace tandro
