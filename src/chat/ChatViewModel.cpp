// The chat driver's setup and observers, saves while an answer streams, sign-out clearing, memory release.
#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "agent/StreamingResponseHandler.h"
#include "apply/MarkdownCache.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/FreedMemory.h"
#include "base/Log.h"
#include "chat/ChatLog.h"
#include "model/MessageTextLength.h"
#include "store/ChatRepository.h"
#include "store/CustomModelRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/ModelCatalogue.h"
#include "store/SettingsRepository.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tandro {

namespace {

using namespace std::chrono_literals;

constexpr Duration thinkingModeSaveDelay = 300ms;
// How much of a streaming answer a hard end (a crash, SIGQUIT) may lose.
constexpr Duration streamingSaveInterval = 2s;
// A save writes only what the answer gained since the last one, but encodes
// all of it (off the main thread): so that a long answer is not encoded
// again every few seconds, the next save waits until it gained this many
// characters, or a quarter of its size at the last save if that is more.
constexpr qsizetype streamingSaveStep = 256 * 1024;
constexpr qsizetype streamingSaveShare = 4;

// Whether a generator's settings row switches it on; an unreadable row is
// logged and counts as off.
template <class Repository>
bool generatorIsSwitchedOn(const std::shared_ptr<Repository> &repository, const QString &kind)
{
    if (!repository)
        return false;
    try {
        return repository->getSettings().isEnabled;
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to check %1 generator settings: ").arg(kind) + tandro::errorMessage(e));
        return false;
    }
}

} // namespace

ChatViewModel::ChatViewModel(ChatServices services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_thinkingModePersistence(chatClock(m_services), thinkingModeSaveDelay),
      m_streamingSave(chatClock(m_services), streamingSaveInterval),
      m_idleMemoryRelease(chatClock(m_services), idleMemoryReleaseDelay)
{
    if (!m_services.analyticsService)
        m_services.analyticsService = std::make_shared<NoChatAnalytics>();
    const auto projectPath = [this] { return currentProjectPath(); };

    m_models = std::make_unique<ChatModels>(m_services);
    connect(m_models.get(), &ChatModels::failed, this, &ChatViewModel::raiseErrorAlert);

    ChatAgentLoop::Host &loopHost = *this;
    m_agentLoop = std::make_unique<ChatAgentLoop>(m_services, loopHost);

    m_sessions = std::make_unique<ChatSessions>(m_services, [this] { return conversationContent(); });
    connect(m_sessions.get(), &ChatSessions::failed, this, &ChatViewModel::raiseErrorAlert);

    m_checkpoints = std::make_unique<ChatCheckpoints>(m_services, projectPath);
    connect(m_checkpoints.get(), &ChatCheckpoints::restored, this, &ChatViewModel::checkpointRestored);
    connect(m_checkpoints.get(), &ChatCheckpoints::failed, this, &ChatViewModel::raiseErrorAlert);

    m_git = std::make_unique<ChatGit>(m_services, projectPath);
    connect(m_git.get(), &ChatGit::failed, this, &ChatViewModel::raiseErrorAlert);

    ChatTranscriptProtocol &transcript = *this;
    ChatPlans::Host &plansHost = *this;
    m_plans = std::make_unique<ChatPlans>(m_services, transcript, plansHost);

    m_changes = std::make_unique<ChatChanges>(m_services, projectPath, transcript);
    connect(m_changes.get(), &ChatChanges::statesChanged, this, &ChatViewModel::noteChangeSetStateChanged);
    // What an apply, an Undo or a restore wrote is in the working tree: the
    // git figures follow it.
    connect(m_changes.get(), &ChatChanges::statesChanged, m_git.get(), &ChatGit::noteWorkTreeChanged);
    connect(m_checkpoints.get(), &ChatCheckpoints::checkedOut, m_git.get(), &ChatGit::noteWorkTreeChanged);
    connect(m_changes.get(), &ChatChanges::failed, this, &ChatViewModel::raiseErrorAlert);

    m_attachments = std::make_unique<ChatAttachments>(m_services, projectPath);

    setupProjectChangeObserver();
    connect(this, &ChatViewModel::isSendingMessageChanged, this, &ChatViewModel::projectChangeRefusalChanged);
    connect(m_changes.get(), &ChatChanges::isApplyingChanged, this, &ChatViewModel::projectChangeRefusalChanged);
    setupErrorCorrectionObserver();
    setupAuthenticationObserver();

    runSoon(&ChatViewModel::updateAvailableCommands, "available commands");
    runSoon(&ChatViewModel::restoreSelectedModel, "model restore");

    bool storedThinkingMode = false;
    if (m_services.settingsRepository) {
        try {
            storedThinkingMode = m_services.settingsRepository->getThinkingModeEnabled();
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("Thinking mode could not be read, starting with it off: ") + tandro::errorMessage(e));
        }
    }
    setThinkingMode(storedThinkingMode);
    m_isInitializing = false;

    // A conversation whose last save failed is saved again at its next
    // change, once the operation that changed it is through.
    // An answer is saved while it streams, so a hard end loses at most the
    // last interval of it.
    connect(this, &ChatViewModel::chatMessagesChanged, this, [this] {
        m_sessions->noteChanged([this] { return m_isSendingMessage; });
        if (answerStreams() && !m_streamingSave.isPending())
            m_streamingSave.schedule([this] {
                if (!answerStreams())
                    return;
                const qsizetype size = streamingAnswerSize();
                if (size >= streamingSaveStep &&
                    size - m_streamingSavedSize < std::max(streamingSaveStep, m_streamingSavedSize / streamingSaveShare))
                    return;
                m_streamingSavedSize = size;
                saveConversation();
            });
    });
    // Every answer that ends (finished, failed or stopped) is saved with its
    // conversation.
    connect(this, &ChatViewModel::isSendingMessageChanged, this, [this] {
        if (!m_isSendingMessage)
            saveConversation();
        scheduleIdleMemoryRelease();
    });
    // Quitting cuts an answer still streaming (it keeps its mark) and saves,
    // written before the quit goes on (however long the chat), so that what
    // the quit tells about the chat is this save's outcome.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            cutRunningAnswer(AnswerCut::quit);
            m_sessions->saveOnExit();
        });
}

