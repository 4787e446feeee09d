// MCPServerConnection: the observable record of one started tool server, with a rolling log.
#pragma once

#include "toolserver/MCPConnection.h"
#include "toolserver/MCPRecords.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

struct MCPLogEntry {
    enum class LogType { info, stderr, error, success };
    QUuid id;
    QDateTime timestamp;
    LogType type = LogType::info;
    QString message;
};

// The observable record of one started tool server: its connection, state,
// handshake answer, tools, last error and a rolling log of the newest 100
// entries. Main thread. Every change is posted to the event loop and takes
// effect after the current step, in posting order; a state change, server
// information, a tool list or clearing posts its own log line again, so that
// line lands after everything posted before it took effect.
class MCPServerConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxLogEntries = 100;

    MCPServerConnection(QUuid id, MCPClientConfiguration configuration, MCPConnection::Options options = {},
                        QObject *parent = nullptr);
    ~MCPServerConnection() override;

    const QUuid &id() const { return m_id; }
    const MCPClientConfiguration &configuration() const { return m_configuration; }
    MCPConnection &connection() { return *m_connection; }
    const MCPConnectionState &state() const { return m_state; }
    const std::optional<MCPServerInfo> &serverInfo() const { return m_serverInfo; }
    const std::optional<MCPServerCapabilities> &capabilities() const { return m_capabilities; }
    const QList<MCPTool> &tools() const { return m_tools; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    const QList<MCPLogEntry> &logs() const { return m_logs; }

    void addLog(MCPLogEntry::LogType type, const QString &message);
    void applyState(const MCPConnectionState &state);
    void setServerInfo(const MCPServerInfo &info, const MCPServerCapabilities &capabilities);
    void setTools(const QList<MCPTool> &tools);
    void clearLogs();
    void logToolListFailure(const QString &errorText);

Q_SIGNALS:
    void stateChanged();
    void serverInfoChanged();
    void capabilitiesChanged();
    void toolsChanged();
    void lastErrorChanged();
    void logsChanged();

private:
    void post(std::function<void()> work);
    void appendEntries(QList<MCPLogEntry> entries);
    void receiveStderr(const QString &text);

    QUuid m_id;
    MCPClientConfiguration m_configuration;
    std::unique_ptr<MCPConnection> m_connection;
    MCPConnectionState m_state;
    std::optional<MCPServerInfo> m_serverInfo;
    std::optional<MCPServerCapabilities> m_capabilities;
    QList<MCPTool> m_tools;
    std::optional<QString> m_lastError;
    QList<MCPLogEntry> m_logs;
    // Standard-error chunks that arrived since anything else was posted: a
    // server that floods its log costs one log update per event-loop turn,
    // not one per chunk, and the order of entries stays the order of events.
    std::shared_ptr<QStringList> m_stderrBatch;
};

} // namespace tandro
