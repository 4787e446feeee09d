// Starting and stopping the server, and the connection, sign-in, models and workspace it publishes.
#include "copilot/CopilotService.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "base/Text.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotModelFetcher.h"
#include "copilot/CopilotResults.h"
#include "copilot/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QUuid>

namespace tandro {

namespace {

// Joins the client, the sign-in, the conversations and the tool invoker into one service with
// observable state. start() launches the process and completes the initialize handshake before it
// marks the service connected, starts the progress and tool handling and checks the sign-in.
// stop() and handleServerTerminated() undo this: the first fails open conversations at once, the
// second leaves that to the progress task. The workspace root is part of the handshake, so
// changing it while connected restarts the server. createConversation() and sendTurn() build the
// parameters and let the conversations object send them and return the channel of chunks.
const QString copilotLogTag = QStringLiteral("[COPILOT]");

// Gives the language code of the default locale, such as "de" for a German one. The C locale and
// AnyLanguage name no real language, so they give nullopt.
std::optional<QString> copilotUserLanguage()
{
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return std::nullopt;
    return QLocale::languageToCode(language);
}

} // namespace

CopilotService::CopilotService(CopilotLSPClient &client, Clock *clock, QObject *parent)
    : QObject(parent), m_client(client), m_clock(clock ? *clock : Clock::system()), m_conversations(client),
      m_tools(client, m_conversations), m_signIn(client, m_clock, [this] { return fetchModels(); })
{
    connect(&m_client, &CopilotLSPClient::didTerminate, this, &CopilotService::handleServerTerminated);
    connect(&m_signIn, &CopilotSignIn::statusChanged, this, &CopilotService::authStatusChanged);
    connect(&m_tools, &CopilotToolInvoker::onToolInvocationChanged, this, &CopilotService::onToolInvocationChanged);
}

CopilotService::~CopilotService()
{
    // Conversations still open are ended with an error here, so their readers learn that no more
    // chunks will follow.
    m_conversations.failAll(std::make_exception_ptr(CopilotLSPError::serverStopped()));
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

void CopilotService::setOnContextRequest(CopilotLSPClient::ContextHandler handler)
{
    m_onContextRequest = std::move(handler);
    m_client.setOnContextRequest(m_onContextRequest);
    // Emitted on every call, even for the same handler, because two std::function objects cannot
    // be compared.
    Q_EMIT onContextRequestChanged();
}

// Clears the account on this side only and sends nothing to the server; signOut() and
// checkUserAssociation() make that request themselves. With the stored user id removed,
// checkUserAssociation() finds no earlier user until associateWithUser() writes one again.
void CopilotService::clearAccount()
{
    m_signIn.setStatus(CopilotAuthStatus::disconnected());
    setModels({});
    setSelectedModelId(std::nullopt);
    const auto preferences = appPaths::openPreferences();
    preferences->remove(QString::fromLatin1(associatedUserKey));
    appPaths::savePreferences(*preferences);
}

// ---- lifecycle ------------------------------------------------------------------------

QCoro::Task<void> CopilotService::start()
{
    if (m_isConnected)
        co_return;
    if (m_starting) {
        // One start at a time: a second caller shares the outcome of the first.
        const OneShot<> outcome = m_startOutcome;
        // Waits on a local copy, so nothing is read from the service after the wait, when it may
        // already be deleted.
        co_await outcome.wait();
        co_return;
    }
    // The flag and the outcome are set before the first wait, so a call that arrives during that
    // wait finds both and joins this start.
    m_starting = true;
    OneShot<> outcome;
    m_startOutcome = outcome;
    // The service may be deleted while its start waits on the server: after
    // each wait the frame checks before it touches a member.
    const QPointer<CopilotService> self(this);
    // The error is carried out of the try block so that success and failure both pass the deletion
    // check below before a member is touched.
    std::exception_ptr failure;
    try {
        co_await startOnce(self);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the service gone, m_starting cannot be reset; the waiting callers and this one get
    // serverStopped, whatever startOnce() reported.
    if (!self) {
        outcome.fail(CopilotLSPError::serverStopped());
        throw CopilotLSPError::serverStopped();
    }
    // Reset before the outcome is delivered, so a waiter that resumes after a failure and calls
    // start() again begins a new attempt instead of joining the finished one.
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
    // co_await is not allowed inside a catch block, so the error is kept here and the client is
    // stopped after the block.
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
    if (!m_conversations.active().isEmpty())
        m_conversations.failAll(m_conversations.endError());
    // Dropped only after the leftover conversations above have been failed with it, so the old
    // server's error does not carry over to the new run.
    m_conversations.setServerEndError(nullptr);
    setConnected(true);
    m_conversations.startProgress();
    m_tools.start();
    co_await m_signIn.checkStatus();
}

QCoro::Task<void> CopilotService::stop()
{
    if (!m_isConnected)
        co_return;
    // Progress, tools and sign-in polling are halted and the open conversations failed before the
    // process is ended, so those conversations report a requested stop rather than a lost server.
    m_conversations.stopProgress();
    m_tools.stop();
    m_signIn.cancelPolling();
    m_conversations.failAll(std::make_exception_ptr(CopilotLSPError::serverStopped()));
    m_conversations.setServerEndError(nullptr);
    co_await m_client.stop();
    setConnected(false);
    m_signIn.setStatus(CopilotAuthStatus::disconnected());
    // The selected model id is kept, unlike in clearAccount(), so the choice survives a restart.
    setModels({});
}

void CopilotService::handleServerTerminated(int exitCode)
{
    // An exit during the handshake needs no teardown here: the awaited request fails and
    // startOnce() passes that error on.
    if (!m_isConnected)
        return;
    // The server went away on its own: the next request starts it again. The
    // progress task reads what the server wrote before it left, then ends the
    // open conversations with this error.
    m_conversations.setServerEndError(std::make_exception_ptr(CopilotLSPError::serverTerminated(exitCode)));
    m_tools.stop();
    m_signIn.cancelPolling();
    setConnected(false);
    m_signIn.setStatus(CopilotAuthStatus::disconnected());
    setModels({});
}

QCoro::Task<void> CopilotService::setWorkspaceRoot(QString path)
{
    // An empty path means no workspace root, which is stored as nullopt rather than as an empty
    // string.
    std::optional<QString> root;
    if (!path.isEmpty())
        root = path;
    co_await setWorkspaceRootPath(root);
}

QCoro::Task<void> CopilotService::setWorkspaceRootPath(std::optional<QString> path)
{
    // Compared before the assignment below; afterwards both values would be equal and the restart
    // would never happen.
    const bool unchanged = path == m_workspaceRootPath;
    assignProperty(this, m_workspaceRootPath, path, &CopilotService::workspaceRootPathChanged);
    if (!m_isConnected || unchanged)
        co_return;
    co_await stop();
    // A failed restart is logged and not passed to the caller. The new root stays stored, so the
    // next start sends it.
    try {
        co_await start();
    } catch (const std::exception &e) {
        logLine(lcCopilot(), QStringLiteral("❌"), copilotLogTag,
                QStringLiteral("Failed to restart Copilot, left stopped until the next request: ") + errorMessage(e));
    }
}

CopilotInitializeParams CopilotService::initializeParams() const
{
    CopilotInitializeParams params;
    // Under the language server protocol, a server may watch this process id and exit when its
    // parent is gone.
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
    // The decoded record is not used; decoding only checks the answer, and one that does not read
    // fails the start with an RPC error.
    copilotresult::decode<CopilotInitializeResult>(result, &CopilotInitializeResult::fromJson);
    // The protocol requires this notification after the initialize answer and before other
    // requests, so startOnce() checks the sign-in only later.
    co_await client.sendNotification(QStringLiteral("initialized"));
}

// Returns true only when a different user was stored: "u1" stored and "u2" current clears the
// account. With no current user, nothing stored or the same id, it returns false and changes
// nothing.
QCoro::Task<bool> CopilotService::checkUserAssociation(std::optional<QString> currentUserId)
{
    if (!currentUserId)
        co_return false;
    const QString stored = appPaths::openPreferences()->value(QString::fromLatin1(associatedUserKey)).toString();
    if (stored.isEmpty() || stored == *currentUserId)
        co_return false;
    logLine(lcCopilot(), QStringLiteral("🔄"), copilotLogTag, QStringLiteral("Tandro user changed - clearing Copilot auth"));
    // Cleared before the request, so the earlier user's account is gone here even when the server
    // cannot be reached.
    clearAccount();
    if (m_isConnected) {
        try {
            co_await m_client.sendRequest(QStringLiteral("signOut"));
        } catch (const std::exception &e) {
            logLine(lcCopilot(), QStringLiteral("⚠️"), copilotLogTag,
                    QStringLiteral("Failed to sign out from Copilot LSP, its sign-in cleared here only: ") +
                        errorMessage(e));
        }
    }
    co_return true;
}

void CopilotService::associateWithUser(const QString &userId)
{
    appPaths::writePreference(*appPaths::openPreferences(), QString::fromLatin1(associatedUserKey), userId);
}

// ---- account ----------------------------------------------------------------------------

QCoro::Task<void> CopilotService::signOut()
{
    // The request comes first and its error goes to the caller, so a failed sign-out leaves the
    // local account as it was. checkUserAssociation() works the other way round.
    co_await m_client.sendRequest(QStringLiteral("signOut"));
    m_signIn.cancelPolling();
    clearAccount();
}

QCoro::Task<void> CopilotService::fetchModels()
{
    const QPointer<CopilotService> self(this);
    auto fetch = CopilotModelFetcher::fetchChatModels(&m_client);
    QList<CopilotModel> chatModels = co_await std::move(fetch);
    if (!self)
        throw CopilotLSPError::serverStopped();
    setModels(std::move(chatModels));
    // An existing choice is kept. Otherwise the first model is taken, which is the default chat
    // model when the list has one, since chatModelsOf() sorts it to the front.
    if (!m_selectedModelId && !m_availableModels.isEmpty())
        setSelectedModelId(m_availableModels.first().id);
}

// ---- tools and conversations ------------------------------------------------------------

QCoro::Task<void> CopilotService::registerTools(QList<ToolDefinition> tools)
{
    co_await registerCopilotTools(std::move(tools));
}

QCoro::Task<QList<CopilotRegisteredTool>> CopilotService::registerCopilotTools(QList<ToolDefinition> tools)
{
    // Fails at once when not connected; registering tools does not start the server.
    if (!m_isConnected)
        throw CopilotServiceError::notConnected();
    auto registration = m_tools.registerTools(std::move(tools));
    co_return co_await std::move(registration);
}

Channel<CopilotChatChunk> CopilotService::createConversation(QString message, std::optional<QString> model,
                                                             std::optional<QString> context)
{
    // The same token goes into the parameters and to open(), which lets progress reports be
    // matched to this conversation. The random UUID keeps two conversations apart.
    const QString token = QStringLiteral("conversation/create:") + text::uuidText(QUuid::createUuid());
    ConversationCreateParams params;
    params.workDoneToken = token;
    // Context "A" with message "B" is sent as "A", a blank line, then "User: B". Missing or empty
    // context sends the message alone.
    params.turns = {TurnSchema{context && !context->isEmpty() ? *context + QStringLiteral("\n\nUser: ") + message
                                                              : message}};
    params.capabilities = {true, {}};
    params.computeSuggestions = true;
    params.source = QStringLiteral("panel");
    // A model given by the caller wins over the selected one; when neither is set, the field stays
    // empty.
    params.model = model ? model : m_selectedModelId;
    params.workspaceFolder = m_workspaceRootPath;
    params.userLanguage = copilotUserLanguage();
    params.chatMode = QStringLiteral("Agent");
    params.needToolCallConfirmation = false;
    // The request's registered tools and tool callback belong to this conversation from now on.
    return m_conversations.open(token, QStringLiteral("conversation/create"), params.toJson(),
                                m_tools.takeRegisteredTools(), m_tools.onToolInvocation());
}

Channel<CopilotChatChunk> CopilotService::sendTurn(QString conversationId, QString message, std::optional<QString> model)
{
    // The token belongs to this turn alone, so each turn has its own channel, while conversationId
    // ties it to the conversation the server already holds.
    const QString token = QStringLiteral("conversation/turn:") + text::uuidText(QUuid::createUuid());
    TurnCreateParams params;
    params.workDoneToken = token;
    params.conversationId = conversationId;
    params.message = {QStringLiteral("text"), message};
    params.model = model ? model : m_selectedModelId;
    params.workspaceFolder = m_workspaceRootPath;
    return m_conversations.open(token, QStringLiteral("conversation/turn"), params.toJson(),
                                m_tools.takeRegisteredTools(), m_tools.onToolInvocation());
}

} // namespace tandro
