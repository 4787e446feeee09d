// The code blocks of a finished request: grouped by file, merged, shown as
// they progress, and auto-applied when the chat asks for it.
#include "chat/ChatChanges.h"

#include "apply/CodeApplyError.h"
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "apply/MorphLLMProcessor.h"
#include "apply/ProjectFiles.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/FileIdentity.h"
#include "base/Log.h"
#include "chat/ChatLog.h"
#include "chat/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <optional>

namespace tandro {

// Turns an answer's code blocks into merged change sets, shows their progress in the transcript
// and, with auto-apply on, writes them to the project. processQueuedBlocks groups the blocks by
// file and starts one chain of merges per file; the chains overlap, but within a file each merge
// builds on the result of the one before. Only when all chains have ended are files written, one
// after another, with snapshots taken first. The coroutines that use members after a wait check a
// QPointer, since the chat may be gone by then, and the stop token ends work that is no longer
// wanted.
QMap<QString, QList<QueuedCodeBlock>> ChatChanges::groupBlocksByFile(const QList<QueuedCodeBlock> &blocks) const
{
    // One file is one group however the answer spelled its path, so no file
    // is merged twice from the same original.
    const std::optional<QString> projectPath = m_projectPath();
    QMap<QString, QList<QueuedCodeBlock>> groups;
    for (const QueuedCodeBlock &block : blocks) {
        // The key until a project path resolves it. With no project open, two spellings of one
        // file stay two groups.
        QString key = block.command.filePath;
        if (projectPath) {
            try {
                key = QDir::cleanPath(locateInProject(*projectPath, block.command.filePath).path);
            } catch (const CodeApplyError &) {
                // Left under its own spelling: its merge fails on its own.
            }
        }
        // Appending keeps the answer's order within a file, which processFileBlocks relies on: a
        // later block is merged over the result of the earlier ones.
        groups[key].append(block);
    }
    logLine(lcChat(), QStringLiteral("📁"), QStringLiteral("[QUEUE-OPT]"),
                   QStringLiteral("Grouped %1 blocks into %2 file group(s)").arg(blocks.size()).arg(groups.size()));
    return groups;
}

// Takes its arguments by value because the coroutine goes on after its caller has returned.
// Merging comes first for all files, and writing starts only once every merge has ended.
QCoro::Task<void> ChatChanges::processQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                                  std::stop_token stop)
{
    // Becomes null when the chat is destroyed during a wait; members may be used after a co_await
    // only once it has been checked.
    const QPointer<ChatChanges> self(this);
    const QMap<QString, QList<QueuedCodeBlock>> groups = groupBlocksByFile(blocks);

    // Every file starts before any is awaited, so their merges overlap.
    std::vector<QCoro::Task<FileResult>> files;
    files.reserve(std::size_t(groups.size()));
    // A QCoro task runs at once up to its first real wait, so this call already starts the merge.
    // The map's values are copied into the task's own parameters.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        files.push_back(processFileBlocks(it.value(), it.key(), messageId, stop));

    // Every file is awaited even after a stop: each ends at once then.
    QMap<QString, FileResult> results;
    // Awaited in path order, not in the order they finish: a quick second file is logged only
    // after a slow first one. The loop uses no members, so it may run on even if the chat is gone.
    for (QCoro::Task<FileResult> &file : files) {
        FileResult result = co_await file;
        logLine(lcChat(), QStringLiteral("✅"), QStringLiteral("[QUEUE-OPT]"),
                       QStringLiteral("File %1 completed: %2 success, %3 failed")
                           .arg(result.filePath)
                           .arg(result.processedBlocks.size())
                           .arg(result.failedBlocks.size()));
        results.insert(result.filePath, std::move(result));
    }
    if (!self || stop.stop_requested())
        co_return;
    // Has to finish before the auto-apply, which leaves out files with a change set listed in
    // m_gitNotices.
    co_await noteGitFiles(results, stop);
    if (!self || stop.stop_requested())
        co_return;
    // Read only now, after the merges, so a change of the setting made while they ran still
    // counts.
    if (m_autoApply)
        co_await autoApplyProcessedFiles(std::move(results), stop);
}

// Merges one block into currentContent, the text left by the file's earlier blocks;
// originalContent is the text before any of them. Errors, a missing merger included, are thrown
// and reach processFileBlocks at its co_await, where they become the block's failure text.
QCoro::Task<ChangeSet> ChatChanges::mergeCodeBlock(CodeApplicationCommand command, QString currentContent,
                                                   QString originalContent, std::stop_token stop)
{
    // Held here: the merge may outlive the chat.
    const std::shared_ptr<CodeBlockMergerProtocol> merger = m_services.codeBlockMerger;
    if (!merger)
        throw CodeApplyError::noProjectOpen(command.filePath);
    co_return co_await merger->merge(std::move(command), std::move(currentContent), std::move(originalContent),
                                     std::move(stop));
}