void ChatViewModel::scheduleIdleMemoryRelease()
{
    if (m_isSendingMessage) {
        m_idleMemoryRelease.cancel();
        return;
    }
    m_idleMemoryRelease.schedule([this] {
        if (m_isSendingMessage)
            return;
        // The request's last steps still run: waits another moment.
        if (hasActiveRequest()) {
            scheduleIdleMemoryRelease();
            return;
        }
        // The stream handler's working copies of the answer (its growing
        // strings with their spare room, the whole text once more, the
        // parts) outlive the request until the next one resets it: with no
        // request running nothing reads them any more, and for a long
        // answer they hold several times its size.
        if (m_services.streamingResponseHandler)
            m_services.streamingResponseHandler->reset();
        if (m_services.releaseFreedMemory)
            m_services.releaseFreedMemory();
        else
            releaseFreedMemory();
    });
}

ChatViewModel::~ChatViewModel()
{
    saveConversationOnExit();
}

qsizetype ChatViewModel::streamingAnswerSize() const
{
    qsizetype size = 0;
    for (const ChatMessage &message : m_chatMessages)
        if (message.id == m_streamingMessageId)
            size += messageTextLength(message);
    return size;
}

Clock &ChatViewModel::clock() const
{
    return chatClock(m_services);
}

void ChatViewModel::runSoon(QCoro::Task<void> (ChatViewModel::*operation)(), const char *label)
{
    const QString name = QString::fromLatin1(label);
    QTimer::singleShot(0, this, [this, operation, name] { spawn((this->*operation)(), name); });
}

// ---- properties with observers ------------------------------------------------------

void ChatViewModel::setThinkingMode(bool value)
{
    assignProperty(this, m_thinkingMode, value, &ChatViewModel::thinkingModeChanged);
    scheduleThinkingModeSave();
}

void ChatViewModel::scheduleThinkingModeSave()
{
    if (m_isInitializing)
        return;
    m_thinkingModePersistence.schedule([this] {
        if (!m_services.settingsRepository)
            return;
        try {
            m_services.settingsRepository->saveThinkingModeEnabled(m_thinkingMode);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("Thinking mode not saved, the next change tries again: ") + tandro::errorMessage(e));
            raiseErrorAlert(QStringLiteral("Thinking mode could not be saved: ") + tandro::errorMessage(e));
        }
    });
}

// ---- observers ----------------------------------------------------------------------

