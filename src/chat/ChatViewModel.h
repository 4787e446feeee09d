#pragma once

#include "access/XcodeObserverProtocol.h"
#include "agent/MCPToolConversion.h"
#include "apply/GitService.h"
#include "apply/QueuedCodeBlock.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/Observable.h"
#include "base/Publisher.h"
#include "chat/ChatServices.h"
#include "chat/ChatTypes.h"
#include "model/AIService.h"
#include "model/AppError.h"
#include "model/AutomaticErrorCorrectionRequest.h"
#include "model/ChangeSet.h"
#include "model/ChatCommand.h"
#include "model/ChatMessage.h"
#include "model/ChatSession.h"
#include "model/GitFileChange.h"
#include "model/ImageAttachment.h"
#include "model/MentionedDocInfo.h"
#include "model/MentionedFileInfo.h"
#include "model/MentionOption.h"
#include "model/MessageContent.h"
#include "model/Plan.h"
#include "model/SelectedCodeInfo.h"
#include "wire/CreditUsage.h"
#include "wire/MessagePayload.h"
#include "wire/ToolCall.h"
#include "wire/ToolDefinition.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMimeData>
#include <QUrl>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tandro {

class ToolExecutor;

// The state holder and driver of one chat window: the conversation, the input
// and its context, the model choice, the alerts, the token figures, the git
// state and the change-set bookkeeping, as observable properties; and the
// operations that run a conversation. Main thread only.
//
// Built in one go by the constructor: services stored, observers of project
// changes, error-correction requests, custom models, Copilot models and
// sign-in set up, the slash commands and the saved model loaded right after
// construction (on the event loop), and the thinking switch read from the
// settings. Assigning thinkingMode or selectedAIService saves the value after
// 0.3 s or 0.5 s of quiet.
//
// One request at a time runs in currentStreamTask. Replacing it (a new send,
// the sign-out reset) or destroying the view model stops it: the stream is
// aborted, a running tool is ended, and nothing the old request would still
// write reaches the view model.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatMessage> chatMessages READ chatMessages WRITE setChatMessages NOTIFY chatMessagesChanged)
    Q_PROPERTY(QString newMessage READ newMessage WRITE setNewMessage NOTIFY newMessageChanged)
    Q_PROPERTY(bool isSendingMessage READ isSendingMessage WRITE setIsSendingMessage NOTIFY isSendingMessageChanged)
    Q_PROPERTY(bool isAnimating READ isAnimating WRITE setIsAnimating NOTIFY isAnimatingChanged)
    Q_PROPERTY(int scrollToBottomTrigger READ scrollToBottomTrigger WRITE setScrollToBottomTrigger NOTIFY scrollToBottomTriggerChanged)
    Q_PROPERTY(ChatMode chatMode READ chatMode WRITE setChatMode NOTIFY chatModeChanged)
    Q_PROPERTY(std::optional<Plan> activePlan READ activePlan WRITE setActivePlan NOTIFY activePlanChanged)
    Q_PROPERTY(bool isPlanFeedbackMode READ isPlanFeedbackMode WRITE setIsPlanFeedbackMode NOTIFY isPlanFeedbackModeChanged)
    Q_PROPERTY(QSet<QString> executedToolCallIds READ executedToolCallIds WRITE setExecutedToolCallIds NOTIFY executedToolCallIdsChanged)
    Q_PROPERTY(bool isProjectSwitching READ isProjectSwitching WRITE setIsProjectSwitching NOTIFY isProjectSwitchingChanged)
    Q_PROPERTY(std::optional<SelectedCodeInfo> capturedCodeSelection READ capturedCodeSelection WRITE setCapturedCodeSelection NOTIFY capturedCodeSelectionChanged)
    Q_PROPERTY(QList<ImageAttachment> attachedImages READ attachedImages WRITE setAttachedImages NOTIFY attachedImagesChanged)
    Q_PROPERTY(std::optional<QString> failedAnswer READ failedAnswer WRITE setFailedAnswer NOTIFY failedAnswerChanged)
    Q_PROPERTY(std::optional<QString> imageAttachmentError READ imageAttachmentError WRITE setImageAttachmentError NOTIFY imageAttachmentErrorChanged)
    Q_PROPERTY(QList<MentionedFileInfo> mentionedFiles READ mentionedFiles WRITE setMentionedFiles NOTIFY mentionedFilesChanged)
    Q_PROPERTY(QList<MentionedDocInfo> mentionedDocs READ mentionedDocs WRITE setMentionedDocs NOTIFY mentionedDocsChanged)
    Q_PROPERTY(QList<ChatCommand> availableCommands READ availableCommands WRITE setAvailableCommands NOTIFY availableCommandsChanged)
    Q_PROPERTY(bool showSearchMenu READ showSearchMenu WRITE setShowSearchMenu NOTIFY showSearchMenuChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(AIService selectedAIService READ selectedAIService WRITE setSelectedAIService NOTIFY selectedAIServiceChanged)
    Q_PROPERTY(QList<AIService> availableModels READ availableModels WRITE setAvailableModels NOTIFY availableModelsChanged)
    Q_PROPERTY(QString modelSearchText READ modelSearchText WRITE setModelSearchText NOTIFY modelSearchTextChanged)
    Q_PROPERTY(bool showAIServicePicker READ showAIServicePicker WRITE setShowAIServicePicker NOTIFY showAIServicePickerChanged)
    Q_PROPERTY(bool thinkingMode READ thinkingMode WRITE setThinkingMode NOTIFY thinkingModeChanged)
    Q_PROPERTY(bool autoApply READ autoApply WRITE setAutoApply NOTIFY autoApplyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showErrorAlert READ showErrorAlert WRITE setShowErrorAlert NOTIFY showErrorAlertChanged)
    Q_PROPERTY(std::optional<AppError> inlineError READ inlineError WRITE setInlineError NOTIFY inlineErrorChanged)
    Q_PROPERTY(bool showPermissionAlert READ showPermissionAlert WRITE setShowPermissionAlert NOTIFY showPermissionAlertChanged)
    Q_PROPERTY(bool isApplyingChanges READ isApplyingChanges WRITE setIsApplyingChanges NOTIFY isApplyingChangesChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showChatHistory READ showChatHistory WRITE setShowChatHistory NOTIFY showChatHistoryChanged)
    Q_PROPERTY(bool showTargetPicker READ showTargetPicker WRITE setShowTargetPicker NOTIFY showTargetPickerChanged)
    Q_PROPERTY(bool showGitStats READ showGitStats WRITE setShowGitStats NOTIFY showGitStatsChanged)
    Q_PROPERTY(bool showCommitDialog READ showCommitDialog WRITE setShowCommitDialog NOTIFY showCommitDialogChanged)
    Q_PROPERTY(bool showBookmarksDialog READ showBookmarksDialog WRITE setShowBookmarksDialog NOTIFY showBookmarksDialogChanged)
    Q_PROPERTY(bool showCreateCheckpoint READ showCreateCheckpoint WRITE setShowCreateCheckpoint NOTIFY showCreateCheckpointChanged)
    Q_PROPERTY(bool isCustomInstructionsExpanded READ isCustomInstructionsExpanded WRITE setIsCustomInstructionsExpanded NOTIFY isCustomInstructionsExpandedChanged)
    Q_PROPERTY(QString customInstructions READ customInstructions WRITE setCustomInstructions NOTIFY customInstructionsChanged)
    Q_PROPERTY(qint64 currentContextSize READ currentContextSize WRITE setCurrentContextSize NOTIFY currentContextSizeChanged)
    Q_PROPERTY(qint64 tokenLimit READ tokenLimit WRITE setTokenLimit NOTIFY tokenLimitChanged)
    Q_PROPERTY(qint64 cumulativeInputTokens READ cumulativeInputTokens WRITE setCumulativeInputTokens NOTIFY cumulativeInputTokensChanged)
    Q_PROPERTY(qint64 cumulativeOutputTokens READ cumulativeOutputTokens WRITE setCumulativeOutputTokens NOTIFY cumulativeOutputTokensChanged)
    Q_PROPERTY(qint64 cachedTokens READ cachedTokens WRITE setCachedTokens NOTIFY cachedTokensChanged)
    Q_PROPERTY(qint64 reasoningTokens READ reasoningTokens WRITE setReasoningTokens NOTIFY reasoningTokensChanged)
    Q_PROPERTY(std::optional<CreditUsage> lastCreditUsage READ lastCreditUsage WRITE setLastCreditUsage NOTIFY lastCreditUsageChanged)
    Q_PROPERTY(bool isContextLimitReached READ isContextLimitReached WRITE setIsContextLimitReached NOTIFY isContextLimitReachedChanged)
    Q_PROPERTY(bool conversationUnsaved READ conversationUnsaved NOTIFY conversationUnsavedChanged)
    Q_PROPERTY(int modifiedFilesCount READ modifiedFilesCount WRITE setModifiedFilesCount NOTIFY modifiedFilesCountChanged)
    Q_PROPERTY(int linesAdded READ linesAdded WRITE setLinesAdded NOTIFY linesAddedChanged)
    Q_PROPERTY(int linesRemoved READ linesRemoved WRITE setLinesRemoved NOTIFY linesRemovedChanged)
    Q_PROPERTY(QMap<QString, bool> fileStates READ fileStates WRITE setFileStates NOTIFY fileStatesChanged)
    Q_PROPERTY(QList<GitFileChange> changedFiles READ changedFiles WRITE setChangedFiles NOTIFY changedFilesChanged)
    Q_PROPERTY(bool isLoadingGitChanges READ isLoadingGitChanges WRITE setIsLoadingGitChanges NOTIFY isLoadingGitChangesChanged)
    Q_PROPERTY(QString commitMessage READ commitMessage WRITE setCommitMessage NOTIFY commitMessageChanged)
    Q_PROPERTY(QString gitChangesError READ gitChangesError WRITE setGitChangesError NOTIFY gitChangesErrorChanged)
    Q_PROPERTY(QList<ChatCheckpoint> checkpoints READ checkpoints WRITE setCheckpoints NOTIFY checkpointsChanged)
    Q_PROPERTY(QString checkpointName READ checkpointName WRITE setCheckpointName NOTIFY checkpointNameChanged)
    Q_PROPERTY(QString checkpointDescription READ checkpointDescription WRITE setCheckpointDescription NOTIFY checkpointDescriptionChanged)
    Q_PROPERTY(std::optional<ChangeSet> appliedChangeSet READ appliedChangeSet WRITE setAppliedChangeSet NOTIFY appliedChangeSetChanged)
    Q_PROPERTY(std::optional<DetailChangeInfo> detailChangeInfo READ detailChangeInfo WRITE setDetailChangeInfo NOTIFY detailChangeInfoChanged)
    Q_PROPERTY(QMap<QUuid, bool> changeSetErrorMap READ changeSetErrorMap WRITE setChangeSetErrorMap NOTIFY changeSetErrorMapChanged)
    Q_PROPERTY(QSet<QUuid> appliedChangeSetIds READ appliedChangeSetIds WRITE setAppliedChangeSetIds NOTIFY appliedChangeSetIdsChanged)
    Q_PROPERTY(QSet<QUuid> undoneChangeSetIds READ undoneChangeSetIds WRITE setUndoneChangeSetIds NOTIFY undoneChangeSetIdsChanged)
    Q_PROPERTY(QSet<QString> appliedFilePaths READ appliedFilePaths WRITE setAppliedFilePaths NOTIFY appliedFilePathsChanged)
    Q_PROPERTY(QList<ChatSession> chatHistory READ chatHistory WRITE setChatHistory NOTIFY chatHistoryChanged)

public:
    using Checkpoint = ChatCheckpoint;

    // Longest run of the agent loop, in rounds.
    static constexpr int maxToolRounds = 10;
    // Output limit asked for with every round.
    static constexpr qint64 maxOutputTokens = 16384;

    explicit ChatViewModel(ChatServices services, QObject *parent = nullptr);
    ~ChatViewModel() override;

    const QList<ChatMessage> &chatMessages() const { return m_chatMessages; }
    void setChatMessages(QList<ChatMessage> value) { assignProperty(this, m_chatMessages, std::move(value), &ChatViewModel::chatMessagesChanged); }
    const QString &newMessage() const { return m_newMessage; }
    void setNewMessage(QString value) { assignProperty(this, m_newMessage, std::move(value), &ChatViewModel::newMessageChanged); }
    bool isSendingMessage() const { return m_isSendingMessage; }
    void setIsSendingMessage(bool value) { assignProperty(this, m_isSendingMessage, value, &ChatViewModel::isSendingMessageChanged); }
    bool isAnimating() const { return m_isAnimating; }
    void setIsAnimating(bool value) { assignProperty(this, m_isAnimating, value, &ChatViewModel::isAnimatingChanged); }
    int scrollToBottomTrigger() const { return m_scrollToBottomTrigger; }
    void setScrollToBottomTrigger(int value) { assignProperty(this, m_scrollToBottomTrigger, value, &ChatViewModel::scrollToBottomTriggerChanged); }
    ChatMode chatMode() const { return m_chatMode; }
    void setChatMode(ChatMode value) { assignProperty(this, m_chatMode, value, &ChatViewModel::chatModeChanged); }
    const std::optional<Plan> &activePlan() const { return m_activePlan; }
    void setActivePlan(std::optional<Plan> value) { assignProperty(this, m_activePlan, std::move(value), &ChatViewModel::activePlanChanged); }
    bool isPlanFeedbackMode() const { return m_isPlanFeedbackMode; }
    void setIsPlanFeedbackMode(bool value) { assignProperty(this, m_isPlanFeedbackMode, value, &ChatViewModel::isPlanFeedbackModeChanged); }
    const QSet<QString> &executedToolCallIds() const { return m_executedToolCallIds; }
    void setExecutedToolCallIds(QSet<QString> value) { assignProperty(this, m_executedToolCallIds, std::move(value), &ChatViewModel::executedToolCallIdsChanged); }
    bool isProjectSwitching() const { return m_isProjectSwitching; }
    void setIsProjectSwitching(bool value) { assignProperty(this, m_isProjectSwitching, value, &ChatViewModel::isProjectSwitchingChanged); }
    const std::optional<SelectedCodeInfo> &capturedCodeSelection() const { return m_capturedCodeSelection; }
    void setCapturedCodeSelection(std::optional<SelectedCodeInfo> value) { assignProperty(this, m_capturedCodeSelection, std::move(value), &ChatViewModel::capturedCodeSelectionChanged); }
    const QList<ImageAttachment> &attachedImages() const { return m_attachedImages; }
    void setAttachedImages(QList<ImageAttachment> value) { assignProperty(this, m_attachedImages, std::move(value), &ChatViewModel::attachedImagesChanged); }
    // The reason of an answer that failed before it showed anything; the
    // chat shows it in the answer's place with a way to retry.
    const std::optional<QString> &failedAnswer() const { return m_failedAnswer; }
    void setFailedAnswer(std::optional<QString> value) { assignProperty(this, m_failedAnswer, std::move(value), &ChatViewModel::failedAnswerChanged); }
    const std::optional<QString> &imageAttachmentError() const { return m_imageAttachmentError; }
    void setImageAttachmentError(std::optional<QString> value) { assignProperty(this, m_imageAttachmentError, std::move(value), &ChatViewModel::imageAttachmentErrorChanged); }
    const QList<MentionedFileInfo> &mentionedFiles() const { return m_mentionedFiles; }
    void setMentionedFiles(QList<MentionedFileInfo> value) { assignProperty(this, m_mentionedFiles, std::move(value), &ChatViewModel::mentionedFilesChanged); }
    const QList<MentionedDocInfo> &mentionedDocs() const { return m_mentionedDocs; }
    void setMentionedDocs(QList<MentionedDocInfo> value) { assignProperty(this, m_mentionedDocs, std::move(value), &ChatViewModel::mentionedDocsChanged); }
    const QList<ChatCommand> &availableCommands() const { return m_availableCommands; }
    void setAvailableCommands(QList<ChatCommand> value) { assignProperty(this, m_availableCommands, std::move(value), &ChatViewModel::availableCommandsChanged); }
    bool showSearchMenu() const { return m_showSearchMenu; }
    void setShowSearchMenu(bool value) { assignProperty(this, m_showSearchMenu, value, &ChatViewModel::showSearchMenuChanged); }
    const QString &searchText() const { return m_searchText; }
    void setSearchText(QString value) { assignProperty(this, m_searchText, std::move(value), &ChatViewModel::searchTextChanged); }
    const AIService &selectedAIService() const { return m_selectedAIService; }
    // Stores the model; observers hear of it only when the id changed. Every
    // assignment restarts the deferred save.
    void setSelectedAIService(AIService value);
    const QList<AIService> &availableModels() const { return m_availableModels; }
    // Stores the list; observers hear of it only when the ids or their order changed.
    void setAvailableModels(QList<AIService> value);
    const QString &modelSearchText() const { return m_modelSearchText; }
    void setModelSearchText(QString value) { assignProperty(this, m_modelSearchText, std::move(value), &ChatViewModel::modelSearchTextChanged); }
    bool showAIServicePicker() const { return m_showAIServicePicker; }
    void setShowAIServicePicker(bool value) { assignProperty(this, m_showAIServicePicker, value, &ChatViewModel::showAIServicePickerChanged); }
    bool thinkingMode() const { return m_thinkingMode; }
    // Every assignment restarts the deferred save.
    void setThinkingMode(bool value);
    bool autoApply() const { return m_autoApply; }
    void setAutoApply(bool value) { assignProperty(this, m_autoApply, value, &ChatViewModel::autoApplyChanged); }
    const QString &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(QString value) { assignProperty(this, m_errorMessage, std::move(value), &ChatViewModel::errorMessageChanged); }
    bool showErrorAlert() const { return m_showErrorAlert; }
    void setShowErrorAlert(bool value) { assignProperty(this, m_showErrorAlert, value, &ChatViewModel::showErrorAlertChanged); }
    const std::optional<AppError> &inlineError() const { return m_inlineError; }
    void setInlineError(std::optional<AppError> value) { assignProperty(this, m_inlineError, std::move(value), &ChatViewModel::inlineErrorChanged); }
    bool showPermissionAlert() const { return m_showPermissionAlert; }
    void setShowPermissionAlert(bool value) { assignProperty(this, m_showPermissionAlert, value, &ChatViewModel::showPermissionAlertChanged); }
    bool isApplyingChanges() const { return m_isApplyingChanges; }
    void setIsApplyingChanges(bool value) { assignProperty(this, m_isApplyingChanges, value, &ChatViewModel::isApplyingChangesChanged); }
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool value) { assignProperty(this, m_showSettings, value, &ChatViewModel::showSettingsChanged); }
    bool showChatHistory() const { return m_showChatHistory; }
    void setShowChatHistory(bool value) { assignProperty(this, m_showChatHistory, value, &ChatViewModel::showChatHistoryChanged); }
    bool showTargetPicker() const { return m_showTargetPicker; }
    void setShowTargetPicker(bool value) { assignProperty(this, m_showTargetPicker, value, &ChatViewModel::showTargetPickerChanged); }
    bool showGitStats() const { return m_showGitStats; }
    void setShowGitStats(bool value) { assignProperty(this, m_showGitStats, value, &ChatViewModel::showGitStatsChanged); }
    bool showCommitDialog() const { return m_showCommitDialog; }
    void setShowCommitDialog(bool value) { assignProperty(this, m_showCommitDialog, value, &ChatViewModel::showCommitDialogChanged); }
    bool showBookmarksDialog() const { return m_showBookmarksDialog; }
    void setShowBookmarksDialog(bool value) { assignProperty(this, m_showBookmarksDialog, value, &ChatViewModel::showBookmarksDialogChanged); }
    bool showCreateCheckpoint() const { return m_showCreateCheckpoint; }
    void setShowCreateCheckpoint(bool value) { assignProperty(this, m_showCreateCheckpoint, value, &ChatViewModel::showCreateCheckpointChanged); }
    bool isCustomInstructionsExpanded() const { return m_isCustomInstructionsExpanded; }
    void setIsCustomInstructionsExpanded(bool value) { assignProperty(this, m_isCustomInstructionsExpanded, value, &ChatViewModel::isCustomInstructionsExpandedChanged); }
    const QString &customInstructions() const { return m_customInstructions; }
    void setCustomInstructions(QString value) { assignProperty(this, m_customInstructions, std::move(value), &ChatViewModel::customInstructionsChanged); }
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
    // The last save of the shown conversation failed: it lives only in
    // memory until a save succeeds. saveFailure() gives the store's reason.
    bool conversationUnsaved() const { return m_saveFailure.has_value(); }
    const std::optional<QString> &saveFailure() const { return m_saveFailure; }
    void setIsContextLimitReached(bool value) { assignProperty(this, m_isContextLimitReached, value, &ChatViewModel::isContextLimitReachedChanged); }
    int modifiedFilesCount() const { return m_modifiedFilesCount; }
    void setModifiedFilesCount(int value) { assignProperty(this, m_modifiedFilesCount, value, &ChatViewModel::modifiedFilesCountChanged); }
    int linesAdded() const { return m_linesAdded; }
    void setLinesAdded(int value) { assignProperty(this, m_linesAdded, value, &ChatViewModel::linesAddedChanged); }
    int linesRemoved() const { return m_linesRemoved; }
    void setLinesRemoved(int value) { assignProperty(this, m_linesRemoved, value, &ChatViewModel::linesRemovedChanged); }
    const QMap<QString, bool> &fileStates() const { return m_fileStates; }
    void setFileStates(QMap<QString, bool> value) { assignProperty(this, m_fileStates, std::move(value), &ChatViewModel::fileStatesChanged); }
    const QList<GitFileChange> &changedFiles() const { return m_changedFiles; }
    void setChangedFiles(QList<GitFileChange> value) { assignProperty(this, m_changedFiles, std::move(value), &ChatViewModel::changedFilesChanged); }
    bool isLoadingGitChanges() const { return m_isLoadingGitChanges; }
    void setIsLoadingGitChanges(bool value) { assignProperty(this, m_isLoadingGitChanges, value, &ChatViewModel::isLoadingGitChangesChanged); }
    const QString &commitMessage() const { return m_commitMessage; }
    void setCommitMessage(QString value) { assignProperty(this, m_commitMessage, std::move(value), &ChatViewModel::commitMessageChanged); }
    // Why the last load of changedFiles failed (not a working tree, git's
    // error); empty after a load that read the tree.
    const QString &gitChangesError() const { return m_gitChangesError; }
    void setGitChangesError(QString value) { assignProperty(this, m_gitChangesError, std::move(value), &ChatViewModel::gitChangesErrorChanged); }
    const QList<ChatCheckpoint> &checkpoints() const { return m_checkpoints; }
    void setCheckpoints(QList<ChatCheckpoint> value) { assignProperty(this, m_checkpoints, std::move(value), &ChatViewModel::checkpointsChanged); }
    const QString &checkpointName() const { return m_checkpointName; }
    void setCheckpointName(QString value) { assignProperty(this, m_checkpointName, std::move(value), &ChatViewModel::checkpointNameChanged); }
    const QString &checkpointDescription() const { return m_checkpointDescription; }
    void setCheckpointDescription(QString value) { assignProperty(this, m_checkpointDescription, std::move(value), &ChatViewModel::checkpointDescriptionChanged); }
    const std::optional<ChangeSet> &appliedChangeSet() const { return m_appliedChangeSet; }
    void setAppliedChangeSet(std::optional<ChangeSet> value) { assignProperty(this, m_appliedChangeSet, std::move(value), &ChatViewModel::appliedChangeSetChanged); }
    const std::optional<DetailChangeInfo> &detailChangeInfo() const { return m_detailChangeInfo; }
    void setDetailChangeInfo(std::optional<DetailChangeInfo> value) { assignProperty(this, m_detailChangeInfo, std::move(value), &ChatViewModel::detailChangeInfoChanged); }
    const QMap<QUuid, bool> &changeSetErrorMap() const { return m_changeSetErrorMap; }
    void setChangeSetErrorMap(QMap<QUuid, bool> value) { assignProperty(this, m_changeSetErrorMap, std::move(value), &ChatViewModel::changeSetErrorMapChanged); }
    const QSet<QUuid> &appliedChangeSetIds() const { return m_appliedChangeSetIds; }
    void setAppliedChangeSetIds(QSet<QUuid> value) { assignProperty(this, m_appliedChangeSetIds, std::move(value), &ChatViewModel::appliedChangeSetIdsChanged); }
    const QSet<QUuid> &undoneChangeSetIds() const { return m_undoneChangeSetIds; }
    void setUndoneChangeSetIds(QSet<QUuid> value) { assignProperty(this, m_undoneChangeSetIds, std::move(value), &ChatViewModel::undoneChangeSetIdsChanged); }
    const QSet<QString> &appliedFilePaths() const { return m_appliedFilePaths; }
    void setAppliedFilePaths(QSet<QString> value) { assignProperty(this, m_appliedFilePaths, std::move(value), &ChatViewModel::appliedFilePathsChanged); }
    const QList<ChatSession> &chatHistory() const { return m_chatHistory; }
    void setChatHistory(QList<ChatSession> value) { assignProperty(this, m_chatHistory, std::move(value), &ChatViewModel::chatHistoryChanged); }

    // ---- models ----
    // availableModels narrowed by modelSearchText (name, id, provider or
    // description contains it, case ignored); all of them for an empty text.
    QList<AIService> filteredModels() const;
    // Fetches the list and keeps the selection by id (refreshing its fields),
    // or selects the first model when the selected one is gone. A failure
    // shows the error alert and changes nothing.
    QCoro::Task<void> loadAvailableModels();
    // At start: loads the list when empty, then selects the saved model, or
    // the first one when none is saved or it is gone.
    QCoro::Task<void> restoreSelectedModel();
    // tests, then docs, each when its generator is switched on.
    QCoro::Task<void> updateAvailableCommands();

    // ---- sending ----
    void sendMessage();
    void pruneMentionsNotInText();
    void clearMentions();
    void clearAttachedImages();
    void captureCode(SelectedCodeInfo selection);
    void handleErrorCorrectionRequest(const AutomaticErrorCorrectionRequest &request);
    void startAnimation();
    void scrollToBottomThrottled();
    // Adds a documentation page to the mentions unless its framework is there.
    void addDocMention(const QString &framework, const QString &url);
    // The one line worth showing of a failed build's or tool's output.
    static std::optional<QString> extractBuildError(const std::optional<QString> &output);
    void openAccessibilitySettings();

    // Replaces the running request by a new one over the transcript.
    void sendToAI();
    // Sends the request of the failed answer again; nothing while a request
    // runs or when no answer failed.
    void retryFailedAnswer();
    // Whether a request task is running.
    bool hasActiveRequest() const { return m_currentStreamTask.isActive(); }

    // ---- the agent loop ----
    // The system message, then the transcript.
    QCoro::Task<QList<MessagePayload>> buildAPIMessages();
    // Runs one request from its request messages to the finished assistant
    // message. Never throws except CancelledError when the request is stopped.
    QCoro::Task<void> getAIResponse(QList<MessagePayload> messages, bool isCommand, std::stop_token stop);

    // The tools offered in a round: the switched-on built-in tools, the two
    // plan tools unless either is listed, then the tool-server tools that are
    // not switched off. Absent when empty.
    std::optional<QList<ToolDefinition>> buildTools() const;
    // The tool-server part of buildTools, with the way back from offered names.
    MCPToolNames buildMCPToolNames() const;

    void updateStreamingMessage(const QUuid &messageId, const QList<MessageContent> &parts);
    void updateMessageSegments(const QUuid &messageId, const QList<MessageContent> &parts);
    // Shows the error and ends the answer; an answer that had shown text
    // keeps it, followed by incompleteAnswerMark(errorText). An answer that
    // showed nothing leaves the transcript and becomes failedAnswer; then it
    // returns true.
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

    // The per-request state of the agent loop, shared with the stream
    // handler's callbacks.
    struct RequestState {
        QList<MessagePayload> messages;
        bool shouldContinue = true;
        QList<QueuedCodeBlock> allQueuedBlocks;
        QString fullResponse;
        QSet<QString> executedToolSignatures;
        QList<ToolCall> executedToolCalls;
        QStringList toolResults;
        // The reasons of the calls that failed, by call id, until their rows
        // are drawn.
        QHash<QString, QString> toolFailures;
        // The request's assistant message.
        QUuid messageId;
    };

    // Answers one tool call of a round. "create_plan" shows the plan and waits
    // for the user's answer, "update_plan_step" moves a step of the active
    // plan, any other tool runs through the request's executor, guarded by
    // loop detection. Failures become result texts; only a stop escapes.
    QCoro::Task<QString> handleToolCalls(ToolCall call, std::shared_ptr<RequestState> state,
                                         std::shared_ptr<ToolExecutor> executor, std::stop_token stop);
    // The failure text a tool call gives back to the model.
    static QString toolFailureText(const QString &toolName, const QString &errorText);
    static const QString &loopDetectedText();

    // The waiting answer to a proposed plan; resumed once, then cleared.
    using PlanApprovalContinuation = std::function<void(PlanApprovalResult)>;
    void setPlanApprovalContinuation(PlanApprovalContinuation continuation);
    bool hasPlanApprovalContinuation() const { return bool(m_planApprovalContinuation); }
    // Resumes the waiting answer (when there is one) and clears it.
    void resumePlanApproval(PlanApprovalResult result);

    // ---- the code blocks of a finished request ----
    struct ProcessedBlock {
        QUuid blockId;
        ChangeSet changeSet; // as the merge returned it
        qsizetype segmentIndex = 0;
    };
    struct FailedBlock {
        QUuid blockId;
        QString error;
        qsizetype segmentIndex = 0;
    };
    // What merging one file's blocks gave.
    struct FileProcessingResult {
        QString filePath;
        QList<ProcessedBlock> processedBlocks;
        QList<FailedBlock> failedBlocks; // the first failure ends the file: at most one
        // The text after the last merged block; absent when no block merged.
        std::optional<QString> finalContent;
        bool hadError = false;
    };
    // Merges the blocks queued by a request's answers, all files at once and
    // each file's blocks in order, then writes the results when autoApply is
    // on. Never throws. Once the request's stop is requested no merge result
    // is shown, no progress part changes and no file is written.
    virtual QCoro::Task<void> processQueuedCodeBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                                      std::stop_token stop);
    // The blocks per file, in queue order. A file is keyed by its absolute
    // path in the project, however the answer spelled it.
    QMap<QString, QList<QueuedCodeBlock>> groupBlocksByFile(const QList<QueuedCodeBlock> &blocks) const;
    // Merges one file's blocks, each into the output of the one before, from
    // the file's text as read once; the first failure ends the file. Each
    // block's progress part becomes its change summary, or shows the error.
    // A stop ends the file where it is and leaves its parts as they are.
    QCoro::Task<FileProcessingResult> processFileBlocks(QList<QueuedCodeBlock> blocks, QString filePath,
                                                        QUuid messageId, std::stop_token stop);
    // Writes the merged files in path order: a snapshot of each processed
    // block before the file's first write, then its changes in order; marks
    // the blocks' change sets applied or failed per file. A stop is checked
    // before each file and again before its first write.
    QCoro::Task<void> autoApplyProcessedFiles(QMap<QString, FileProcessingResult> results, QUuid messageId,
                                              std::stop_token stop);
    void updateBlockStatus(const QUuid &blockId, const CodeApplicationProgress::Status &status,
                           const QUuid &messageId, const std::optional<QString> &suggestedCode);
    void replaceBlockProgress(const QUuid &blockId, const ChangeSet &changeSet, const QUuid &messageId);
    // A slash command typed in the input.
    void handleCommand(ChatCommand command, std::optional<QString> argument);
    // The user's answers to the plan shown on the card. Each acts only on the
    // active plan (same id) and resumes the waiting create_plan call; a
    // rejected plan is taken off the card 2 s later unless its status changed.
    void approvePlan(const Plan &plan);
    void rejectPlan(const Plan &plan);
    void requestPlanChanges(const Plan &plan, const QString &feedback);
    // Sets the state of the active plan's step n (counted from 1, by position)
    // and derives the plan's status; an out-of-range n changes nothing.
    void updatePlanStepStatus(qint64 stepNumber, PlanStepStatus status);
    // Replaces the first plan part with the plan's id in the transcript.
    void updatePlanInMessages(const Plan &plan);
    // The result texts of the plan tools.
    static QString planAnswerText(const PlanApprovalResult &answer);
    static QString planStepUpdatedText(qint64 stepNumber, const QString &statusText);

    // ---- applying and undoing change sets ----
    // Takes a snapshot of the change set's files, then writes every change in
    // order; a failed change is named in the alert and the others still go in.
    QCoro::Task<void> applyChanges(ChangeSet changeSet);
    // Puts the change set's files back from its snapshot. Without a snapshot
    // (or when restoring fails) the alert says so and nothing else changes:
    // the user's other edits are never discarded.
    QCoro::Task<void> undoChanges(ChangeSet changeSet);
    // Stops the running request and clears the busy flags.
    void stopStreaming();

    // ---- attachments and mentions ----
    // The largest image one attachment may hold, in bytes.
    static constexpr qint64 maxImageAttachmentSize = 20LL * 1024 * 1024;
    // Attaches the images of a drop on the chat input: image data, or local
    // image files. Any earlier drop error is cleared first.
    void handleDroppedItems(const QMimeData &mimeData);
    void processImageData(const QByteArray &data, std::optional<QString> fileName);
    // Reads the file (its size is checked before reading) and attaches it.
    void loadImageFromURL(const QUrl &url);
    void addImageAttachment(ImageAttachment attachment);
    void removeImageAttachment(const QUuid &id);
    // Adds a file picked from the mention suggestions, with its content (or a
    // placeholder when it can't be read); a path already mentioned is skipped.
    QCoro::Task<void> addFileMention(FileMetadata file);
    // "20 MB", "512 KB", "1 byte": decimal units as file sizes are shown.
    static QString formattedFileSize(qint64 bytes);

    // ---- chat sessions and history ----
    // The conversation is saved as it grows: when a message is sent, when an
    // answer ends (finished, failed or stopped), before another chat is
    // opened from the history, before sign-out resets it, on New Chat, on
    // quit and when the view model goes away. Each save writes this one chat
    // under the id its first save gave it (a chat opened from the history
    // keeps its own), so a crash loses at most the answer being streamed.
    //
    // Saves the conversation (when it has messages), then resets it. A failed
    // save keeps the conversation and shows the error.
    QCoro::Task<void> startNewChat();
    QString generateChatTitle() const;
    // Stores the session and lists it in chatHistory (replacing the entry of
    // the same id). Throws the store's error. A session of the shown
    // conversation holding its current messages counts as its save.
    QCoro::Task<void> saveChatSession(ChatSession session);
    // The id the shown conversation is stored under: given by its first save
    // or the chat it was opened from; none for a conversation never saved.
    std::optional<QUuid> storedConversationId() const
    {
        return m_openedSession ? std::optional<QUuid>(m_openedSession->first) : std::nullopt;
    }
    // Starts saving the shown conversation when it has messages that changed
    // since it was last saved or opened. A failure is logged, marks the
    // conversation unsaved (conversationUnsaved) and shows the error alert
    // "Failed to save chat: <reason>" (once, until a save succeeds or the
    // reason changes); the next change of the messages, the next occasion
    // and quitting try again. The write itself starts at once (it reads the
    // signed-in user before returning).
    void saveConversation();
    QCoro::Task<void> loadChatHistory();
    // Saves the shown conversation, then shows the session's.
    void loadChatSession(const ChatSession &session);

    // ---- git changes and commits ----
    QCoro::Task<void> loadGitChanges();
    // Stages the ticked files that are not staged and commits exactly the
    // ticked files with commitMessage.
    QCoro::Task<void> commitChanges();
    // Stages every listed file (paths after "--") and loads the list again.
    QCoro::Task<void> stageChangedFiles();
    // Stashes the working tree, untracked files included, and loads the list
    // again. Gives the stash it made ("stash@{0}: WIP on main: …"), an empty
    // text when there was nothing to stash, and nothing when it failed (then
    // reported through the error alert).
    QCoro::Task<std::optional<QString>> stashAllChanges();
    // The first lines of one listed file's change against HEAD, read by git
    // and a pool thread. Throws GitError when there is no project, no git or
    // git fails.
    QCoro::Task<GitDiffPreview> loadGitDiffPreview(GitFileChange file, std::stop_token stop = {});

    // ---- named checkpoints ----
    QCoro::Task<void> createCheckpoint();
    QCoro::Task<void> loadCheckpoints();
    QCoro::Task<void> deleteCheckpoint(QUuid id);
    // Creates and checks out a branch at the checkpoint's commit; the current
    // branch keeps its commits.
    QCoro::Task<void> restoreCheckpoint(QUuid id);
    QCoro::Task<std::optional<QString>> getCurrentBranch();
    QCoro::Task<std::optional<QString>> getCurrentCommitHash();
    // "checkpoint/<name>-<seconds>": the name in lower case, every run of
    // characters other than ASCII letters, digits, "." and "_" one "-", no
    // "-" or "." at either end, "checkpoint" when nothing is left; always a
    // branch name git accepts.
    static QString checkpointBranchName(const QString &checkpointName, qint64 secondsSinceEpoch);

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
    // The prompt to index a new project: a notice of the app, shown in the
    // chat but never sent to a model nor stored with the chat.
    static bool isNewProjectPrompt(const ChatMessage &message);

    const ChatServices &services() const { return m_services; }

