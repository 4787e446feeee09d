// Starting and restarting tool servers, their states and tool lists, and routing each call to its server.
#include "toolserver/MCPClientService.h"

#include "base/Async.h"
#include "base/Log.h"
#include "platform/sqlite/ModelContext.h"
#include "store/MCPServerRepository.h"
#include "toolserver/Logging.h"
#include "toolserver/MCPGallery.h"
#include "toolserver/MCPLaunch.h"

#include <QMetaObject>

#include <qcoro/qcorotimer.h>

namespace tandro {

namespace {

// Runs one connection per started tool server, merges the tools of the ready ones into one list
// and sends each call to its server. connect registers a connection in m_connections and spawns
// runStart, which does the handshake, reads the tools and ends in ready or error. State changes
// and tool-list signals lead back to refreshAllTools. stop moves a connection to m_retiring, where
// it stays until its process has exited. Several coroutines hold the service through a QPointer,
// because it may be destroyed while they wait.
ToolServerState toolServerStateOf(const MCPConnectionState &state)
{
    switch (state.kind) {
    case MCPConnectionState::Kind::disconnected:
        return ToolServerState::disconnected;
    case MCPConnectionState::Kind::connecting:
        return ToolServerState::connecting;
    case MCPConnectionState::Kind::initializing:
        return ToolServerState::initializing;
    case MCPConnectionState::Kind::ready:
        return ToolServerState::ready;
    case MCPConnectionState::Kind::error:
        return ToolServerState::error;
    }
    // The switch has no default, so a compiler can warn about an unhandled kind; a value outside
    // the enum reads as disconnected.
    return ToolServerState::disconnected;
}

// Cancels the handshake limit with the frame that set it.
struct MCPHandshakeTimerGuard {
    Clock *clock;
    // 0 means that no timer was set, and the destructor then cancels nothing.
    Clock::TimerId id = 0;
    ~MCPHandshakeTimerGuard()
    {
        if (id)
            clock->cancel(id);
    }
};

// The row is taken by value so the coroutine owns its copy. Being a coroutine, it hands an
// exception from update or save to whoever awaits the task.
QCoro::Task<void> saveMCPServerRow(ModelContext *context, MCPServerEntity server)
{
    ModelContext::OwnChanges own(*context);
    context->update(server);
    context->save();
    co_return;
}

} // namespace

MCPClientService::MCPClientService(MCPServerRepository &repository, BridgeProbe bridgeProbe, ServerSaver saveServer,
                                   Options options, QObject *parent)
    : QObject(parent), m_repository(repository), m_bridgeProbe(std::move(bridgeProbe)),
      m_saveServer(std::move(saveServer)), m_options(std::move(options))
{
}

// Only asks the processes to end and does not wait; a caller that needs them gone must await
// shutdown() first. Servers in m_retiring were already told to stop by stop().
MCPClientService::~MCPClientService()
{
    for (const auto &server : std::as_const(m_connections))
        server->connection().stop();
}

// The returned function keeps a bare pointer to the context, so the context must outlive every use
// of it.
MCPClientService::ServerSaver MCPClientService::savingTo(ModelContext &context)
{
    ModelContext *target = &context;
    return [target](MCPServerEntity server) { return saveMCPServerRow(target, std::move(server)); };
}

void MCPClientService::setStarting(bool starting)
{
    if (m_isStarting == starting)
        return;
    m_isStarting = starting;
    Q_EMIT isStartingChanged();
}

QCoro::Task<void> MCPClientService::startEnabledServers()
{
    QPointer<MCPClientService> self(this);
    setStarting(true);
    co_await checkMCPBridge();
    if (!self)
        co_return;
    QList<MCPServerEntity> servers;
    try {
        // Read after the bridge check, so that a row added there can be started in this same pass.
        servers = co_await m_repository.getEnabledServers();
    } catch (const std::exception &e) {
        logLine(lcToolserver(), QStringLiteral("❌"), QStringLiteral("MCP"), QStringLiteral("Could not load the tool servers: ") + errorMessage(e));
        // Without this, isStarting would stay true after a failed load.
        if (self)
            setStarting(false);
        co_return;
    }
    for (const MCPServerEntity &server : servers) {
        // Each server's process starts on a turn of the event loop of its
        // own, so the window is never held while they all start.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        // Returns once the start is spawned, not when the handshake ends, so a slow server does
        // not hold up the next one.
        co_await connect(server);
    }
    if (self)
        setStarting(false);
}

QCoro::Task<void> MCPClientService::connect(MCPServerEntity server)
{
    // A server in the error state is still in the map, so trying it again goes through restart,
    // which removes the entry first.
    if (m_connections.contains(server.id))
        co_return;
    const MCPClientConfiguration configuration = MCPClientConfiguration::fromEntity(server);
    // deleteLater puts the deletion off to the event loop, so the last reference may be dropped
    // while a signal of the connection is still being handled.
    auto connection = std::shared_ptr<MCPServerConnection>(
        new MCPServerConnection(server.id, configuration, m_options.connection),
        [](MCPServerConnection *c) { c->deleteLater(); });
    // Must come before the signals are wired and the start is spawned: the state handler looks the
    // connection up here, and a second connect for the same id stops at the check above.
    m_connections.insert(server.id, connection);
    // A server that leaves the ready state (its process ended) takes its
    // tools out of the list offered with the next request.
    const QUuid id = server.id;
    // The handler captures a bare pointer, since a shared one stored in the connection's own
    // signal would keep it alive for good.
    MCPServerConnection *raw = connection.get();
    QObject::connect(raw, &MCPServerConnection::stateChanged, this, [this, id, raw] {
        // After a restart the same id maps to a new connection, so late signals of the old one
        // fail this comparison. Reaching ready is skipped too, because runStart queues the refresh
        // for that.
        if (m_connections.value(id).get() != raw || raw->state().isReady())
            return;
        // While a server is still starting, none of its tools are in the list and a rebuild would
        // change nothing.
        if (std::any_of(m_allTools.cbegin(), m_allTools.cend(), [&id](const MCPToolWithServer &t) { return t.serverId == id; }))
            refreshAllTools();
    });
    const std::weak_ptr<MCPServerConnection> weak = connection;
    QObject::connect(&raw->connection(), &MCPConnection::toolListChanged, this, [this, weak] {
        spawn(reloadTools(QPointer<MCPClientService>(this), weak), QStringLiteral("MCP tool list"));
    });
    Q_EMIT connectionsChanged();
    connection->applyState(MCPConnectionState::connecting());
    connection->addLog(MCPLogEntry::LogType::info,
                       QStringLiteral("Command: ")
                           + MCPLaunch::maskedCommandLine(configuration.command, configuration.args,
                                                          configuration.envVars.values()));
    // The limit and the clock are passed along because runStart is static and may go on after the
    // service is gone.
    spawn(runStart(QPointer<MCPClientService>(this), connection, m_options.handshakeLimit, &clock()),
          QStringLiteral("MCP start ") + configuration.serverName);
}

QCoro::Task<void> MCPClientService::runStart(QPointer<MCPClientService> self, std::weak_ptr<MCPServerConnection> weak,
                                             Duration limit, Clock *clock)
{
    // The strong reference lasts as long as the frame, so stop() can drop the map entry during the
    // handshake without destroying the connection under it.
    const std::shared_ptr<MCPServerConnection> server = weak.lock();
    if (!server)
        co_return;
    MCPConnection &connection = server->connection();
    try {
        connection.start();
        server->applyState(MCPConnectionState::initializing());

        std::stop_source limitStop;
        // Tells the two causes of a CancelledError apart: the limit ran out, or something else
        // cancelled the handshake.
        bool timedOut = false;
        // Declared after timedOut and limitStop, so it is destroyed before them and the callback
        // cannot fire on variables that no longer exist.
        MCPHandshakeTimerGuard timer{clock};
        bool *flag = &timedOut;
        std::stop_source *source = &limitStop;
        // The flag is set before the stop request, because the request may resume the handshake at
        // once and the catch below reads the flag.
        timer.id = clock->callAfter(limit, [flag, source] {
            *flag = true;
            source->request_stop();
        });
        std::optional<MCPInitializeResult> result;
        try {
            result = co_await connection.initialize(limitStop.get_token());
        } catch (const CancelledError &) {
            // A timeout falls through with result still empty; other cancellations go on to the
            // outer catch.
            if (!timedOut)
                throw;
        }
        if (!result) {
            // Whole seconds, cut off: the default limit gives 30, and a limit of 1500 ms would
            // give 1.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            throw MCPConnectionError::initializationFailed(
                QStringLiteral("Timed out after %1 seconds waiting for server response").arg(seconds));
        }
        server->setServerInfo(result->serverInfo, result->capabilities);

        // A failed tool listing is only logged. The server can still become ready, just without a
        // list from this attempt.
        try {
            const QList<MCPTool> tools = co_await connection.listTools();
            server->setTools(tools);
        } catch (const std::exception &e) {
            server->logToolListFailure(errorMessage(e));
        }
        // A server whose process ended during the handshake is not ready.
        if (!connection.isRunning())
            throw Error(connection.exitReport().value_or(MCPConnectionError::notConnected().message()));
        server->applyState(MCPConnectionState::ready());
        // After the ready state has taken effect (it is posted first).
        if (self) {
            MCPClientService *service = self.data();
            // The service is also the context object of the queued call, so Qt drops the call if
            // the service is destroyed before delivery.
            QMetaObject::invokeMethod(service, [service] { service->refreshAllTools(); }, Qt::QueuedConnection);
        }
    } catch (const std::exception &e) {
        // A server that died during the handshake fails its requests with the
        // transport's "not connected"; how it ended says more.
        server->applyState(MCPConnectionState::error(connection.exitReport().value_or(errorMessage(e))));
    }
}