// None without a processor. processFileBlocks treats none as empty text and merges the block into
// that.
std::optional<QString> ChatChanges::readCodeBlockFile(const QString &filePath) const
{
    if (!m_services.morphLLMProcessor)
        return std::nullopt;
    return m_services.morphLLMProcessor->readFileContent(filePath);
}

// Merges one file's blocks in order and stops at the first failure. With three blocks where the
// second fails, processedBlocks holds the first, failedBlocks the second, and the third is in
// neither; finalContent is then the first block's result and hadError is true.
QCoro::Task<ChatChanges::FileResult>
ChatChanges::processFileBlocks(QList<QueuedCodeBlock> blocks, QString filePath, QUuid messageId,
                                 std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const QString tag = QStringLiteral("[FILE-PROC]");
    logLine(lcChat(), QStringLiteral("🔗"), tag,
                   QStringLiteral("Starting processing of %1 block(s) for file: %2").arg(blocks.size()).arg(filePath));
    // A delete needs none of the file's text (its card reads only its start):
    // a huge file is not read whole only to be deleted.
    const bool onlyDeletes = std::all_of(blocks.cbegin(), blocks.cend(), [](const QueuedCodeBlock &block) {
        return block.command.type == CodeApplicationCommand::CommandType::delete_;
    });
    // Read once and kept unchanged for the whole chain, while currentContent moves on: the second
    // block is merged with the first one's result as current text and this as the original.
    const QString originalContent = onlyDeletes ? QString() : readCodeBlockFile(filePath).value_or(QString());
    QString currentContent = originalContent;
    FileResult result;
    result.filePath = filePath;

    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Blocks not yet started when the stop comes are left out of both lists and keep the
        // status they had.
        if (stop.stop_requested())
            break;
        // The reference stays valid across the wait below because blocks is the coroutine's own
        // copy.
        const QueuedCodeBlock &block = blocks.at(i);
        logLine(lcChat(), QStringLiteral("🔄"), tag,
                       QStringLiteral("Processing block %1/%2 for %3").arg(i + 1).arg(blocks.size()).arg(filePath));
        // Shown before the merge is awaited. No code is passed, so the part keeps the suggested
        // code it has.
        updateBlockStatus(block.id, CodeApplicationProgress::Status::processing(), messageId, std::nullopt);
        CodeApplicationCommand command;
        command.type = block.command.type;
        command.filePath = block.command.filePath;
        command.language = block.command.language;
        command.suggestedCode = block.code;

        // Still empty after the try block means the merge threw; failure then holds the reason.
        std::optional<ChangeSet> merged;
        QString failure;
        try {
            merged = co_await mergeCodeBlock(std::move(command), currentContent, originalContent, stop);
        } catch (const std::exception &e) {
            failure = tandro::errorMessage(e);
        }
        // A stopped request's late answer is neither shown nor applied.
        if (!self || stop.stop_requested()) {
            // Only the local result is touched here, since the chat may be gone. failure is empty
            // when the merge itself succeeded but its answer came too late.
            result.failedBlocks.append({block.id, failure, block.segmentIndex});
            break;
        }
        if (!merged) {
            logLine(lcChat(), QStringLiteral("❌"), tag,
                           QStringLiteral("Error processing block %1: %2").arg(i + 1).arg(failure));
            result.failedBlocks.append({block.id, failure, block.segmentIndex});
            // The block's code goes along with the error, so the failed part still holds what was
            // to be merged.
            updateBlockStatus(block.id, CodeApplicationProgress::Status::error(failure), messageId, block.code);
            logLine(lcChat(), QStringLiteral("⏹️"), tag,
                           QStringLiteral("Stopping processing for %1 due to error").arg(filePath));
            // Later blocks would have been merged over this one's result, which does not exist.
            break;
        }
        // The first change's snippet is taken as the file's whole new text for the next block. A
        // change set without changes leaves the text as it was, yet its block counts as processed.
        if (!merged->changes.isEmpty()) {
            currentContent = merged->changes.first().codeSnippet;
            logLine(lcChat(), QStringLiteral("✅"), tag,
                           QStringLiteral("Block %1 processed, new content length: %2")
                               .arg(i + 1)
                               .arg(currentContent.size()));
        }
        result.processedBlocks.append({block.id, *merged, block.segmentIndex});
        // From here on the block has no progress part in the message, so updateBlockStatus can no
        // longer find it; any status must be set before this.
        replaceBlockProgress(block.id, *merged, messageId);
    }
    // finalContent stays unset when no block was merged, which is how autoApplyProcessedFiles
    // knows to skip the file.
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
    // A message no longer in the transcript ends the search quietly; only a message that lacks the
    // block's part is logged.
    const auto message = std::find_if(messages.cbegin(), messages.cend(),
                                      [&messageId](const ChatMessage &m) { return m.id == messageId; });
    if (message == messages.cend())
        return std::nullopt;
    const QList<MessageContent> &parts = message->content;
    // Gives positions, not pointers, because a change replaces the whole message list. The second
    // part of the third message is (2, 1), valid only until the transcript next changes.
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const auto *progress = parts.at(p).as<CodeApplicationProgress>();
        if (progress && progress->id == blockId)
            return std::make_pair(qsizetype(message - messages.cbegin()), p);
    }
    logLine(lcChat(), QStringLiteral("⚠️"), QStringLiteral("[UI]"),
                   missingText + blockId.toString(QUuid::WithoutBraces));
    return std::nullopt;
}

