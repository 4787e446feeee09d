#include "copilot/CopilotService.h"

#include "base/AppPaths.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "base/Text.h"
#include "copilot/CopilotErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace tandro {

namespace {

const QString copilotLogTag = QStringLiteral("[COPILOT]");

// A result that does not read as the record fails the request like a broken channel.
template <class T, class Decode>
T decodeCopilotResult(const QJsonValue &value, Decode decode)
{
    try {
        return decode(value);
    } catch (const json::JsonError &e) {
        throw CopilotLSPError::rpcError(-1, e.message());
    }
}

QJsonObject copilotObjectOf(const QJsonValue &value)
{
    if (!value.isObject())
        json::fail(QStringLiteral("The result is not an object"));
    return value.toObject();
}

std::optional<QString> copilotUserLanguage()
{
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return std::nullopt;
    return QLocale::languageToCode(language);
}

} // namespace

CopilotService::CopilotService(CopilotLSPClient &client, Clock *clock, QObject *parent)
    : QObject(parent), m_client(client), m_clock(clock ? *clock : Clock::system())
{
    connect(&m_client, &CopilotLSPClient::didTerminate, this, &CopilotService::handleServerTerminated);
}

CopilotService::~CopilotService()
{
    releaseProgressWaiters(true);
    failAllConversations(std::make_exception_ptr(CopilotLSPError::serverStopped()));
}

QString CopilotService::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QList<CopilotStateProviderProtocol::Model> CopilotService::availableModels() const
{
    QList<Model> models;
    for (const CopilotModel &model : m_availableModels)
        models.append({model.id, model.modelFamily});
    return models;
}

// ---- observable state ---------------------------------------------------------------

void CopilotService::setAuthStatus(CopilotAuthStatus status)
{
    assignProperty(this, m_authStatus, std::move(status), &CopilotService::authStatusChanged);
}

void CopilotService::setConnected(bool connected)
{
    assignProperty(this, m_isConnected, connected, &CopilotService::isConnectedChanged);
}

void CopilotService::setModels(QList<CopilotModel> models)
{
    // Equal lists (same ids in order) are stored with their new fields, quietly.
    const bool changed = !(models == m_availableModels);
    m_availableModels = std::move(models);
    if (changed)
        Q_EMIT availableModelsChanged();
}

void CopilotService::setSelectedModelId(std::optional<QString> id)
{
    assignProperty(this, m_selectedModelId, std::move(id), &CopilotService::selectedModelIdChanged);
}

void CopilotService::setOnToolInvocation(CopilotToolInvocation handler)
{
    m_onToolInvocation = std::move(handler);
    Q_EMIT onToolInvocationChanged();
}

void CopilotService::setOnContextRequest(CopilotLSPClient::ContextHandler handler)
{
    m_onContextRequest = std::move(handler);
    m_client.setOnContextRequest(m_onContextRequest);
    Q_EMIT onContextRequestChanged();
}

void CopilotService::clearAccount()
{
    setAuthStatus(CopilotAuthStatus::disconnected());
    setModels({});
    setSelectedModelId(std::nullopt);
    appPaths::openPreferences()->remove(QString::fromLatin1(associatedUserKey));
}

// ---- lifecycle ------------------------------------------------------------------------