QCoro::Task<void> MCPClientService::restart(MCPServerEntity server)
{
    QPointer<MCPClientService> self(this);
    stop(server.id);
    try {
        // A fixed pause, 500 ms by default, not a wait for the old process to exit. A cancelled
        // sleep is swallowed, so the server is still connected again.
        co_await clock().sleep(m_options.restartDelay);
    } catch (const CancelledError &) {
    }
    if (self)
        co_await self->connect(server);
}

void MCPClientService::stop(QUuid serverId)
{
    const auto it = m_connections.find(serverId);
    if (it == m_connections.end())
        return;
    // Copied before the erase, which invalidates the iterator and drops the map's own reference.
    std::shared_ptr<MCPServerConnection> server = it.value();
    m_connections.erase(it);
    server->connection().stop();
    // Keeps the connection alive while its process ends and lets shutdown() find it.
    m_retiring.append(server);
    spawn(retire(QPointer<MCPClientService>(this), server), QStringLiteral("MCP stop"));
    Q_EMIT connectionsChanged();
    // The entry has left the map, so the state handler ignores this connection from now on; its
    // tools must be taken out here.
    refreshAllTools();
}

QCoro::Task<void> MCPClientService::retire(QPointer<MCPClientService> self, std::shared_ptr<MCPServerConnection> server)
{
    co_await server->connection().waitForExit();
    // The service may have gone during the wait; its list has then gone with it.
    if (self)
        self->m_retiring.removeOne(server);
}