Q_SIGNALS:
    void chatMessagesChanged();
    void newMessageChanged();
    void isSendingMessageChanged();
    void isAnimatingChanged();
    void scrollToBottomTriggerChanged();
    void chatModeChanged();
    void activePlanChanged();
    void isPlanFeedbackModeChanged();
    void executedToolCallIdsChanged();
    void isProjectSwitchingChanged();
    void capturedCodeSelectionChanged();
    void attachedImagesChanged();
    void failedAnswerChanged();
    void imageAttachmentErrorChanged();
    void mentionedFilesChanged();
    void mentionedDocsChanged();
    void availableCommandsChanged();
    void showSearchMenuChanged();
    void searchTextChanged();
    void selectedAIServiceChanged();
    void availableModelsChanged();
    void modelSearchTextChanged();
    void showAIServicePickerChanged();
    void thinkingModeChanged();
    void autoApplyChanged();
    void errorMessageChanged();
    void showErrorAlertChanged();
    void inlineErrorChanged();
    void showPermissionAlertChanged();
    void isApplyingChangesChanged();
    void showSettingsChanged();
    void showChatHistoryChanged();
    void showTargetPickerChanged();
    void showGitStatsChanged();
    void showCommitDialogChanged();
    void showBookmarksDialogChanged();
    void showCreateCheckpointChanged();
    void isCustomInstructionsExpandedChanged();
    void customInstructionsChanged();
    void currentContextSizeChanged();
    void tokenLimitChanged();
    void cumulativeInputTokensChanged();
    void cumulativeOutputTokensChanged();
    void cachedTokensChanged();
    void reasoningTokensChanged();
    void lastCreditUsageChanged();
    void isContextLimitReachedChanged();
    void conversationUnsavedChanged();
    void modifiedFilesCountChanged();
    void linesAddedChanged();
    void linesRemovedChanged();
    void fileStatesChanged();
    void changedFilesChanged();
    void isLoadingGitChangesChanged();
    void commitMessageChanged();
    void gitChangesErrorChanged();
    void checkpointsChanged();
    void checkpointNameChanged();
    void checkpointDescriptionChanged();
    // A restore made and checked out branch from the checkpoint named name.
    void checkpointRestored(const QString &name, const QString &branch);
    void appliedChangeSetChanged();
    void detailChangeInfoChanged();
    void changeSetErrorMapChanged();
    void appliedChangeSetIdsChanged();
    void undoneChangeSetIdsChanged();
    void appliedFilePathsChanged();
    void chatHistoryChanged();