QCoro::Task<void> CopilotService::start()
{
    if (m_isConnected)
        co_return;
    if (m_starting) {
        // One start at a time: a second caller shares the outcome of the first.
        const OneShot<> outcome = m_startOutcome;
        co_await outcome.wait();
        co_return;
    }
    m_starting = true;
    OneShot<> outcome;
    m_startOutcome = outcome;
    // The service may be deleted while its start waits on the server: after
    // each wait the frame checks before it touches a member.
    const QPointer<CopilotService> self(this);
    std::exception_ptr failure;
    try {
        co_await startOnce(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        outcome.fail(CopilotLSPError::serverStopped());
        throw CopilotLSPError::serverStopped();
    }
    m_starting = false;
    if (failure) {
        outcome.fail(failure);
        std::rethrow_exception(failure);
    }
    outcome.set();
}

QCoro::Task<void> CopilotService::startOnce(QPointer<CopilotService> self)
{
    CopilotLSPClient &client = m_client;
    co_await client.start();
    if (!self)
        throw CopilotLSPError::serverStopped();
    std::exception_ptr failure;
    try {
        co_await initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A server that never finished its handshake is not left running.
        if (self)
            co_await client.stop();
        std::rethrow_exception(failure);
    }
    if (!self)
        throw CopilotLSPError::serverStopped();
    // Conversations of an earlier server that its progress task did not get to end.
    if (!m_activeConversations.isEmpty())
        failAllConversations(m_serverEndError ? m_serverEndError
                                              : std::make_exception_ptr(CopilotLSPError::serverStopped()));
    m_serverEndError = nullptr;
    setConnected(true);
    m_progressTask.start([self](std::stop_token stop) { return runProgressLoop(self, std::move(stop)); },
                         QStringLiteral("Copilot progress"));
    installToolInvocationHandler();
    m_toolInvocationTask.start([self](std::stop_token stop) { return runToolInvocationLoop(self, std::move(stop)); },
                               QStringLiteral("Copilot tool invocations"));
    co_await checkStatus();
}

QCoro::Task<void> CopilotService::stop()
{
    if (!m_isConnected)
        co_return;
    m_progressTask.cancel();
    m_toolInvocationTask.cancel();
    m_signInPoller.cancel();
    failAllConversations(std::make_exception_ptr(CopilotLSPError::serverStopped()));
    m_serverEndError = nullptr;
    co_await m_client.stop();
    setConnected(false);
    setAuthStatus(CopilotAuthStatus::disconnected());
    setModels({});
}

void CopilotService::handleServerTerminated(int exitCode)
{
    if (!m_isConnected)
        return;
    // The server went away on its own: the next request starts it again. The
    // progress task reads what the server wrote before it left, then ends the
    // open conversations with this error.
    m_serverEndError = std::make_exception_ptr(CopilotLSPError::serverTerminated(exitCode));
    m_toolInvocationTask.cancel();
    m_signInPoller.cancel();
    setConnected(false);
    setAuthStatus(CopilotAuthStatus::disconnected());
    setModels({});
}

QCoro::Task<void> CopilotService::setWorkspaceRoot(QString path)
{
    std::optional<QString> root;
    if (!path.isEmpty())
        root = path;
    co_await setWorkspaceRootPath(root);
}

QCoro::Task<void> CopilotService::setWorkspaceRootPath(std::optional<QString> path)
{
    const bool unchanged = path == m_workspaceRootPath;
    assignProperty(this, m_workspaceRootPath, path, &CopilotService::workspaceRootPathChanged);
    if (!m_isConnected || unchanged)
        co_return;
    co_await stop();
    try {
        co_await start();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("❌"), copilotLogTag, QStringLiteral("Failed to restart Copilot: ") + errorMessage(e));
    }
}

CopilotInitializeParams CopilotService::initializeParams() const
{
    CopilotInitializeParams params;
    params.processId = QCoreApplication::applicationPid();
    params.capabilities.workspace = CopilotInitializeParams::WorkspaceCapabilities{true};
    params.clientInfo = {QStringLiteral("Tandro"), appVersion()};
    params.initializationOptions.editorInfo = {QStringLiteral("Tandro"), appVersion()};
    params.initializationOptions.editorPluginInfo = {QStringLiteral("tandro-copilot"), appVersion()};
    if (m_workspaceRootPath) {
        QString root = *m_workspaceRootPath;
        if (root.endsWith(QLatin1Char('/')) && root.size() > 1)
            root.chop(1);
        QString uri = QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded);
        if (QFileInfo(root).isDir() && !uri.endsWith(QLatin1Char('/')))
            uri += QLatin1Char('/');
        const QString name = QFileInfo(root).fileName();
        params.rootUri = uri;
        params.rootPath = root;
        params.workspaceFolders = QList<CopilotInitializeParams::WorkspaceFolder>{{uri, name}};
    }
    return params;
}

