// ChatViewModel: the state and driver of one chat window, handing each concern to its own collaborator.
#pragma once

#include "access/XcodeObserverProtocol.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/Observable.h"
#include "chat/ChatAgentLoop.h"
#include "chat/ChatAttachments.h"
#include "chat/ChatChanges.h"
#include "chat/ChatCheckpoints.h"
#include "chat/ChatGit.h"
#include "chat/ChatModels.h"
#include "chat/ChatPlans.h"
#include "chat/ChatServices.h"
#include "chat/ChatSessions.h"
#include "chat/ChatTypes.h"
#include "model/AIService.h"
#include "model/AutomaticErrorCorrectionRequest.h"
#include "model/ChangeSet.h"
#include "model/ChatCommand.h"
#include "model/ChatMessage.h"
#include "model/MessageContent.h"
#include "model/Plan.h"
#include "model/SelectedCodeInfo.h"
#include "wire/CreditUsage.h"

#include <QList>
#include <QMap>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tandro {


// The state holder and driver of one chat window: the conversation, the input
// and its context, the alerts, the token figures and the change-set
// bookkeeping, as observable properties; and the operations that run a
// conversation. Main thread only.
//
// It owns one collaborator per concern and forwards to it: the request and
// its agent loop (ChatAgentLoop, which reports back through its Host
// interface), the stored conversation and the history (ChatSessions), the
// input's images and mentions (ChatAttachments), the commit dialog's git work
// (ChatGit), named checkpoints (ChatCheckpoints), the model choice
// (ChatModels), the code changes (ChatChanges) and the plan (ChatPlans). The
// collaborators are handed out (models(), sessions(), attachments(),
// checkpoints(), git(), changes(), plans()) and observed on their own.
// Failures reach the error alert through failed().
//
// Built in one go by the constructor: services stored, collaborators made,
// observers of project changes, error-correction requests, custom models,
// Copilot models and sign-in set up, the slash commands and the saved model
// loaded right after construction (on the event loop), and the thinking
// switch read from the settings. Assigning thinkingMode or the model's
// selection saves the value after 0.3 s or 0.5 s of quiet.
//
// One request at a time runs in the agent loop. Replacing it (a new send, the
// sign-out reset) or destroying the view model stops it: the stream is
// aborted, a running tool is ended, and nothing the old request would still
// write reaches the view model.
class ChatViewModel final : public QObject,
                      private ChatAgentLoop::Host,
                      private ChatTranscriptProtocol,
                      private ChatPlans::Host {
    Q_OBJECT
    Q_PROPERTY(QList<ChatMessage> chatMessages READ chatMessages WRITE setChatMessages NOTIFY chatMessagesChanged)
    Q_PROPERTY(QString newMessage READ newMessage WRITE setNewMessage NOTIFY newMessageChanged)
    Q_PROPERTY(bool isSendingMessage READ isSendingMessage WRITE setIsSendingMessage NOTIFY isSendingMessageChanged)
    Q_PROPERTY(ChatMode chatMode READ chatMode WRITE setChatMode NOTIFY chatModeChanged)
    Q_PROPERTY(bool isPlanFeedbackMode READ isPlanFeedbackMode WRITE setIsPlanFeedbackMode NOTIFY isPlanFeedbackModeChanged)
    Q_PROPERTY(bool isProjectSwitching READ isProjectSwitching WRITE setIsProjectSwitching NOTIFY isProjectSwitchingChanged)
    Q_PROPERTY(std::optional<SelectedCodeInfo> capturedCodeSelection READ capturedCodeSelection WRITE setCapturedCodeSelection NOTIFY capturedCodeSelectionChanged)
    Q_PROPERTY(std::optional<QString> failedAnswer READ failedAnswer WRITE setFailedAnswer NOTIFY failedAnswerChanged)
    Q_PROPERTY(QList<ChatCommand> availableCommands READ availableCommands WRITE setAvailableCommands NOTIFY availableCommandsChanged)
    Q_PROPERTY(bool thinkingMode READ thinkingMode WRITE setThinkingMode NOTIFY thinkingModeChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showErrorAlert READ showErrorAlert WRITE setShowErrorAlert NOTIFY showErrorAlertChanged)
    Q_PROPERTY(qint64 currentContextSize READ currentContextSize WRITE setCurrentContextSize NOTIFY currentContextSizeChanged)
    Q_PROPERTY(qint64 tokenLimit READ tokenLimit WRITE setTokenLimit NOTIFY tokenLimitChanged)
    Q_PROPERTY(qint64 cumulativeInputTokens READ cumulativeInputTokens WRITE setCumulativeInputTokens NOTIFY cumulativeInputTokensChanged)
    Q_PROPERTY(qint64 cumulativeOutputTokens READ cumulativeOutputTokens WRITE setCumulativeOutputTokens NOTIFY cumulativeOutputTokensChanged)
    Q_PROPERTY(qint64 cachedTokens READ cachedTokens WRITE setCachedTokens NOTIFY cachedTokensChanged)
    Q_PROPERTY(qint64 reasoningTokens READ reasoningTokens WRITE setReasoningTokens NOTIFY reasoningTokensChanged)
    Q_PROPERTY(std::optional<CreditUsage> lastCreditUsage READ lastCreditUsage WRITE setLastCreditUsage NOTIFY lastCreditUsageChanged)
    Q_PROPERTY(bool isContextLimitReached READ isContextLimitReached WRITE setIsContextLimitReached NOTIFY isContextLimitReachedChanged)
    Q_PROPERTY(QMap<QString, bool> fileStates READ fileStates WRITE setFileStates NOTIFY fileStatesChanged)
    Q_PROPERTY(ChatChanges *changes READ changes CONSTANT)
    Q_PROPERTY(ChatPlans *plans READ plans CONSTANT)
    Q_PROPERTY(ChatModels *models READ models CONSTANT)
    Q_PROPERTY(ChatSessions *sessions READ sessions CONSTANT)
    Q_PROPERTY(ChatAttachments *attachments READ attachments CONSTANT)
    Q_PROPERTY(ChatCheckpoints *checkpoints READ checkpoints CONSTANT)
    Q_PROPERTY(ChatGit *git READ git CONSTANT)

public:
    using Checkpoint = ChatCheckpoint;

    // How long after an answer has ended the stream handler lets go of its
    // copies of the answer and the memory freed is handed back to the system
    // (ChatServices::releaseFreedMemory).
    static constexpr Duration idleMemoryReleaseDelay = std::chrono::seconds(2);

    explicit ChatViewModel(ChatServices services, QObject *parent = nullptr);
    ~ChatViewModel() override;

    const QList<ChatMessage> &chatMessages() const { return m_chatMessages; }
    void setChatMessages(QList<ChatMessage> value) { assignProperty(this, m_chatMessages, std::move(value), &ChatViewModel::chatMessagesChanged); }
    const QString &newMessage() const { return m_newMessage; }
    void setNewMessage(QString value) { assignProperty(this, m_newMessage, std::move(value), &ChatViewModel::newMessageChanged); }
    bool isSendingMessage() const { return m_isSendingMessage; }
    void setIsSendingMessage(bool value) { assignProperty(this, m_isSendingMessage, value, &ChatViewModel::isSendingMessageChanged); }
    ChatMode chatMode() const { return m_chatMode; }
    void setChatMode(ChatMode value) { assignProperty(this, m_chatMode, value, &ChatViewModel::chatModeChanged); }
    bool isPlanFeedbackMode() const { return m_isPlanFeedbackMode; }
    void setIsPlanFeedbackMode(bool value) { assignProperty(this, m_isPlanFeedbackMode, value, &ChatViewModel::isPlanFeedbackModeChanged); }
    bool isProjectSwitching() const { return m_isProjectSwitching; }
    void setIsProjectSwitching(bool value) { assignProperty(this, m_isProjectSwitching, value, &ChatViewModel::isProjectSwitchingChanged); }
    const std::optional<SelectedCodeInfo> &capturedCodeSelection() const { return m_capturedCodeSelection; }
    void setCapturedCodeSelection(std::optional<SelectedCodeInfo> value) { assignProperty(this, m_capturedCodeSelection, std::move(value), &ChatViewModel::capturedCodeSelectionChanged); }
    // The reason of the answer that failed; the chat shows it after the
    // answer (or in its place, when it showed nothing) with a way to retry.
    const std::optional<QString> &failedAnswer() const { return m_failedAnswer; }
    void setFailedAnswer(std::optional<QString> value) { assignProperty(this, m_failedAnswer, std::move(value), &ChatViewModel::failedAnswerChanged); }
    const QList<ChatCommand> &availableCommands() const { return m_availableCommands; }
    void setAvailableCommands(QList<ChatCommand> value) { assignProperty(this, m_availableCommands, std::move(value), &ChatViewModel::availableCommandsChanged); }
    bool thinkingMode() const { return m_thinkingMode; }
    // Every assignment restarts the deferred save.
    void setThinkingMode(bool value);
    const QString &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(QString value) { assignProperty(this, m_errorMessage, std::move(value), &ChatViewModel::errorMessageChanged); }
    bool showErrorAlert() const { return m_showErrorAlert; }
    void setShowErrorAlert(bool value) { assignProperty(this, m_showErrorAlert, value, &ChatViewModel::showErrorAlertChanged); }
    qint64 currentContextSize() const { return m_currentContextSize; }
    void setCurrentContextSize(qint64 value) { assignProperty(this, m_currentContextSize, value, &ChatViewModel::currentContextSizeChanged); }
    qint64 tokenLimit() const { return m_tokenLimit; }
    void setTokenLimit(qint64 value) { assignProperty(this, m_tokenLimit, value, &ChatViewModel::tokenLimitChanged); }
    qint64 cumulativeInputTokens() const { return m_cumulativeInputTokens; }
    void setCumulativeInputTokens(qint64 value) { assignProperty(this, m_cumulativeInputTokens, value, &ChatViewModel::cumulativeInputTokensChanged); }
    qint64 cumulativeOutputTokens() const { return m_cumulativeOutputTokens; }
    void setCumulativeOutputTokens(qint64 value) { assignProperty(this, m_cumulativeOutputTokens, value, &ChatViewModel::cumulativeOutputTokensChanged); }
    qint64 cachedTokens() const { return m_cachedTokens; }
    void setCachedTokens(qint64 value) { assignProperty(this, m_cachedTokens, value, &ChatViewModel::cachedTokensChanged); }
    qint64 reasoningTokens() const { return m_reasoningTokens; }
    void setReasoningTokens(qint64 value) { assignProperty(this, m_reasoningTokens, value, &ChatViewModel::reasoningTokensChanged); }
    const std::optional<CreditUsage> &lastCreditUsage() const { return m_lastCreditUsage; }
    void setLastCreditUsage(std::optional<CreditUsage> value) { assignProperty(this, m_lastCreditUsage, std::move(value), &ChatViewModel::lastCreditUsageChanged); }
    bool isContextLimitReached() const { return m_isContextLimitReached; }
    void setIsContextLimitReached(bool value) { assignProperty(this, m_isContextLimitReached, value, &ChatViewModel::isContextLimitReachedChanged); }
    const QMap<QString, bool> &fileStates() const { return m_fileStates; }
    void setFileStates(QMap<QString, bool> value) { assignProperty(this, m_fileStates, std::move(value), &ChatViewModel::fileStatesChanged); }
    // The code changes: queued code blocks, apply, Undo and their states.
    ChatChanges *changes() const { return m_changes.get(); }
    // The plan the agent proposed and the user's answers to it.
    ChatPlans *plans() const { return m_plans.get(); }
    // The model choice: the models offered, the one selected, the picker's search.
    ChatModels *models() const { return m_models.get(); }
    // The stored conversation and the history of saved chats.
    ChatSessions *sessions() const { return m_sessions.get(); }
    // The input's attached images, their error and the mentioned files and pages.
    ChatAttachments *attachments() const { return m_attachments.get(); }
    // The open project's named checkpoints and the name and description typed
    // for the next one.
    ChatCheckpoints *checkpoints() const { return m_checkpoints.get(); }
    // The commit dialog's changed files, staging, commits, stashes and
    // previews.
    ChatGit *git() const { return m_git.get(); }

    // ---- slash commands ----
    // Reads the slash commands offered into availableCommands: tests, then
    // docs, each when its generator is switched on.
    QCoro::Task<void> updateAvailableCommands();

    // ---- sending ----
    void sendMessage();
    void pruneMentionsNotInText() { m_attachments->pruneMentionsNotIn(m_newMessage); }
    void captureCode(SelectedCodeInfo selection);
    void handleErrorCorrectionRequest(const AutomaticErrorCorrectionRequest &request);
    void scrollToBottomThrottled();
    // The one line worth showing of a failed build's or tool's output.
    static std::optional<QString> extractBuildError(const std::optional<QString> &output);
    void openAccessibilitySettings();

    // Replaces the running request by a new one over the transcript.
    void sendToAI();
    // Sends the request of the failed answer again; nothing while a request
    // runs or when no answer failed.
    void retryFailedAnswer();
    // Whether a request task is running.
    bool hasActiveRequest() const { return m_agentLoop->isRunning(); }

    // ---- the request (its rounds are ChatAgentLoop's) ----
    // The system message, then the transcript.
    QCoro::Task<QList<MessagePayload>> buildAPIMessages();
    // Runs one request from its request messages to the finished assistant
    // message. Never throws except CancelledError when the request is stopped.
    QCoro::Task<void> getAIResponse(QList<MessagePayload> messages, bool isCommand, std::stop_token stop);


    void updateStreamingMessage(const QUuid &messageId, const QList<MessageContent> &parts);
    void updateMessageSegments(const QUuid &messageId, const QList<MessageContent> &parts);
    // Shows the error and ends the answer. Whatever the answer had shown
    // (text, reasoning, calls) stays, followed by incompleteAnswerMark(errorText),
    // which is saved with it; an answer that showed nothing leaves the
    // transcript. Either way the reason becomes failedAnswer, with Retry, and
    // it returns true.
    bool handleStreamError(const QString &errorText, const QUuid &messageId);
    // The last part of an answer cut short by an error.
    static QString incompleteAnswerMark(const QString &errorText);
    // Why an answer still streaming was cut: the app quit, the chat was left
    // (New Chat, another chat opened) or the user signed out.
    enum class AnswerCut { quit, chatLeft, signOut };
    static QString answerCutText(AnswerCut cut);
    // Ends the running request; an answer it was writing that shows anything
    // keeps it, followed by incompleteAnswerMark(answerCutText(cut)), and the
    // conversation is saved. Nothing happens without a running request.
    void cutRunningAnswer(AnswerCut cut);
    // Marks every tool row of `messages` still running as cancelled; whether
    // any was. A request that stops (or a chat opened from the store, where
    // nothing can be running) leaves no row turning for ever.
    static bool cancelRunningToolRows(QList<ChatMessage> &messages);
    // Before the running request is stopped (Stop, a new send): its rows
    // end as cancelled on screen and in what is saved next.
    void endRunningToolRows();
    using RequestState = ChatAgentLoop::RequestState;

    // A slash command typed in the input.
    void handleCommand(ChatCommand command, std::optional<QString> argument);

    // ---- stop ----
    // Stops the running request and clears the busy flags; its running tool
    // rows end as cancelled.
    void stopStreaming();

    // ---- chat sessions and history (ChatSessions) ----
    // The conversation is saved as it grows: when a message is sent, when an
    // answer ends (finished, failed or stopped), before another chat is
    // opened from the history, before sign-out resets it, on New Chat, on
    // quit and when the view model goes away, so a crash loses at most the
    // answer being streamed. A failed save marks the conversation unsaved
    // (sessions()->saveFailure()) and shows the error alert "Failed to save chat:
    // <reason>" (once, until a save succeeds or the reason changes); the next
    // change of the messages, the next occasion and quitting try again.
    //
    // Saves the conversation (when it has messages), then resets it. A failed
    // save keeps the conversation and shows the error.
    QCoro::Task<void> startNewChat();
    QString generateChatTitle() const;
    void saveConversation() { m_sessions->save(); }
    // Saves the shown conversation, then shows the session's.
    void loadChatSession(const ChatSession &session);
    // Reads the stored chat (a history entry) with its messages, then shows
    // it as loadChatSession() does. A chat no longer stored leaves the
    // history; a store that cannot be read shows the error alert.
    QCoro::Task<void> openStoredChat(QUuid id);

    // ---- project change ----
    // The editor announced another project: opens its index and, when it
    // holds no files, indexes it (preference "autoIndexOnProjectChange") or
    // posts the prompt. A newer switch stops an older one that is still
    // running.
    QCoro::Task<void> handleProjectChange(std::optional<QString> oldPath, QString newPath, std::stop_token stop);
    // What the chat window reports of the project it shows: it appeared, or
    // the editor's context changed from the project the chat showed (none
    // while the welcome view was up) to another.
    enum class ChatWindowProjectEvent { appeared, contextChanged };
    // The chat window's side: the project's index becomes the current one
    // when the window appears on a project and when the chat moves from one
    // project to another; a project that brings the chat up is left to the
    // announcement above. A failure is logged and the chat goes on without
    // that index.
    void handleProjectChange(ChatWindowProjectEvent event, const std::optional<QString> &shownPath,
                             const std::optional<QString> &newPath);
    void postNewProjectPrompt(const QString &newPath);
    // Why the user cannot change the project now: an answer runs (a tool
    // with it) or changes are being written. None when they can.
    // projectChangeRefusalChanged() tells when this may have changed.
    std::optional<QString> projectChangeRefusal() const;
    // The prompt to index a new project: a notice of the app, shown in the
    // chat but never sent to a model nor stored with the chat.
    static bool isNewProjectPrompt(const ChatMessage &message);

    const ChatServices &services() const { return m_services; }

Q_SIGNALS:
    void chatMessagesChanged();
    void newMessageChanged();
    void isSendingMessageChanged();
    // New content was shown that the list follows to its end (a sent message,
    // an answer, a command's result); at most once per throttle interval while
    // an answer streams.
    void scrollToBottomRequested();
    void chatModeChanged();
    void isPlanFeedbackModeChanged();
    void isProjectSwitchingChanged();
    void capturedCodeSelectionChanged();
    void failedAnswerChanged();
    void availableCommandsChanged();
    void thinkingModeChanged();
    void errorMessageChanged();
    void showErrorAlertChanged();
    void currentContextSizeChanged();
    void tokenLimitChanged();
    void cumulativeInputTokensChanged();
    void cumulativeOutputTokensChanged();
    void cachedTokensChanged();
    void reasoningTokensChanged();
    void lastCreditUsageChanged();
    void isContextLimitReachedChanged();
    void fileStatesChanged();
    void projectChangeRefusalChanged();
    // A restore made and checked out branch from the checkpoint named name,
    // carrying carriedFiles changed files (ChatCheckpoints::restored).
    void checkpointRestored(const QString &name, const QString &branch, int carriedFiles);

private:
    void setupProjectChangeObserver();
    void setupErrorCorrectionObserver();
    void setupAuthenticationObserver();
    void clearStateOnSignOut();
    QCoro::Task<void> runCommand(ChatCommand command, std::optional<QString> argument,
                                 std::optional<SelectedCodeInfo> selection, std::stop_token stop);
    // The open project's folder, when there is one.
    std::optional<QString> currentProjectPath() const;
    // The change sets' state or the user's answer changed: the conversation
    // is saved with them (at once, or when the running answer ends).
    void noteChangeSetStateChanged();
    // Shows the error alert with the message.
    void raiseErrorAlert(const QString &message);
    // The context size, token counts and credit use back to a fresh chat's.
    void resetUsageFigures();
    void resetConversation();
    // The conversation's title, messages and figures as they would be stored.
    // An answer still streaming is stored marked as cut short by a quit: a
    // save made while it streams is what is left of it if Tandro ends hard,
    // and the save at its end replaces it.
    ChatSession conversationContent() const;
    // Whether an answer is streaming into the conversation.
    bool answerStreams() const { return m_isSendingMessage && m_streamingMessageId && hasActiveRequest(); }
    // The conversation as it is stored: without the app's notices and
    // without an answer of which nothing has arrived.
    QList<ChatMessage> storableMessages() const;
    // The save of the view model's last moments: nothing of the view model
    // is touched once the write has started.
    void saveConversationOnExit();

    void scheduleThinkingModeSave();
    // Runs a start-up or reload task on the event loop; it ends quietly when
    // the view model goes away first.
    void runSoon(QCoro::Task<void> (ChatViewModel::*operation)(), const char *label);
    QCoro::Task<void> restoreSelectedModel() { return m_models->restoreSelected(); }

    QCoro::Task<void> runRequest(std::stop_token stop);
    void accountUsage();
    void cancelCurrentRequest() { m_agentLoop->cancel(); }
    // What the agent loop asks of the chat.
    AIService requestModel() const override;
    bool requestThinking() const override;
    void showAnswer(const QUuid &messageId, const QList<MessageContent> &parts) override;
    bool failAnswer(const QString &errorText, const QUuid &messageId) override;
    void roundFinished() override;
    QCoro::Task<QString> answerPlanTool(ToolCall call, std::shared_ptr<RequestState> state,
                                        std::stop_token stop) override;
    QCoro::Task<void> mergeQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId, std::stop_token stop) override;
    void requestEnded() override;
    // The transcript the code changes and the plans write into.
    const QList<ChatMessage> &messages() const override { return m_chatMessages; }
    void setMessages(QList<ChatMessage> messages) override { setChatMessages(std::move(messages)); }
    // What a waiting plan asks.
    void showAnswerParts(const QUuid &messageId, const QList<MessageContent> &parts) override
    {
        updateMessageSegments(messageId, parts);
    }
    void setRequestRunning(bool running) override { setIsSendingMessage(running); }
    Clock &clock() const;

    ChatServices m_services;
    std::unique_ptr<ChatCheckpoints> m_checkpoints;
    std::unique_ptr<ChatGit> m_git;
    std::unique_ptr<ChatAttachments> m_attachments;
    std::unique_ptr<ChatSessions> m_sessions;
    std::unique_ptr<ChatAgentLoop> m_agentLoop;
    std::unique_ptr<ChatModels> m_models;
    std::unique_ptr<ChatChanges> m_changes;
    std::unique_ptr<ChatPlans> m_plans;

    QList<ChatMessage> m_chatMessages;
    QString m_newMessage;
    bool m_isSendingMessage = false;
    ChatMode m_chatMode = ChatMode::agent;
    bool m_isPlanFeedbackMode = false;
    bool m_isProjectSwitching = false;
    std::optional<SelectedCodeInfo> m_capturedCodeSelection;
    std::optional<QString> m_failedAnswer;
    void clearFailedAnswer();
    QList<ChatCommand> m_availableCommands;
    bool m_thinkingMode = false;
    QString m_errorMessage;
    bool m_showErrorAlert = false;
    qint64 m_currentContextSize = 0;
    qint64 m_tokenLimit = 150000;
    qint64 m_cumulativeInputTokens = 0;
    qint64 m_cumulativeOutputTokens = 0;
    qint64 m_cachedTokens = 0;
    qint64 m_reasoningTokens = 0;
    std::optional<CreditUsage> m_lastCreditUsage;
    bool m_isContextLimitReached = false;
    QMap<QString, bool> m_fileStates;

    // Monotonic milliseconds of the last scroll increment; none before the first.
    std::optional<qint64> m_lastScrollTime;
    std::vector<Subscription> m_cancellables;
    Debouncer m_thinkingModePersistence;
    // The save of an answer while it streams, at most once per interval of new
    // text, and for a long answer only once it has grown enough since the last.
    Debouncer m_streamingSave;
    // The streaming answer's size (characters of text) at its last save.
    qsizetype m_streamingSavedSize = 0;
    Debouncer m_idleMemoryRelease;
    bool m_isInitializing = true;
    bool m_authRelayPending = false;
    // The handling of the latest project switch.
    TaskHandle m_projectSwitchTask;
    // The assistant message the running request writes.
    std::optional<QUuid> m_streamingMessageId;
    // Its text so far, in characters.
    qsizetype streamingAnswerSize() const;
    // Once an answer has ended, hands the memory it freed back to the system
    // a moment later, unless another answer has started by then.
    void scheduleIdleMemoryRelease();
};

} // namespace tandro