void ChatViewModel::setupProjectChangeObserver()
{
    if (!m_services.xcodeObserver)
        return;
    m_cancellables.push_back(m_services.xcodeObserver->projectDidChange().subscribe([this](const ProjectChange &change) {
        if (!change.newPath)
            return;
        const std::optional<QString> oldPath = change.oldPath;
        const QString newPath = *change.newPath;
        // The changed files (and the mark of a commit) were the old project's.
        if (oldPath)
            spawn(m_git->loadChanges(), QStringLiteral("changed files of the new project"));
        m_projectSwitchTask.start(
            [this, oldPath, newPath](std::stop_token stop) { return handleProjectChange(oldPath, newPath, stop); },
            QStringLiteral("project change"));
    }));
}

void ChatViewModel::setupErrorCorrectionObserver()
{
    if (!m_services.automaticErrorCorrectionOverlay)
        return;
    m_cancellables.push_back(m_services.automaticErrorCorrectionOverlay->correctionRequestPublisher().subscribe(
        [this](const AutomaticErrorCorrectionRequest &request) { handleErrorCorrectionRequest(request); }));
}

void ChatViewModel::setupAuthenticationObserver()
{
    if (!m_services.authenticationState)
        return;
    // The conversation is saved while its user is still signed in; the reset
    // below follows once the sign-out is through.
    m_cancellables.push_back(m_services.authenticationState->signOutStarting().subscribe([this](const std::monostate &) {
        cutRunningAnswer(AnswerCut::signOut);
        saveConversation();
    }));
    m_cancellables.push_back(m_services.authenticationState->isAuthenticatedDidChange().subscribe([this](const bool &) {
        if (m_authRelayPending)
            return;
        m_authRelayPending = true;
        QTimer::singleShot(0, this, [this] {
            m_authRelayPending = false;
            if (!m_services.authenticationState->isAuthenticated())
                clearStateOnSignOut();
        });
    }));
}

void ChatViewModel::clearStateOnSignOut()
{
    cancelCurrentRequest();
    m_streamingMessageId.reset();
    m_plans->resumeApproval(PlanApprovalResult::rejected());
    m_sessions->reset();
    setChatMessages({});
    setNewMessage({});
    setIsSendingMessage(false);
    m_sessions->setHistory({});
    m_checkpoints->setCheckpoints({});
    setCapturedCodeSelection(std::nullopt);
    m_changes->forgetApplied();
    m_attachments->setMentionedFiles({});
    m_attachments->setMentionedDocs({});
    resetUsageFigures();
    MarkdownCache::shared().clearCache();
    setErrorMessage({});
    // Nothing of the signed-out user's work stays for the next one.
    m_attachments->clearAttachedImages();
    m_plans->setActivePlan(std::nullopt);
    m_git->setChangedFiles({});
    m_git->setCommitMessage({});
}

// ---- models -------------------------------------------------------------------------

QCoro::Task<void> ChatViewModel::updateAvailableCommands()
{
    QList<ChatCommand> commands;
    if (generatorIsSwitchedOn(m_services.testGeneratorSettingsRepository, QStringLiteral("test")))
        commands.append(ChatCommand::tests);
    if (generatorIsSwitchedOn(m_services.docGeneratorSettingsRepository, QStringLiteral("doc")))
        commands.append(ChatCommand::docs);
    setAvailableCommands(commands);
    QStringList forms;
    for (const ChatCommand command : std::as_const(commands))
        forms.append(command.rawValue());
    chatDebugLine(QStringLiteral("🔧 Available commands: ") + forms.join(QStringLiteral(", ")));
    co_return;
}

// ---- the open project, alerts, the change sets' states, stop ---------------------------------

std::optional<QString> ChatViewModel::currentProjectPath() const
{
    if (!m_services.xcodeObserver)
        return std::nullopt;
    const std::optional<CodeContext> context = m_services.xcodeObserver->currentContext();
    if (!context || !context->projectPath || context->projectPath->isEmpty())
        return std::nullopt;
    return context->projectPath;
}

void ChatViewModel::raiseErrorAlert(const QString &message)
{
    setErrorMessage(message);
    setShowErrorAlert(true);
}

void ChatViewModel::noteChangeSetStateChanged()
{
    m_sessions->markChanged();
    if (!m_isSendingMessage)
        saveConversation();
}

void ChatViewModel::stopStreaming()
{
    endRunningToolRows();
    cancelCurrentRequest();
    setIsSendingMessage(false);
    m_changes->setIsApplying(false);
}

} // namespace tandro