QCoro::Task<void> MCPClientService::shutdown()
{
    // A copy of the keys, because stop() erases from the map being walked.
    const QList<QUuid> ids = m_connections.keys();
    for (const QUuid &id : ids)
        stop(id);
    // Also covers servers stopped before shutdown() was called. The copy is needed because retire
    // tasks remove entries from m_retiring while this loop waits.
    const QList<std::shared_ptr<MCPServerConnection>> ending = m_retiring;
    for (const auto &server : ending)
        co_await server->connection().waitForExit();
}

QCoro::Task<void> MCPClientService::reloadTools(QPointer<MCPClientService> self,
                                               std::weak_ptr<MCPServerConnection> weak)
{
    const std::shared_ptr<MCPServerConnection> server = weak.lock();
    if (!server || !server->state().isReady())
        co_return; // a server still starting reads its list when it is ready
    try {
        const QList<MCPTool> tools = co_await server->connection().listTools();
        server->setTools(tools);
    } catch (const std::exception &e) {
        // setTools was not reached, so this attempt replaces nothing in the server's list.
        server->logToolListFailure(errorMessage(e));
        co_return;
    }
    // After the new list has taken effect (it is posted).
    if (self) {
        MCPClientService *service = self.data();
        QMetaObject::invokeMethod(service, [service] { service->refreshAllTools(); }, Qt::QueuedConnection);
    }
}

// Builds the list anew instead of patching it: with one ready server of two tools and one in error
// with three, it holds two entries. The order follows the map's sorted ids, not the start order,
// and the signal goes out even if nothing changed.
void MCPClientService::refreshAllTools()
{
    QList<MCPToolWithServer> tools;
    for (const auto &server : std::as_const(m_connections)) {
        if (!server->state().isReady())
            continue;
        for (const MCPTool &tool : server->tools())
            tools.append({tool, server->id(), server->configuration().serverName});
    }
    m_allTools = std::move(tools);
    Q_EMIT allToolsChanged();
}

