// MCPClientService: the owner of every tool-server connection, their tools in one list, calls routed.
#pragma once

#include "agent/tools/ToolServerClientAndSwitches.h"
#include "base/Clock.h"
#include "store/MCPServerEntity.h"
#include "toolserver/MCPConnection.h"
#include "toolserver/MCPServerConnection.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

class MCPServerRepository;
class ModelContext;

struct MCPClientServiceOptions {
    MCPConnectionOptions connection;
    Duration handshakeLimit = std::chrono::seconds(30);
    Duration restartDelay = std::chrono::milliseconds(500);
    Clock *clock = nullptr;
};

// The owner of every tool-server connection: starts the servers the user
// enabled (and the editor's own server when its bridge is installed), keeps
// one MCPServerConnection per started server, publishes the tools of the
// ready ones as one list and routes tool calls to the right server. Main
// thread. Stopping a server ends its process by closing its input, then
// SIGTERM, then SIGKILL; shutdown() does that for all and waits.
class MCPClientService : public QObject, public ToolServerClientProtocol {
    Q_OBJECT
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
public:
    // Whether the editor's tool-server bridge is installed; answered once.
    using BridgeProbe = std::function<QCoro::Task<bool>()>;
    // Writes a changed stored server back.
    using ServerSaver = std::function<QCoro::Task<void>(MCPServerEntity)>;

    using Options = MCPClientServiceOptions;

    MCPClientService(MCPServerRepository &repository, BridgeProbe bridgeProbe, ServerSaver saveServer,
                     Options options = {}, QObject *parent = nullptr);
    ~MCPClientService() override;

    // Saving through the store: the server's row is updated and saved.
    static ServerSaver savingTo(ModelContext &context);

    // The bridge check, then one start task per enabled server, oldest first.
    // Returns once every start was launched; never throws.
    QCoro::Task<void> startEnabledServers();
    // Starts the server unless it is already in connections (in any state).
    QCoro::Task<void> connect(MCPServerEntity server);
    QCoro::Task<void> restart(MCPServerEntity server);
    void stop(QUuid serverId);
    // Stops every server and waits until their processes have ended.
    QCoro::Task<void> shutdown();
    void refreshAllTools();
    bool isBuiltInServer(const QString &name) const;
    // Adds or re-enables the built-in editor server; leaves one the user
    // switched off alone. Never throws.
    QCoro::Task<void> checkMCPBridge();

    // The server must be connected and ready, else notConnected.
    QCoro::Task<MCPToolResult> callTool(QUuid serverId, QString toolName, MCPToolArguments arguments,
                                        std::stop_token stop = {});

    bool isStarting() const { return m_isStarting; }
    const QMap<QUuid, std::shared_ptr<MCPServerConnection>> &serverConnections() const { return m_connections; }
    std::shared_ptr<MCPServerConnection> serverConnection(const QUuid &serverId) const;

    // ToolServerClientProtocol
    QList<ToolServerConnection> connections() const override;
    QList<MCPToolWithServer> allTools() const override { return m_allTools; }
    QCoro::Task<ToolServerAnswer> callTool(QUuid serverId, QString toolName, QJsonObject arguments,
                                           std::stop_token stop) override;

Q_SIGNALS:
    void connectionsChanged();
    void isStartingChanged();
    void allToolsChanged();

private:
    static QCoro::Task<void> runStart(QPointer<MCPClientService> self, std::weak_ptr<MCPServerConnection> weak,
                                      Duration limit, Clock *clock);
    static QCoro::Task<void> retire(QPointer<MCPClientService> self, std::shared_ptr<MCPServerConnection> server);
    // Asks a ready server for its tools again (it said they changed).
    static QCoro::Task<void> reloadTools(QPointer<MCPClientService> self, std::weak_ptr<MCPServerConnection> weak);
    void setStarting(bool starting);
    Clock &clock() const { return m_options.clock ? *m_options.clock : Clock::system(); }

    MCPServerRepository &m_repository;
    BridgeProbe m_bridgeProbe;
    ServerSaver m_saveServer;
    Options m_options;
    QMap<QUuid, std::shared_ptr<MCPServerConnection>> m_connections;
    // Stopped servers whose processes have not ended yet.
    QList<std::shared_ptr<MCPServerConnection>> m_retiring;
    QList<MCPToolWithServer> m_allTools;
    std::optional<bool> m_bridgeAvailable;
    bool m_isStarting = false;
};

} // namespace tandro