// The transcript with the part replaced; its message is renewed as every
// change of a block's part renews it.
QList<ChatMessage> withRenewedBlockPart(QList<ChatMessage> messages, std::pair<qsizetype, qsizetype> at,
                                        MessageContent part, const QDateTime &now)
{
    // messages is a copy, so the transcript's own list stays as it is until the caller hands the
    // result to setMessages. The positions must come from this same list.
    ChatMessage &message = messages[at.first];
    message.content[at.second] = std::move(part);
    message.isFromUser = false;
    message.timestamp = now;
    message.toolCalls = std::nullopt;
    message.fileContextPayload = std::nullopt;
    return messages;
}

} // namespace

// Does nothing when the block's part is not found. Lookup and replacement happen with no wait
// between them, so the positions found still fit the list.
void ChatChanges::updateBlockStatus(const QUuid &blockId, const CodeApplicationProgress::Status &status,
                                      const QUuid &messageId, const std::optional<QString> &suggestedCode)
{
    const auto found = findBlockProgress(m_transcript.messages(), messageId, blockId,
                                         QStringLiteral("Could not update status - segment not found for block "));
    if (!found)
        return;
    // A copy to edit; findBlockProgress has already made sure that the part is of this kind.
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
    logLine(lcChat(), QStringLiteral("✅"), QStringLiteral("[UI]"),
                   QStringLiteral("Updated block status to: ") + statusText);
}

// Swaps the progress part for the summary of the merged changes, at the same place in the message.
void ChatChanges::replaceBlockProgress(const QUuid &blockId, const ChangeSet &changeSet, const QUuid &messageId)
{
    const auto found = findBlockProgress(m_transcript.messages(), messageId, blockId,
                                         QStringLiteral("Could not replace progress - segment not found for block "));
    if (!found)
        return;
    m_transcript.setMessages(withRenewedBlockPart(
        m_transcript.messages(), *found, MessageContent::changeSummary(changeSet), chatClock(m_services).now()));
}