QCoro::Task<void> CopilotService::initialize()
{
    // Only the client is used after the wait: the service may be gone by then.
    CopilotLSPClient &client = m_client;
    const QJsonValue result = co_await client.sendRequest(QStringLiteral("initialize"), initializeParams().toJson());
    decodeCopilotResult<CopilotInitializeResult>(result, &CopilotInitializeResult::fromJson);
    co_await client.sendNotification(QStringLiteral("initialized"));
}

QCoro::Task<bool> CopilotService::checkUserAssociation(std::optional<QString> currentUserId)
{
    if (!currentUserId)
        co_return false;
    const QString stored = appPaths::openPreferences()->value(QString::fromLatin1(associatedUserKey)).toString();
    if (stored.isEmpty() || stored == *currentUserId)
        co_return false;
    logLine(QStringLiteral("🔄"), copilotLogTag,
            QStringLiteral("Tandro user changed - clearing Copilot auth"));
    clearAccount();
    if (m_isConnected) {
        try {
            co_await m_client.sendRequest(QStringLiteral("signOut"));
        } catch (const std::exception &e) {
            logLine(QStringLiteral("⚠️"), copilotLogTag,
                    QStringLiteral("Failed to sign out from Copilot LSP: ") + errorMessage(e));
        }
    }
    co_return true;
}

void CopilotService::associateWithUser(const QString &userId)
{
    appPaths::openPreferences()->setValue(QString::fromLatin1(associatedUserKey), userId);
}

// ---- account ----------------------------------------------------------------------------

QCoro::Task<void> CopilotService::checkStatus()
{
    const QPointer<CopilotService> self(this);
    std::optional<QString> user;
    try {
        const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("checkStatus"), QJsonObject());
        const auto status = decodeCopilotResult<CopilotCheckStatusResponse>(
            result, [](const QJsonValue &v) { return CopilotCheckStatusResponse::fromJson(copilotObjectOf(v)); });
        if (status.status == CopilotAccountStatus::ok || status.status == CopilotAccountStatus::maybeOK)
            user = status.user;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), copilotLogTag, QStringLiteral("Failed to check auth status: ") + errorMessage(e));
    }
    if (!self)
        co_return;
    if (!user) {
        setAuthStatus(CopilotAuthStatus::disconnected());
        co_return;
    }
    setAuthStatus(CopilotAuthStatus::authenticated(*user));
    std::optional<QString> fetchFailure;
    try {
        co_await fetchModels();
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        fetchFailure = errorMessage(e);
    }
    if (fetchFailure && self) {
        logLine(QStringLiteral("⚠️"), copilotLogTag, QStringLiteral("Failed to check auth status: ") + *fetchFailure);
        setAuthStatus(CopilotAuthStatus::disconnected());
    }
}

QCoro::Task<void> CopilotService::signInAs(QString user)
{
    setAuthStatus(CopilotAuthStatus::authenticated(user));
    co_await fetchModels();
}