// The exact name must match both a server in the map, whatever its state, and a gallery entry
// marked as built in. The map is checked first, so the gallery is not read for a name that is not
// there.
bool MCPClientService::isBuiltInServer(const QString &name) const
{
    const bool connected = std::any_of(m_connections.cbegin(), m_connections.cend(), [&name](const auto &server) {
        return server->configuration().serverName == name;
    });
    if (!connected)
        return false;
    const auto entries = allMCPGalleryServers();
    return std::any_of(entries.cbegin(), entries.cend(), [&name](MCPGalleryServer s) {
        const MCPGalleryEntry entry = mcpGalleryEntry(s);
        return entry.isBuiltIn && entry.displayName == name;
    });
}

QCoro::Task<void> MCPClientService::checkMCPBridge()
{
    QPointer<MCPClientService> self(this);
    std::optional<MCPServerEntity> stored;
    try {
        stored = co_await m_repository.getServerByGalleryId(xcodeNativeGalleryId());
    } catch (const std::exception &e) {
        logLine(lcToolserver(), QStringLiteral("⚠️"), QStringLiteral("MCP"), QStringLiteral("Could not look up the Xcode server: ") + errorMessage(e));
        co_return;
    }
    if (stored) {
        // A server the user switched off stays off.
        if (!stored->isEnabled || stored->isBuiltIn)
            co_return;
        // Changes the local copy only; the store sees it just when a saver was given.
        stored->isBuiltIn = true;
        try {
            if (m_saveServer)
                co_await m_saveServer(*stored);
        } catch (const std::exception &e) {
            logLine(lcToolserver(), QStringLiteral("⚠️"), QStringLiteral("MCP"), QStringLiteral("Could not mark the Xcode server as built in: ") + errorMessage(e));
        }
        // An existing row ends the check here, so the probe is not asked about it.
        co_return;
    }
    // Empty means not asked yet. The answer is kept, false included, so later checks on this
    // service do not probe again.
    if (!m_bridgeAvailable) {
        bool available = false;
        // Without a probe the bridge counts as not installed.
        if (m_bridgeProbe)
            available = co_await m_bridgeProbe();
        if (!self)
            co_return;
        m_bridgeAvailable = available;
    }
    if (!*m_bridgeAvailable)
        co_return;
    const MCPGalleryEntry entry = mcpGalleryEntry(MCPGalleryServer::xcode);
    try {
        const QMap<QString, QString> noVariables;
        co_await m_repository.addServer(entry.displayName, entry.command, entry.args, noVariables, entry.id, true);
    } catch (const std::exception &e) {
        logLine(lcToolserver(), QStringLiteral("⚠️"), QStringLiteral("MCP"), QStringLiteral("Could not add the Xcode server: ") + errorMessage(e));
    }
}

std::shared_ptr<MCPServerConnection> MCPClientService::serverConnection(const QUuid &serverId) const
{
    // An unknown or already stopped id gives a null pointer.
    return m_connections.value(serverId);
}

QCoro::Task<MCPToolResult> MCPClientService::callTool(QUuid serverId, QString toolName, MCPToolArguments arguments,
                                                      std::stop_token stop)
{
    // Holding a reference keeps the connection alive through the call even if stop() removes it
    // from the map meanwhile.
    const std::shared_ptr<MCPServerConnection> server = m_connections.value(serverId);
    if (!server || !server->state().isReady())
        throw MCPConnectionError::notConnected();
    MCPToolResult result = co_await server->connection().callTool(toolName, std::move(arguments), stop);
    co_return result;
}

QList<ToolServerConnection> MCPClientService::connections() const
{
    QList<ToolServerConnection> out;
    for (const auto &server : m_connections) {
        const MCPConnectionState &state = server->state();
        // The message is passed on only in the error state; otherwise the text is empty.
        out.append({server->id(), server->configuration().serverName, toolServerStateOf(state),
                    state.kind == MCPConnectionState::Kind::error ? state.message : QString()});
    }
    return out;
}

QCoro::Task<ToolServerAnswer> MCPClientService::callTool(QUuid serverId, QString toolName, QJsonObject arguments,
                                                         std::stop_token stop)
{
    // The converted argument type selects the other callTool overload, whose exceptions pass
    // through unchanged. A server that is not ready therefore throws, while a result marked as an
    // error comes back through isError.
    const MCPToolResult result = co_await callTool(serverId, std::move(toolName), AnyCodable::mapFromJson(arguments), stop);
    ToolServerAnswer answer;
    for (const MCPToolContent &item : result.content)
        answer.content.append({item.type, item.text, item.data, item.mimeType});
    answer.isError = result.isError;
    co_return answer;
}

} // namespace tandro
