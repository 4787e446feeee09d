// ChatChanges: a chat's code changes: queued blocks merged and written, change sets applied and undone.
#pragma once

#include "apply/QueuedCodeBlock.h"
#include "base/Observable.h"
#include "chat/ChatServices.h"
#include "chat/ChatTranscriptProtocol.h"
#include "chat/CodeBlockMerge.h"
#include "model/ChangeSet.h"
#include "model/ChatMessage.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tandro {

// The code changes of a chat: the code blocks an answer queued, merged file
// by file and written when automatic application is on; the change sets the
// user applies and undoes; and what became of each (applied, failed, undone,
// applied without a snapshot), which is stored with the chat. Main thread
// only.
//
// The user's files are only ever put back from a change set's own snapshot
// (FileCheckpointService): without one Undo says it cannot undo and changes
// nothing. A file changed after the apply is not overwritten unasked: the
// change set's question names it (editedFileQuestions), nothing is written
// until it is answered ("Undo anyway" or "Keep my edits"), and the answer is
// kept and followed later. A failure the user must see is reported through
// failed() with the alert's text.
class ChatChanges : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool autoApply READ autoApply WRITE setAutoApply NOTIFY autoApplyChanged)
    Q_PROPERTY(bool isApplying READ isApplying WRITE setIsApplying NOTIFY isApplyingChanged)
    Q_PROPERTY(QMap<QUuid, bool> errorMap READ errorMap NOTIFY errorMapChanged)
    Q_PROPERTY(QSet<QUuid> appliedIds READ appliedIds NOTIFY appliedIdsChanged)
    Q_PROPERTY(QSet<QUuid> undoneIds READ undoneIds NOTIFY undoneIdsChanged)
    Q_PROPERTY(QSet<QUuid> snapshotlessIds READ snapshotlessIds NOTIFY snapshotlessIdsChanged)
    Q_PROPERTY(QMap<QUuid, QStringList> editedFileQuestions READ editedFileQuestions NOTIFY editedFileQuestionsChanged)
    Q_PROPERTY(QMap<QUuid, QString> gitNotices READ gitNotices NOTIFY gitNoticesChanged)
    Q_PROPERTY(QMap<QUuid, QStringList> applyQuestions READ applyQuestions NOTIFY applyQuestionsChanged)

public:
    // The conversation whose answers hold the code blocks' progress parts.
    using Transcript = ChatTranscriptProtocol;
    // The open project's folder, when there is one.
    using ProjectPath = std::function<std::optional<QString>()>;

    using ProcessedBlock = codeBlockMerge::ProcessedBlock;
    using FailedBlock = codeBlockMerge::FailedBlock;
    using FileResult = codeBlockMerge::FileResult;

    // Uses the services' checkpoint service, code-block merger (or
    // processor), editor's code applier, index sync, analytics and clock.
    ChatChanges(ChatServices services, ProjectPath projectPath, Transcript &transcript, QObject *parent = nullptr);

    bool autoApply() const { return m_autoApply; }
    void setAutoApply(bool value) { assignProperty(this, m_autoApply, value, &ChatChanges::autoApplyChanged); }
    bool isApplying() const { return m_isApplying; }
    void setIsApplying(bool value) { assignProperty(this, m_isApplying, value, &ChatChanges::isApplyingChanged); }
    // The change sets whose apply failed in part or whole.
    const QMap<QUuid, bool> &errorMap() const { return m_errorMap; }
    const QSet<QUuid> &appliedIds() const { return m_appliedIds; }
    const QSet<QUuid> &undoneIds() const { return m_undoneIds; }
    // Applied change sets (of a chat opened from the store) whose snapshot
    // is gone: shown applied, without Undo.
    const QSet<QUuid> &snapshotlessIds() const { return m_snapshotlessIds; }
    // The change sets whose Undo waits for the user's answer: the names of
    // the files changed after the apply.
    const QMap<QUuid, QStringList> &editedFileQuestions() const { return m_editedFileQuestions; }
    // The change sets that edit a file git runs or reads as its
    // configuration (a hook, an included config file, a .gitattributes
    // naming a filter, …): the notice their card shows. Auto-Apply never
    // writes them; only the user's own Apply does.
    const QMap<QUuid, QString> &gitNotices() const { return m_gitNotices; }

    // The change sets whose Apply waits for the user's answer: the names of
    // their files that changed after the change was computed (by hand, by
    // another program), which the change would overwrite.
    const QMap<QUuid, QStringList> &applyQuestions() const { return m_applyQuestions; }

    // Takes a snapshot of the change set's files, then writes every change in
    // order; a failed change is named in the alert and the others still go in.
    // A file whose text is no longer the one the change was computed from
    // (nor one this chat's applied changes wrote) is asked about first,
    // unless overwriteEdits: applyQuestions names it and nothing is written.
    QCoro::Task<void> apply(ChangeSet changeSet, bool overwriteEdits = false);
    // The answer to the change set's apply question: apply anyway, or keep
    // the files as they are (nothing is written; Apply stays offered).
    QCoro::Task<void> answerApplyQuestion(ChangeSet changeSet, bool applyAnyway);
    // Puts the change set's files back from its snapshot. Without a snapshot
    // (or when restoring fails) the alert says so and nothing else changes.
    // A file changed after the apply is asked about first; an answer given
    // before is followed again.
    QCoro::Task<void> undo(ChangeSet changeSet);
    // The answer to the change set's question: "Undo anyway" puts every file
    // back, "Keep my edits" leaves the changed files as they are (with their
    // snapshots) and puts the others back. The change set keeps the answer.
    QCoro::Task<void> answerEditedFiles(ChangeSet changeSet, EditedFilesChoice choice);

    // Merges the blocks queued by a request's answers, all files at once and
    // each file's blocks in order, then writes the results when autoApply is
    // on, except a file git runs or reads as configuration (gitNotices). A
    // file is keyed by its absolute path in the project, however the
    // answer spelled it. Never throws. Once stop is requested no merge
    // result is shown, no progress part changes and no file is written
    // (checked before each file and before its first write).
    QCoro::Task<void> processQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId, std::stop_token stop);

    // The messages with each change set's state and answer as they stand.
    QList<ChatMessage> withStates(QList<ChatMessage> messages) const;
    // Takes up the states and answers stored in a chat opened from the
    // store: undone as stored; applied (those stored so, and those stored
    // without a state, from chats kept before it was stored) while the
    // snapshot is there to undo them, and stored applied without one shown
    // applied without Undo. The undone ones and the answers are taken before
    // the first suspension. A change never applied that edits a git hook or
    // configuration file gets its notice again.
    QCoro::Task<void> takeStoredStates(QList<ChatMessage> messages);
    // Forgets which change sets were applied or failed (sign-out).
    void forgetApplied();