// Writes the merged files one by one. A file that is skipped or fails does not hold up the next,
// while a stop or the end of the chat ends the whole run; files written by then stay written.
QCoro::Task<void> ChatChanges::autoApplyProcessedFiles(QMap<QString, FileResult> results, std::stop_token stop)
{
    const QPointer<ChatChanges> self(this);
    const QString tag = QStringLiteral("[APPLY]");
    logLine(lcChat(), QStringLiteral("⚡️"), tag, QStringLiteral("Auto-applying %1 file(s)").arg(results.size()));
    const std::optional<QString> projectPath = m_projectPath();
    if (!projectPath)
        co_return;
    // Own references, as the services must outlast the waits below even if the chat does not; the
    // applier is given only a raw pointer to xcodeApplier.
    const std::shared_ptr<FileCheckpointService> checkpoints = m_services.fileCheckpointService;
    const std::shared_ptr<XcodeMCPCodeApplierProtocol> xcodeApplier = m_services.xcodeMCPCodeApplier;

    // QMap walks its keys in ascending order: files are written in path order.
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        if (stop.stop_requested())
            co_return;
        const QString &path = it.key();
        const FileResult &result = it.value();
        // Only its presence counts here: what gets written are the changes of the blocks' change
        // sets, not this text.
        if (!result.finalContent) {
            logLine(lcChat(), QStringLiteral("⚠️"), tag,
                           QStringLiteral("Skipping %1 - no final content (all blocks failed)").arg(path));
            continue;
        }
        // The check for edits below takes the first processed block, so there must be one.
        if (result.processedBlocks.isEmpty()) {
            logLine(lcChat(), QStringLiteral("⚠️"), tag,
                           QStringLiteral("Skipping %1 - no combined changeSet").arg(path));
            continue;
        }
        // Git runs it or reads it as configuration: it waits for the user's Apply.
        if (std::any_of(result.processedBlocks.cbegin(), result.processedBlocks.cend(),
                        [this](const ProcessedBlock &block) { return m_gitNotices.contains(block.changeSet.id); })) {
            // One such block holds back the whole file, as its blocks build on each other.
            logLine(lcChat(), QStringLiteral("✋"), tag, QStringLiteral("Leaving %1 for the user: git runs or reads it").arg(path));
            continue;
        }
        // Edited since it was read for the merge (by hand, by another
        // program): the user decides, as with Apply.
        if (const QStringList edited = filesEditedSinceComputed(result.processedBlocks.first().changeSet, *projectPath);
            !edited.isEmpty()) {
            // The first change set is the one compared because it was merged from the text read
            // from disk; later ones start from merged text not yet written.
            logLine(lcChat(), QStringLiteral("✋"), tag, QStringLiteral("Leaving %1 for the user: it changed since it was read").arg(path));
            for (const ProcessedBlock &block : result.processedBlocks)
                setApplyQuestion(block.changeSet.id, edited);
            continue;
        }
        // Kept in block order: the second block's text already includes the first one's, so it
        // must be written after it.
        QList<CodeChangeSummary> changes;
        for (const ProcessedBlock &block : result.processedBlocks)
            changes.append(block.changeSet.changes);

        // Every snapshot is taken before the first write; without one no
        // Undo could bring the file back, so it is not written.
        std::optional<QString> snapshotFailure;
        std::optional<FileIdentity> snapshotFolder;
        for (const ProcessedBlock &block : result.processedBlocks) {
            QStringList paths;
            // The deleted files among paths, not a separate set: a change set that edits a and
            // deletes b gives paths a, b and removed b.
            QStringList removed;
            for (const CodeChangeSummary &change : block.changeSet.changes) {
                paths.append(change.filePath);
                if (change.suggestionType == u"delete")
                    removed.append(change.filePath);
            }
            const QString id = block.changeSet.id.toString(QUuid::WithoutBraces);
            if (!checkpoints)
                break;
            try {
                const FileCheckpoint taken =
                    co_await checkpoints->createCheckpoint(block.changeSet.id, paths, *projectPath, removed);
                if (const std::optional<FileIdentity> folder = taken.takenIn())
                    snapshotFolder = folder;
                logLine(lcChat(), QStringLiteral("📍"), QString(),
                               QStringLiteral("Checkpoint created for original changeSet: ") + id);
            } catch (const std::exception &e) {
                // Only noted here; the loop ends below, once it is known that the chat still
                // exists.
                snapshotFailure = tandro::errorMessage(e);
                logLine(lcChat(), QStringLiteral("⚠️"), QString(),
                               QStringLiteral("Failed to create checkpoint for %1: %2").arg(id, *snapshotFailure));
            }
            if (!self)
                co_return;
            if (snapshotFailure)
                break;
        }
        // The last look at the stop before this file is written. The writes below do not check it,
        // so a stop does not cut a file's changes off halfway.
        if (stop.stop_requested())
            co_return;

        CodeFileApplier applier(*projectPath, xcodeApplier.get(), m_services.indexSyncService);
        // Set before the first write, to tie the writes to the folder the snapshots were taken in.
        if (snapshotFolder)
            applier.requireFolder(*snapshotFolder);
        Attempt<void> written;
        // A failed snapshot counts as a failed write: the loop below then writes nothing and the
        // blocks are marked failed.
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
            // Done after a failed write too, since changes may already be in the file: if the
            // second of three fails, the first has been written.
            co_await checkpoints->recordApplied(block.changeSet.id, *projectPath);
            if (!self)
                co_return;
        }
        const std::optional<QString> &failure = written.failure;
        if (!failure) {
            logLine(lcChat(), QStringLiteral("✅"), tag, QStringLiteral("Successfully applied changes to ") + path);
            for (const ProcessedBlock &block : result.processedBlocks)
                markApplied(block.changeSet.id);
            // Sent after all the file's blocks are marked, so listeners do not find it half
            // applied.
            Q_EMIT statesChanged();
        } else {
            logLine(lcChat(), QStringLiteral("❌"), tag,
                           QStringLiteral("Failed to apply changes to %1: %2").arg(path, *failure));
            for (const ProcessedBlock &block : result.processedBlocks)
                markFailed(block.changeSet.id);
        }
    }
}

} // namespace tandro