QCoro::Task<std::pair<QString, QString>> CopilotService::signInInitiate()
{
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("signInInitiate"), QJsonObject());
    const auto answer = decodeCopilotResult<CopilotSignInInitiateResponse>(
        result, [](const QJsonValue &v) { return CopilotSignInInitiateResponse::fromJson(copilotObjectOf(v)); });
    switch (answer.status) {
    case CopilotSignInInitiateStatus::promptUserDeviceFlow: {
        if (!answer.userCode || !answer.verificationUri || !answer.expiresIn)
            throw CopilotServiceError::invalidSignInResponse();
        CopilotAuthStatus status;
        status.kind = CopilotAuthStatus::Kind::authenticating;
        status.userCode = *answer.userCode;
        status.verificationUri = *answer.verificationUri;
        status.expiresIn = *answer.expiresIn;
        setAuthStatus(status);
        // Never faster than once a second, and never past the code's lifetime.
        const qint64 interval = std::max<qint64>(answer.interval.value_or(5), 1);
        const qint64 deadline = m_clock.monotonicMs() + std::max<qint64>(*answer.expiresIn, 0) * 1000;
        const QPointer<CopilotService> self(this);
        const QString code = *answer.userCode;
        m_signInPoller.start(
            [self, code, interval, deadline](std::stop_token stop) {
                return pollSignInConfirm(self, code, interval, deadline, std::move(stop));
            },
            QStringLiteral("Copilot sign-in"));
        co_return std::pair<QString, QString>{*answer.userCode, *answer.verificationUri};
    }
    case CopilotSignInInitiateStatus::alreadySignedIn:
        if (!answer.user)
            throw CopilotServiceError::invalidSignInResponse();
        co_await signInAs(*answer.user);
        co_return std::pair<QString, QString>{};
    case CopilotSignInInitiateStatus::unknown:
        break;
    }
    throw CopilotServiceError::signInFailed(QStringLiteral("Unknown status"));
}

QCoro::Task<void> CopilotService::pollSignInConfirm(QPointer<CopilotService> self, QString userCode,
                                                    qint64 intervalSeconds, qint64 deadlineMs, std::stop_token stop)
{
    while (self && self->m_authStatus.isAuthenticating()) {
        Clock &clock = self->m_clock;
        co_await clock.sleep(std::chrono::seconds(intervalSeconds), stop);
        if (!self || !self->m_authStatus.isAuthenticating())
            co_return;
        if (self->m_clock.monotonicMs() >= deadlineMs) {
            logLine(QStringLiteral("⚠️"), copilotLogTag, QStringLiteral("The Copilot sign-in code expired"));
            self->setAuthStatus(CopilotAuthStatus::disconnected());
            co_return;
        }
        bool confirmed = false;
        try {
            co_await self->signInConfirm(userCode);
            confirmed = true;
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            // Not confirmed yet (or the request failed): ask again after the interval.
            logLine(QStringLiteral("⏳"), copilotLogTag,
                    QStringLiteral("The Copilot sign-in is not confirmed yet; asking again: ") + errorMessage(e));
        }
        if (confirmed || stop.stop_requested())
            co_return;
    }
}

QCoro::Task<void> CopilotService::signInConfirm(QString userCode)
{
    QJsonObject params;
    params.insert(QStringLiteral("userCode"), userCode);
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("signInConfirm"), params);
    const auto answer = decodeCopilotResult<CopilotSignInConfirmResponse>(
        result, [](const QJsonValue &v) { return CopilotSignInConfirmResponse::fromJson(copilotObjectOf(v)); });
    if (answer.status != CopilotAccountStatus::ok)
        throw CopilotServiceError::signInFailed(QStringLiteral("Status: ") + caseName(answer.status));
    m_signInPoller.cancel();
    co_await signInAs(answer.user);
}

QCoro::Task<void> CopilotService::signOut()
{
    co_await m_client.sendRequest(QStringLiteral("signOut"));
    m_signInPoller.cancel();
    clearAccount();
}

QCoro::Task<void> CopilotService::fetchModels()
{
    const QPointer<CopilotService> self(this);
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("copilot/models"), QJsonObject());
    if (!self)
        throw CopilotLSPError::serverStopped();
    const QList<CopilotModel> received = decodeCopilotResult<QList<CopilotModel>>(result, &copilotModelsFromJson);
    QList<CopilotModel> chatModels;
    for (const CopilotModel &model : received) {
        if (model.supportsChat())
            chatModels.append(model);
    }
    std::stable_sort(chatModels.begin(), chatModels.end(), [](const CopilotModel &a, const CopilotModel &b) {
        const bool aDefault = a.isChatDefault.value_or(false);
        const bool bDefault = b.isChatDefault.value_or(false);
        if (aDefault != bDefault)
            return aDefault;
        return a.displayName() < b.displayName();
    });
    setModels(chatModels);
    if (!m_selectedModelId && !m_availableModels.isEmpty())
        setSelectedModelId(m_availableModels.first().id);
}

