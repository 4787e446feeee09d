// MCPConnection: one protocol connection to one tool server: handshake, tool list, calls and end.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "toolserver/MCPLogger.h"
#include "toolserver/MCPProcessTransport.h"
#include "toolserver/MCPRecords.h"

#include <QJsonValue>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

class MCPProtocolClient;

enum class MCPConnectionErrorKind { initializationFailed, notConnected };
class MCPConnectionError : public KindError<MCPConnectionError, MCPConnectionErrorKind> {
public:
    using KindError::KindError;
    static MCPConnectionError initializationFailed(const QString &reason)
    {
        return {Kind::initializationFailed, QStringLiteral("Failed to initialize MCP connection: ") + reason};
    }
    static MCPConnectionError notConnected()
    {
        return {Kind::notConnected, QStringLiteral("MCP connection is not active")};
    }
};

struct MCPConnectionOptions {
    MCPProcessTransportOptions transport;
    // Limits of one request; the handshake's limit is the caller's.
    Duration listTimeout = std::chrono::seconds(60);
    Duration callTimeout = std::chrono::minutes(5);
    // Pages of the tool list read at most (a server that keeps sending a
    // cursor must not keep the client busy for ever).
    int maxToolPages = 100;
    Clock *clock = nullptr;
};

// One protocol connection to one tool server: the handshake, the tool list,
// tool calls and the end. Every initialize() makes a new process transport.
// Main thread only; process events are forwarded as signals.
class MCPConnection : public QObject {
    Q_OBJECT
public:
    using Options = MCPConnectionOptions;

    explicit MCPConnection(MCPClientConfiguration configuration, Options options = {}, QObject *parent = nullptr);
    ~MCPConnection() override;

    const MCPClientConfiguration &configuration() const { return m_configuration; }
    const MCPLogger &logger() const { return m_logger; }
    bool isRunning() const { return m_running; }
    const std::optional<MCPServerInfo> &serverInfo() const { return m_serverInfo; }
    const std::optional<MCPServerCapabilities> &capabilities() const { return m_capabilities; }
    // The server's process id (0 before a launch).
    qint64 processId() const;

    void start();
    // Launches the server and performs the handshake; errors pass unchanged.
    QCoro::Task<MCPInitializeResult> initialize(std::stop_token stop = {});
    // Every page of the server's tool list, in the server's order.
    QCoro::Task<QList<MCPTool>> listTools(std::stop_token stop = {});
    QCoro::Task<MCPToolResult> callTool(QString name, MCPToolArguments arguments, std::stop_token stop = {});
    // Ends the connection and begins stopping the server's process.
    void stop();
    // Waits until the process of the last handshake has ended.
    QCoro::Task<void> waitForExit();
    // Once the process of the last handshake has ended, what the user is
    // told: "Server process exited with code 1", then the last lines of its
    // standard error with the environment's values and anything that looks
    // like a credential masked. Nothing while it runs.
    std::optional<QString> exitReport() const;

    // A server's JSON schema of a tool's arguments as the tool record keeps
    // it: whole and recursive ("properties", "required", "items", "enum",
    // "description", "default"), in the forms every provider takes:
    //
    //   the server gives                     the tool record keeps
    //   "type" a known name                  that name
    //   "type" an unknown name               "string"
    //   "type" a list (["string","null"])    its first known name other than "null", else "string"
    //   no "type", "anyOf"/"oneOf"           the first alternative that is not the null schema,
    //                                        with the outer description and default
    //   no "type", "properties" / "items"    "object" / "array"
    //   no "type" otherwise                  "string"
    //   "enum" with values that are not text left out
    //   other keywords ("$ref", "format", "minimum", …)   left out
    //
    // A schema nested deeper than 12 levels, or of more than 2000 schemas, is
    // cut there (the deepest keep their type), with a log line naming the tool.
    static MCPToolInputSchema convertInputSchema(const QJsonValue &schema, const QString &toolName = {});
    static MCPServerCapabilities convertCapabilities(const QJsonObject &declared);
    static MCPToolContent convertContent(const QJsonObject &item);

Q_SIGNALS:
    void didStart();
    void didTerminate(int exitCode);
    void didReceiveStderr(const QString &text);
    // The process of the current handshake ended without stop(): it crashed
    // or quit. Carries exitReport(). Follows didTerminate.
    void didEndUnexpectedly(const QString &report);
    // The server said its tool list changed ("notifications/tools/list_changed").
    void toolListChanged();

private:
    MCPClientConfiguration m_configuration;
    Options m_options;
    MCPLogger m_logger;
    std::shared_ptr<MCPProcessTransport> m_transport;
    std::shared_ptr<MCPProtocolClient> m_client;
    std::optional<MCPServerInfo> m_serverInfo;
    std::optional<MCPServerCapabilities> m_capabilities;
    bool m_running = false;
};

} // namespace tandro
