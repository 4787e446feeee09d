// What the tools need of the code index, the tool-server client and the tool switches, as interfaces.
#pragma once

#include "agent/MCPToolConversion.h"
#include "model/CodeIndexSearchProtocol.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

// What the tools need of services that sit above them in the module order:
// the project code index and the tool-server client. Those modules implement
// these interfaces; tests use doubles.
namespace tandro {

class ToolSettingsStore;


// ---- tool-server client -------------------------------------------------------

enum class ToolServerState { error, disconnected, connecting, initializing, ready };

// One started tool server.
struct ToolServerConnection {
    QUuid id;
    // The configured server name.
    QString serverName;
    ToolServerState state = ToolServerState::disconnected;
    // The reason, in the error state.
    QString errorText;
};

// One content item of a tool's answer: "text", "image", "audio" or "resource".
struct ToolServerContent {
    QString type;
    std::optional<QString> text;
    std::optional<QString> data;
    std::optional<QString> mimeType;
};

struct ToolServerAnswer {
    QList<ToolServerContent> content;
    std::optional<bool> isError;
};

class ToolServerClientProtocol {
public:
    virtual ~ToolServerClientProtocol() = default;
    virtual QList<ToolServerConnection> connections() const = 0;
    // Every tool of every connected server.
    virtual QList<MCPToolWithServer> allTools() const = 0;
    // The connection must exist and be ready, else it throws; the server's own
    // error answers come back with isError set.
    virtual QCoro::Task<ToolServerAnswer> callTool(QUuid serverId, QString toolName, QJsonObject arguments,
                                                   std::stop_token stop) = 0;
};

// ---- switches -------------------------------------------------------------------

// Whether the user switched a tool off. The executor refuses such a call.
class ToolSwitchesProtocol {
public:
    virtual ~ToolSwitchesProtocol() = default;
    virtual bool isSwitchedOff(const QString &toolName) const = 0;
    virtual bool isMCPToolSwitchedOff(const QUuid &serverId, const QString &toolName) const = 0;
};

// The user's switches as the settings store keeps them. A built-in tool that
// the catalogue does not list (search_file_names) has no switch and stays on.
class ToolSettingsSwitches final : public ToolSwitchesProtocol {
public:
    explicit ToolSettingsSwitches(const ToolSettingsStore &store) : m_store(store) {}
    bool isSwitchedOff(const QString &toolName) const override;
    bool isMCPToolSwitchedOff(const QUuid &serverId, const QString &toolName) const override;

private:
    const ToolSettingsStore &m_store;
};

} // namespace tandro