// ---- tools ---------------------------------------------------------------------------------

CopilotToolInformation CopilotService::toolInformation(const ToolDefinition &tool)
{
    CopilotToolInformation info;
    info.name = tool.function.name;
    info.description = tool.function.description;
    info.inputSchema.type = tool.function.parameters.type;
    info.inputSchema.required = tool.function.parameters.required.value_or(QStringList());
    const auto properties = tool.function.parameters.properties.value_or(QMap<QString, ToolDefinition::ParameterProperty>());
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        CopilotToolProperty property;
        property.type = it->type;
        property.description = it->description.value_or(QString());
        if (it->items)
            property.items = it->items->toJson();
        property.enumValues = it->enumValues;
        if (it->properties) {
            QJsonObject members;
            for (auto member = it->properties->cbegin(); member != it->properties->cend(); ++member)
                members.insert(member.key(), member->toJson());
            property.properties = members;
        }
        property.required = it->required;
        property.defaultValue = it->defaultValue;
        info.inputSchema.properties.insert(it.key(), property);
    }
    return info;
}

QCoro::Task<void> CopilotService::registerTools(QList<ToolDefinition> tools)
{
    co_await registerCopilotTools(std::move(tools));
}

QCoro::Task<QList<CopilotRegisteredTool>> CopilotService::registerCopilotTools(QList<ToolDefinition> tools)
{
    if (!m_isConnected)
        throw CopilotServiceError::notConnected();
    RegisterToolsParams params;
    QSet<QString> names;
    for (const ToolDefinition &tool : tools) {
        params.tools.append(toolInformation(tool));
        names.insert(tool.function.name);
    }
    // Until the server accepts this request's tools, none are offered.
    m_registeredTools.clear();
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("conversation/registerTools"), params.toJson());
    QList<CopilotRegisteredTool> registered = decodeCopilotResult<QList<CopilotRegisteredTool>>(result, &copilotRegisteredToolsFromJson);
    for (const CopilotRegisteredTool &tool : registered) {
        if (tool.status != u"enabled")
            names.remove(tool.displayName);
    }
    m_registeredTools = names;
    co_return registered;
}

void CopilotService::installToolInvocationHandler()
{
    const QPointer<CopilotService> self(this);
    m_client.setOnToolInvocationRequest(
        [self](QString toolName, QJsonObject arguments, CopilotLSPClient::ToolInvocationOrigin origin) {
            return handleToolInvocationDirect(self, std::move(toolName), std::move(arguments), std::move(origin));
        });
}

std::variant<CopilotToolInvocation, QString>
CopilotService::toolInvocationFor(const QString &toolName, const CopilotLSPClient::ToolInvocationOrigin &origin) const
{
    const auto notRegistered = [&toolName] {
        return CopilotServiceError::conversationFailed(
                   QStringLiteral("Tool '%1' is not registered for this request").arg(toolName))
            .message();
    };
    // Both ids must name an open request: a late call of a dropped turn, or
    // one carrying another turn's id, never reaches the handler of the
    // request that is open now.
    const ConversationState *asking = nullptr;
    if (origin.conversationId && origin.turnId) {
        for (const ConversationState &state : m_activeConversations) {
            if (state.conversationId == *origin.conversationId && state.turnId == origin.turnId) {
                asking = &state;
                break;
            }
        }
    }
    // An ended turn, or one that never registered the tool.
    if (!asking || !asking->tools.contains(toolName))
        return notRegistered();
    if (!asking->onToolInvocation)
        return CopilotServiceError::conversationFailed(QStringLiteral("Tool invocation not configured")).message();
    return asking->onToolInvocation;
}

QCoro::Task<void> CopilotService::progressCaughtUp(QPointer<CopilotService> self, qint64 count)
{
    if (!self || !self->m_progressOpen || self->m_progressDispatched >= count)
        co_return;
    OneShot<> reached;
    self->m_progressWaiters.emplace_back(count, reached);
    co_await reached.wait();
}