Q_SIGNALS:
    void autoApplyChanged();
    void isApplyingChanged();
    void errorMapChanged();
    void appliedIdsChanged();
    void undoneIdsChanged();
    void snapshotlessIdsChanged();
    void editedFileQuestionsChanged();
    void gitNoticesChanged();
    void applyQuestionsChanged();
    // A change set's state or the user's answer changed: the chat is to be
    // stored with it.
    void statesChanged();
    // An operation failed in a way the user must be told of: the alert's text.
    void failed(const QString &message);

private:
    QCoro::Task<void> restore(ChangeSet changeSet, std::optional<EditedFilesChoice> choice);
    // The files of the change set (their names) whose text differs from the
    // one it was computed from, from what it writes and from what this
    // chat's applied changes wrote there.
    QStringList filesEditedSinceComputed(const ChangeSet &changeSet, const QString &projectPath) const;
    void setApplyQuestion(const QUuid &id, const QStringList &fileNames);
    void markFailed(const QUuid &id);
    void markApplied(const QUuid &id);
    void markUndone(const QUuid &id);
    QMap<QString, QList<QueuedCodeBlock>> groupBlocksByFile(const QList<QueuedCodeBlock> &blocks) const;
    // Merges one file's blocks, each into the output of the one before, from
    // the file's text as read once; the first failure ends the file. Each
    // block's progress part becomes its change summary, or shows the error.
    // A stop ends the file where it is and leaves its parts as they are.
    QCoro::Task<FileResult> processFileBlocks(QList<QueuedCodeBlock> blocks, QString filePath, QUuid messageId,
                                              std::stop_token stop);
    // Writes the merged files in path order: a snapshot of each processed
    // block before the file's first write, then its changes in order; marks
    // the blocks' change sets applied or failed per file.
    QCoro::Task<void> autoApplyProcessedFiles(QMap<QString, FileResult> results, std::stop_token stop);
    // Notes the processed blocks that edit a file of git's own (gitNotices).
    QCoro::Task<void> noteGitFiles(QMap<QString, FileResult> results, std::stop_token stop);
    // Notes which of the change sets edit a file git runs or reads (gitNotices).
    QCoro::Task<void> noteGitChanges(QList<ChangeSet> changeSets, std::stop_token stop);
    QCoro::Task<ChangeSet> mergeCodeBlock(CodeApplicationCommand command, QString currentContent,
                                          QString originalContent, std::stop_token stop);
    // The file's text to merge into; nullopt when it cannot be read.
    std::optional<QString> readCodeBlockFile(const QString &filePath) const;
    void updateBlockStatus(const QUuid &blockId, const CodeApplicationProgress::Status &status,
                           const QUuid &messageId, const std::optional<QString> &suggestedCode);
    void replaceBlockProgress(const QUuid &blockId, const ChangeSet &changeSet, const QUuid &messageId);

    ChatServices m_services;
    ProjectPath m_projectPath;
    Transcript &m_transcript;
    bool m_autoApply = true;
    bool m_isApplying = false;
    QMap<QUuid, bool> m_errorMap;
    QSet<QUuid> m_appliedIds;
    QSet<QUuid> m_undoneIds;
    QSet<QUuid> m_snapshotlessIds;
    QMap<QUuid, QStringList> m_editedFileQuestions;
    QMap<QUuid, QString> m_gitNotices;
    QMap<QUuid, QStringList> m_applyQuestions;
    // The user's answers about files changed after an apply, by change set.
    QMap<QUuid, EditedFilesChoice> m_editedFilesChoices;
};

} // namespace tandro