protected:
    // The merge of one block into the file's current text. Throws the merge's
    // error, and CancelledError once stop is requested.
    virtual QCoro::Task<ChangeSet> mergeCodeBlock(CodeApplicationCommand command, QString currentContent,
                                                  QString originalContent, std::stop_token stop);

private:
    // The file's text to merge into; nullopt when it cannot be read.
    std::optional<QString> readCodeBlockFile(const QString &filePath) const;
    void setupProjectChangeObserver();
    void setupErrorCorrectionObserver();
    void setupCustomModelsObserver();
    void setupCopilotModelsObserver();
    void setupAuthenticationObserver();
    void clearStateOnSignOut();
    QCoro::Task<void> runCommand(ChatCommand command, std::optional<QString> argument,
                                 std::optional<SelectedCodeInfo> selection, std::stop_token stop);
    // The open project's folder, when there is one.
    std::optional<QString> currentProjectPath() const;
    void markChangeSetUndone(const QUuid &id);
    // Shows the error alert with the message.
    void raiseErrorAlert(const QString &message);
    // git's output in the project folder, trimmed; none (logged with
    // failureText) when it fails or there is no project.
    QCoro::Task<std::optional<QString>> readGitValue(QStringList arguments, QString failureText);
    // The repository's top folder and the project folder that checkpoints
    // are kept under; none without a project or outside a repository.
    struct CheckpointProject {
        QString repositoryPath;
        QString projectPath;
    };
    QCoro::Task<std::optional<CheckpointProject>> currentCheckpointProject();
    void resetConversation();
    // The shown conversation as a session to store, under the conversation's
    // id (given here on its first save).
    ChatSession currentChatSession();
    // The conversation as it is stored: without the app's notices and
    // without an answer of which nothing has arrived.
    QList<ChatMessage> storableMessages() const;
    // Puts the saved session into chatHistory at its place, newest last
    // message first, replacing an entry of the same id.
    void listInHistory(ChatSession session);
    // The save of the view model's last moments: nothing of the view model
    // is touched once the write has started.
    void saveConversationOnExit();

    void scheduleThinkingModeSave();
    void scheduleModelSave();
    // Runs a start-up or reload task on the event loop; it ends quietly when
    // the view model goes away first.
    void runSoon(QCoro::Task<void> (ChatViewModel::*operation)(), const char *label);

    QCoro::Task<void> runRequest(std::stop_token stop);
    QCoro::Task<QString> proposePlan(ToolCall call, std::shared_ptr<RequestState> state, std::stop_token stop);
    QString applyPlanStepUpdate(ToolCall call, RequestState &state);
    // Gives the active plan (when it is this one) the status and resumes the
    // waiting call with the answer; false when the plan is not the active one.
    bool answerActivePlan(const Plan &plan, PlanStatus status, PlanApprovalResult answer);
    // Answers as rejected and schedules taking the plan off the card.
    void rejectActivePlan(const Plan &plan, PlanApprovalResult answer);
    QCoro::Task<void> handleStreamingWithTools(QList<MessagePayload> messages, QUuid messageId,
                                               std::shared_ptr<ToolExecutor> toolExecutor, bool isCommand,
                                               std::stop_token stop);
    void accountUsage();
    std::shared_ptr<ToolExecutor> makeToolExecutor(const QString &projectPath, MCPToolNames mcpToolNames) const;
    void cancelCurrentRequest();
    Clock &clock() const;

    ChatServices m_services;

    QList<ChatMessage> m_chatMessages;
    QString m_newMessage;
    bool m_isSendingMessage = false;
    bool m_isAnimating = false;
    int m_scrollToBottomTrigger = 0;
    ChatMode m_chatMode = ChatMode::agent;
    std::optional<Plan> m_activePlan;
    bool m_isPlanFeedbackMode = false;
    QSet<QString> m_executedToolCallIds;
    bool m_isProjectSwitching = false;
    std::optional<SelectedCodeInfo> m_capturedCodeSelection;
    QList<ImageAttachment> m_attachedImages;
    std::optional<QString> m_failedAnswer;
    // The request of the failed answer, sent again by retryFailedAnswer.
    struct FailedRequest {
        QList<MessagePayload> messages;
        bool isCommand = false;
    };
    std::optional<FailedRequest> m_failedRequest;
    void clearFailedAnswer();
    std::optional<QString> m_imageAttachmentError;
    QList<MentionedFileInfo> m_mentionedFiles;
    QList<MentionedDocInfo> m_mentionedDocs;
    QList<ChatCommand> m_availableCommands;
    bool m_showSearchMenu = false;
    QString m_searchText;
    AIService m_selectedAIService = AIService::placeholder();
    QList<AIService> m_availableModels;
    QString m_modelSearchText;
    bool m_showAIServicePicker = false;
    bool m_thinkingMode = false;
    bool m_autoApply = true;
    QString m_errorMessage;
    bool m_showErrorAlert = false;
    std::optional<AppError> m_inlineError;
    bool m_showPermissionAlert = false;
    bool m_isApplyingChanges = false;
    bool m_showSettings = false;
    bool m_showChatHistory = false;
    bool m_showTargetPicker = false;
    bool m_showGitStats = false;
    bool m_showCommitDialog = false;
    bool m_showBookmarksDialog = false;
    bool m_showCreateCheckpoint = false;
    bool m_isCustomInstructionsExpanded = false;
    QString m_customInstructions;
    qint64 m_currentContextSize = 0;
    qint64 m_tokenLimit = 150000;
    qint64 m_cumulativeInputTokens = 0;
    qint64 m_cumulativeOutputTokens = 0;
    qint64 m_cachedTokens = 0;
    qint64 m_reasoningTokens = 0;
    std::optional<CreditUsage> m_lastCreditUsage;
    bool m_isContextLimitReached = false;
    int m_modifiedFilesCount = 0;
    int m_linesAdded = 0;
    int m_linesRemoved = 0;
    QMap<QString, bool> m_fileStates;
    QList<GitFileChange> m_changedFiles;
    bool m_isLoadingGitChanges = false;
    QString m_commitMessage;
    QString m_gitChangesError;
    QList<ChatCheckpoint> m_checkpoints;
    QString m_checkpointName;
    QString m_checkpointDescription;
    std::optional<ChangeSet> m_appliedChangeSet;
    std::optional<DetailChangeInfo> m_detailChangeInfo;
    QMap<QUuid, bool> m_changeSetErrorMap;
    QSet<QUuid> m_appliedChangeSetIds;
    QSet<QUuid> m_undoneChangeSetIds;
    QSet<QString> m_appliedFilePaths;
    QList<ChatSession> m_chatHistory;

    PlanApprovalContinuation m_planApprovalContinuation;
    TaskHandle m_currentStreamTask;
    // Monotonic milliseconds of the last scroll increment; none before the first.
    std::optional<qint64> m_lastScrollTime;
    std::vector<Subscription> m_cancellables;
    Debouncer m_thinkingModePersistence;
    Debouncer m_modelPersistence;
    bool m_isInitializing = true;
    bool m_copilotRelayPending = false;
    bool m_authRelayPending = false;
    // The handling of the latest project switch.
    TaskHandle m_projectSwitchTask;
    // Stopped when the view model goes: its git work (listing, staging,
    // committing, stashing) ends with it instead of running on unowned.
    std::stop_source m_lifetime;
    // The stored session the shown chat was opened from: it is saved again
    // under this id and creation time.
    std::optional<std::pair<QUuid, QDateTime>> m_openedSession;
    // Whether the messages changed since the conversation was last saved or
    // opened.
    bool m_conversationChanged = false;
    // Why the last save failed; none after a successful one.
    std::optional<QString> m_saveFailure;
    // A save after a failed one is scheduled on the event loop.
    bool m_saveRetryPending = false;
    // The assistant message the running request writes.
    std::optional<QUuid> m_streamingMessageId;
    void noteSaveResult(std::optional<QString> failure);
};

} // namespace tandro