void CopilotService::releaseProgressWaiters(bool all)
{
    auto &waiters = m_progressWaiters;
    const auto reached = [this, all](const std::pair<qint64, OneShot<>> &waiter) {
        return all || waiter.first <= m_progressDispatched;
    };
    for (auto &waiter : waiters) {
        if (reached(waiter))
            waiter.second.set();
    }
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(), reached), waiters.end());
}

QCoro::Task<QString> CopilotService::handleToolInvocationDirect(QPointer<CopilotService> self, QString toolName,
                                                                QJsonObject arguments,
                                                                CopilotLSPClient::ToolInvocationOrigin origin)
{
    if (!self)
        throw CopilotServiceError::notConnected();
    // The invocation is decided once the progress read before it (its turn's
    // begin report) has been taken in.
    co_await progressCaughtUp(self, origin.progressBefore);
    if (!self)
        throw CopilotServiceError::notConnected();
    const std::variant<CopilotToolInvocation, QString> found = self->toolInvocationFor(toolName, origin);
    if (const QString *refusal = std::get_if<QString>(&found))
        throw Error(*refusal);
    const CopilotToolInvocation handler = std::get<CopilotToolInvocation>(found);
    const QString result = co_await handler(toolName, arguments);
    co_return result;
}

QCoro::Task<void> CopilotService::runToolInvocationLoop(QPointer<CopilotService> self, std::stop_token stop)
{
    if (!self)
        co_return;
    Channel<CopilotLSPClient::ToolInvocationRequest> requests = self->m_client.takeToolInvocationStream();
    while (std::optional<CopilotLSPClient::ToolInvocationRequest> request = co_await requests.next(stop)) {
        if (!self)
            co_return;
        co_await handleToolInvocationRequest(self, std::move(*request));
    }
}

