#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "agent/StreamingResponseHandler.h"
#include "apply/MarkdownCache.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Log.h"
#include "chat/ChatLog.h"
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
constexpr Duration modelSaveDelay = 500ms;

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
      m_modelPersistence(chatClock(m_services), modelSaveDelay)
{
    if (!m_services.analyticsService)
        m_services.analyticsService = std::make_shared<NoChatAnalytics>();

    setupProjectChangeObserver();
    setupErrorCorrectionObserver();
    setupCustomModelsObserver();
    setupCopilotModelsObserver();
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
    connect(this, &ChatViewModel::chatMessagesChanged, this, [this] {
        m_conversationChanged = true;
        if (!m_saveFailure || m_isSendingMessage || m_saveRetryPending)
            return;
        m_saveRetryPending = true;
        QTimer::singleShot(0, this, [this] {
            m_saveRetryPending = false;
            if (!m_isSendingMessage)
                saveConversation();
        });
    });
    // Every answer that ends (finished, failed or stopped) is saved with its
    // conversation.
    connect(this, &ChatViewModel::isSendingMessageChanged, this, [this] {
        if (!m_isSendingMessage)
            saveConversation();
    });
    // Quitting cuts an answer still streaming (it keeps its mark) and saves.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            cutRunningAnswer(AnswerCut::quit);
            saveConversation();
        });
}

ChatViewModel::~ChatViewModel()
{
    saveConversationOnExit();
    m_lifetime.request_stop();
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

void ChatViewModel::setSelectedAIService(AIService value)
{
    const bool changed = !(m_selectedAIService == value);
    m_selectedAIService = std::move(value);
    if (changed)
        Q_EMIT selectedAIServiceChanged();
    scheduleModelSave();
}

void ChatViewModel::setAvailableModels(QList<AIService> value)
{
    const bool changed = !(m_availableModels == value);
    m_availableModels = std::move(value);
    if (changed)
        Q_EMIT availableModelsChanged();
}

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
        }
    });
}

void ChatViewModel::scheduleModelSave()
{
    if (m_isInitializing)
        return;
    m_modelPersistence.schedule([this] {
        const AIService model = m_selectedAIService;
        if (model.id.isEmpty())
            return;
        m_services.analyticsService->modelSelected(model.id, model.name, model.provider);
        if (!m_services.settingsRepository)
            return;
        try {
            m_services.settingsRepository->saveSelectedModel(model.id, model.name);
            chatDebugLine(QStringLiteral("💾 Selected model saved: ") + model.name);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("❌ Error saving selected model: ") + tandro::errorMessage(e));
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

void ChatViewModel::setupCustomModelsObserver()
{
    if (!m_services.customModelRepository)
        return;
    connect(
        m_services.customModelRepository.get(), &CustomModelRepository::modelsDidChange, this,
        [this] { spawn(loadAvailableModels(), QStringLiteral("model reload")); }, Qt::QueuedConnection);
}

// Each announcement schedules one relay on the event loop, which reads the
// value current then; announcements before it runs are folded into it.
void ChatViewModel::setupCopilotModelsObserver()
{
    if (!m_services.copilotService)
        return;
    m_cancellables.push_back(
        m_services.copilotService->availableModelsDidChange().subscribe([this](const QList<CopilotStateProviderProtocol::Model> &) {
            if (m_copilotRelayPending)
                return;
            m_copilotRelayPending = true;
            QTimer::singleShot(0, this, [this] {
                m_copilotRelayPending = false;
                const qsizetype count = m_services.copilotService->availableModels().size();
                chatDebugLine(QStringLiteral("🤖 Copilot models changed (%1 models), reloading available models...")
                                  .arg(count));
                spawn(loadAvailableModels(), QStringLiteral("model reload"));
            });
        }));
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
    resumePlanApproval(PlanApprovalResult::rejected());
    m_openedSession.reset();
    noteSaveResult(std::nullopt);
    setChatMessages({});
    setNewMessage({});
    setIsSendingMessage(false);
    setChatHistory({});
    setCheckpoints({});
    setAppliedChangeSet(std::nullopt);
    setDetailChangeInfo(std::nullopt);
    setCapturedCodeSelection(std::nullopt);
    setChangeSetErrorMap({});
    setAppliedChangeSetIds({});
    setAppliedFilePaths({});
    setExecutedToolCallIds({});
    setMentionedFiles({});
    setMentionedDocs({});
    setCurrentContextSize(0);
    setCumulativeInputTokens(0);
    setCumulativeOutputTokens(0);
    setCachedTokens(0);
    setReasoningTokens(0);
    setLastCreditUsage(std::nullopt);
    setIsContextLimitReached(false);
    MarkdownCache::shared().clearCache();
    setErrorMessage({});
    // Nothing of the signed-out user's work stays for the next one.
    clearAttachedImages();
    setActivePlan(std::nullopt);
    setChangedFiles({});
    setCommitMessage({});
}

// ---- models -------------------------------------------------------------------------

QList<AIService> ChatViewModel::filteredModels() const
{
    if (m_modelSearchText.isEmpty())
        return m_availableModels;
    const QString query = m_modelSearchText.toLower();
    QList<AIService> result;
    for (const AIService &model : m_availableModels) {
        if (model.name.toLower().contains(query) || model.id.toLower().contains(query) ||
            model.provider.toLower().contains(query) || model.description.toLower().contains(query))
            result.append(model);
    }
    return result;
}

QCoro::Task<void> ChatViewModel::loadAvailableModels()
{
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        co_return;
    auto fetching = attempt(repository->fetchAvailableModels());
    const Attempt<QList<AIService>> fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (fetched.failure) {
        chatDebugLine(QStringLiteral("❌ Error fetching models: ") + *fetched.failure);
        setErrorMessage(QStringLiteral("Failed to fetch available models: ") + *fetched.failure);
        setShowErrorAlert(true);
        co_return;
    }
    const QList<AIService> models = *fetched.value;
    setAvailableModels(models);
    for (const AIService &model : std::as_const(models)) {
        if (model.id == m_selectedAIService.id) {
            setSelectedAIService(model);
            co_return;
        }
    }
    if (!models.isEmpty())
        setSelectedAIService(models.first());
}

QCoro::Task<void> ChatViewModel::restoreSelectedModel()
{
    const QPointer<ChatViewModel> self(this);
    if (m_availableModels.isEmpty()) {
        co_await loadAvailableModels();
        if (!self)
            co_return;
    }
    if (m_availableModels.isEmpty()) {
        setSelectedAIService(AIService::placeholder());
        co_return;
    }
    const AIService first = m_availableModels.first();
    std::optional<std::pair<QString, QString>> saved;
    try {
        if (m_services.settingsRepository)
            saved = m_services.settingsRepository->getSelectedModel();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Error loading saved model: ") + tandro::errorMessage(e));
        setSelectedAIService(first);
        co_return;
    }
    if (!saved) {
        setSelectedAIService(first);
        chatDebugLine(QStringLiteral("ℹ️ No saved model, selecting first available: ") + first.name);
        co_return;
    }
    chatDebugLine(QStringLiteral("📱 Saved model loaded: ") + saved->second);
    for (const AIService &model : std::as_const(m_availableModels)) {
        if (model.id == saved->first) {
            setSelectedAIService(model);
            chatDebugLine(QStringLiteral("✅ Saved model restored: ") + model.name);
            co_return;
        }
    }
    setSelectedAIService(first);
    chatDebugLine(QStringLiteral("⚠️ Saved model not available, selecting first available: ") + first.name);
}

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

} // namespace tandro