QCoro::Task<void> CopilotService::handleToolInvocationRequest(QPointer<CopilotService> self,
                                                              CopilotLSPClient::ToolInvocationRequest request)
{
    if (!self)
        co_return; // the request's reply answers with an error when it is dropped
    co_await progressCaughtUp(self, request.origin.progressBefore);
    if (!self)
        co_return;
    CopilotLSPClient &client = self->m_client;
    const std::variant<CopilotToolInvocation, QString> found = self->toolInvocationFor(request.toolName, request.origin);
    if (const QString *refusal = std::get_if<QString>(&found)) {
        // The streamed road answers with the bare text.
        const QString text = self->m_onToolInvocation ? *refusal : QStringLiteral("Tool invocation not configured");
        co_await client.sendToolResult(std::move(request), std::nullopt, text);
        co_return;
    }
    const CopilotToolInvocation handler = std::get<CopilotToolInvocation>(found);
    std::optional<QString> result;
    std::optional<QString> failure;
    try {
        result = co_await handler(request.toolName, request.parameters);
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    co_await client.sendToolResult(std::move(request), result, failure);
}

// ---- conversations ----------------------------------------------------------------------------

void CopilotService::registerConversation(const QString &token, ChannelWriter<CopilotChatChunk> continuation)
{
    // Dropping the stream may happen on any thread; the conversation ends on
    // this one. The watch goes with the entry, which goes before this object;
    // a call queued to a deleted object is dropped.
    CopilotService *service = this;
    const std::function<void()> onDropped = [service, token] {
        const auto end = [service, token] { service->endDroppedConversation(token); };
        QMetaObject::invokeMethod(service, end, Qt::QueuedConnection);
    };
    // The request's registered tools and tool callback belong to this conversation from now on.
    ConversationState state{token, std::nullopt, continuation, std::exchange(m_registeredTools, {}),
                            m_onToolInvocation, {}};
    state.dropWatch = std::make_shared<std::stop_callback<std::function<void()>>>(continuation.stopToken(), onDropped);
    m_activeConversations.insert(token, std::move(state));
}

void CopilotService::endDroppedConversation(const QString &token)
{
    const auto entry = m_activeConversations.find(token);
    if (entry == m_activeConversations.end())
        return;
    logLine(QStringLiteral("⏹️"), copilotLogTag, QStringLiteral("Conversation dropped by its reader: ") + token);
    m_activeConversations.erase(entry);
}

void CopilotService::updateConversationId(const QString &token, const QString &conversationId)
{
    if (auto entry = m_activeConversations.find(token); entry != m_activeConversations.end())
        entry->conversationId = conversationId;
}

void CopilotService::failConversation(const QString &token, const std::exception_ptr &error)
{
    const auto entry = m_activeConversations.find(token);
    if (entry == m_activeConversations.end())
        return;
    if (entry->continuation)
        entry->continuation->fail(error);
    m_activeConversations.erase(entry);
}

void CopilotService::failAllConversations(const std::exception_ptr &error)
{
    const auto conversations = std::exchange(m_activeConversations, {});
    for (const ConversationState &state : conversations) {
        if (state.continuation) {
            ChannelWriter<CopilotChatChunk> writer = *state.continuation;
            writer.fail(error);
        }
    }
}

Channel<CopilotChatChunk> CopilotService::createConversation(QString message, std::optional<QString> model,
                                                             std::optional<QString> context)
{
    const QString token = QStringLiteral("conversation/create:") + text::uuidText(QUuid::createUuid());
    ConversationCreateParams params;
    params.workDoneToken = token;
    params.turns = {TurnSchema{context && !context->isEmpty() ? *context + QStringLiteral("\n\nUser: ") + message
                                                              : message}};
    params.capabilities = {true, {}};
    params.computeSuggestions = true;
    params.source = QStringLiteral("panel");
    params.model = model ? model : m_selectedModelId;
    params.workspaceFolder = m_workspaceRootPath;
    params.userLanguage = copilotUserLanguage();
    params.chatMode = QStringLiteral("Agent");
    params.needToolCallConfirmation = false;

    auto [writer, channel] = makeChannel<CopilotChatChunk>();
    registerConversation(token, writer);
    spawn(openConversation(QPointer<CopilotService>(this), token, QStringLiteral("conversation/create"), params.toJson(),
                           writer.stopToken()),
          QStringLiteral("Copilot conversation"));
    return std::move(channel);
}

Channel<CopilotChatChunk> CopilotService::sendTurn(QString conversationId, QString message, std::optional<QString> model)
{
    const QString token = QStringLiteral("conversation/turn:") + text::uuidText(QUuid::createUuid());
    TurnCreateParams params;
    params.workDoneToken = token;
    params.conversationId = conversationId;
    params.message = {QStringLiteral("text"), message};
    params.model = model ? model : m_selectedModelId;
    params.workspaceFolder = m_workspaceRootPath;

    auto [writer, channel] = makeChannel<CopilotChatChunk>();
    registerConversation(token, writer);
    spawn(openConversation(QPointer<CopilotService>(this), token, QStringLiteral("conversation/turn"), params.toJson(),
                           writer.stopToken()),
          QStringLiteral("Copilot turn"));
    return std::move(channel);
}

QCoro::Task<void> CopilotService::openConversation(QPointer<CopilotService> self, QString token, QString method,
                                                   QJsonObject params, std::stop_token readerGone)
{
    if (!self)
        co_return;
    std::exception_ptr failure;
    std::optional<ConversationCreateResponse> response;
    try {
        // The reader leaving cancels the request with the server.
        const QJsonValue result = co_await self->m_client.sendRequest(method, params, readerGone);
        response = decodeCopilotResult<ConversationCreateResponse>(result, &ConversationCreateResponse::fromJson);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // A long turn may outlast the request's time limit while its progress
        // still arrives; its end then comes from the progress, or from the
        // server going away.
        bool timedOut = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CopilotLSPError &e) {
            timedOut = e.kind() == CopilotLSPErrorKind::timeout;
        } catch (...) {
            // Any other failure ends the conversation below, with its text.
        }
        const auto entry = self->m_activeConversations.constFind(token);
        if (timedOut && entry != self->m_activeConversations.constEnd() && entry->turnId)
            co_return;
        self->failConversation(token, failure);
        co_return;
    }
    // A turn keeps the caller's conversation id until its begin report names one.
    if (method == u"conversation/create" && response->conversationId)
        self->updateConversationId(token, *response->conversationId);
}

QCoro::Task<void> CopilotService::runProgressLoop(QPointer<CopilotService> self, std::stop_token stop)
{
    if (!self)
        co_return;
    Channel<ProgressNotification> progress = self->m_client.takeProgressStream();
    if (!progress.isValid())
        co_return;
    self->m_progressDispatched = 0;
    self->m_progressOpen = true;
    // However the loop ends, no tool invocation waits on it any more.
    struct ProgressClosed {
        QPointer<CopilotService> service;
        ~ProgressClosed()
        {
            if (service) {
                service->m_progressOpen = false;
                service->releaseProgressWaiters(true);
            }
        }
    } closed{self};
    while (std::optional<ProgressNotification> notification = co_await progress.next(stop)) {
        if (!self)
            co_return;
        self->dispatchProgress(*notification);
        ++self->m_progressDispatched;
        self->releaseProgressWaiters(false);
    }
    // The server's output ended: no conversation of this run can finish any more.
    if (self)
        self->failAllConversations(self->m_serverEndError ? self->m_serverEndError
                                                          : std::make_exception_ptr(CopilotLSPError::serverStopped()));
}

void CopilotService::dispatchProgress(const ProgressNotification &notification)
{
    const auto entry = m_activeConversations.find(notification.token);
    if (entry == m_activeConversations.end())
        return;
    const std::optional<QString> kind = json::as<QString>(notification.value.value(QStringLiteral("kind")));
    if (!kind)
        return;
    const auto yield = [&entry](CopilotChatChunk chunk) {
        if (entry->continuation)
            entry->continuation->push(std::move(chunk));
    };
    try {
        if (*kind == u"begin") {
            const ConversationProgressBegin begin = ConversationProgressBegin::fromJson(notification.value);
            entry->conversationId = begin.conversationId;
            entry->turnId = begin.turnId;
            CopilotChatChunk chunk;
            chunk.type = CopilotChatChunk::Type::begin;
            chunk.conversationId = begin.conversationId;
            chunk.turnId = begin.turnId;
            yield(std::move(chunk));
        } else if (*kind == u"report") {
            const ConversationProgressReport report = ConversationProgressReport::fromJson(notification.value);
            QStringList replies;
            if (report.reply && !report.reply->isEmpty()) {
                replies.append(*report.reply);
            } else if (report.editAgentRounds) {
                for (const EditAgentRound &round : *report.editAgentRounds) {
                    if (round.reply && !round.reply->isEmpty())
                        replies.append(*round.reply);
                }
            }
            for (const QString &reply : replies) {
                CopilotChatChunk chunk;
                chunk.type = CopilotChatChunk::Type::content;
                chunk.conversationId = entry->conversationId;
                chunk.content = reply;
                yield(std::move(chunk));
            }
        } else if (*kind == u"end") {
            const ConversationProgressEnd end = ConversationProgressEnd::fromJson(notification.value);
            if (end.error) {
                failConversation(notification.token,
                                 std::make_exception_ptr(CopilotServiceError::conversationFailed(
                                     end.error->message.value_or(QStringLiteral("Unknown error")))));
                return;
            }
            CopilotChatChunk chunk;
            chunk.type = CopilotChatChunk::Type::end;
            chunk.conversationId = entry->conversationId;
            if (end.followUp)
                chunk.followUp = end.followUp->toJson();
            chunk.title = end.title;
            yield(std::move(chunk));
            if (entry->continuation)
                entry->continuation->finish();
            m_activeConversations.erase(entry);
        }
    } catch (const json::JsonError &e) {
        logLine(QStringLiteral("❌"), copilotLogTag,
                QStringLiteral("Failed to decode %1 progress: %2").arg(*kind, e.message()));
    }
}

} // namespace tandro
