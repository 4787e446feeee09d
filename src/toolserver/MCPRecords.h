// The values the tool-server client passes between its layers: launch, state, handshake and answers.
#pragma once

#include "agent/MCPToolConversion.h"
#include "base/Error.h"
#include "wire/AnyCodable.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The values the tool-server client passes between its layers: how a server is
// launched, the state of its connection, what it says about itself in the
// handshake and the content items of a tool's answer. The tools themselves
// (MCPTool, MCPToolProperty, MCPToolWithServer) are shared with the agent.
namespace tandro {

struct MCPServerEntity;

// One JSON value of a tool's arguments or a schema default.
using MCPAnyCodable = AnyCodable;
using MCPToolArguments = AnyCodable::Map;

struct MCPClientConfiguration {
    QString serverName;
    QString command;
    QStringList args;
    // May hold secrets: never logged.
    QMap<QString, QString> envVars;
    std::optional<QString> workingDirectory;

    // The stored server's name, command, arguments and variables; no working folder.
    static MCPClientConfiguration fromEntity(const MCPServerEntity &server);
    bool operator==(const MCPClientConfiguration &) const = default;
};

struct MCPConnectionState {
    enum class Kind { disconnected, connecting, initializing, ready, error };
    Kind kind = Kind::disconnected;
    // Only in the error state.
    QString message;

    static MCPConnectionState disconnected() { return {Kind::disconnected, {}}; }
    static MCPConnectionState connecting() { return {Kind::connecting, {}}; }
    static MCPConnectionState initializing() { return {Kind::initializing, {}}; }
    static MCPConnectionState ready() { return {Kind::ready, {}}; }
    static MCPConnectionState error(QString message) { return {Kind::error, std::move(message)}; }

    bool isReady() const { return kind == Kind::ready; }
    bool operator==(const MCPConnectionState &) const = default;
};

struct MCPServerInfo {
    QString name;
    QString version;
    static MCPServerInfo fromJson(const QJsonObject &o);
    bool operator==(const MCPServerInfo &) const = default;
};

struct MCPToolsCapability {
    std::optional<bool> listChanged;
    bool operator==(const MCPToolsCapability &) const = default;
};
struct MCPResourcesCapability {
    std::optional<bool> subscribe;
    std::optional<bool> listChanged;
    bool operator==(const MCPResourcesCapability &) const = default;
};
struct MCPPromptsCapability {
    std::optional<bool> listChanged;
    bool operator==(const MCPPromptsCapability &) const = default;
};

struct MCPServerCapabilities {
    std::optional<MCPToolsCapability> tools;
    std::optional<MCPResourcesCapability> resources;
    std::optional<MCPPromptsCapability> prompts;
    std::optional<MCPAnyCodable::Map> logging;

    static MCPServerCapabilities fromJson(const QJsonObject &o);
    bool operator==(const MCPServerCapabilities &) const = default;
};

struct MCPInitializeResult {
    QString protocolVersion;
    MCPServerCapabilities capabilities;
    MCPServerInfo serverInfo;
    static MCPInitializeResult fromJson(const QJsonObject &o);
    bool operator==(const MCPInitializeResult &) const = default;
};

// One item of a tool's answer: "text", "image", "audio" or "resource".
struct MCPToolContent {
    QString type;
    std::optional<QString> text;
    std::optional<QString> data;
    std::optional<QString> mimeType;
    static MCPToolContent fromJson(const QJsonObject &o);
    bool operator==(const MCPToolContent &) const = default;
};

struct MCPToolResult {
    QList<MCPToolContent> content;
    // As the server sent it: absent when it sent no flag.
    std::optional<bool> isError;
    bool operator==(const MCPToolResult &) const = default;
};

// Strict readers of the stored or exchanged forms: every key as named in the
// records above, optional keys may be missing or null, required ones must be
// present. They throw JsonError.
MCPTool readMCPTool(const QJsonObject &o);
MCPToolInputSchema readMCPToolInputSchema(const QJsonObject &o);
MCPToolProperty readMCPToolProperty(const QJsonObject &o);

} // namespace tandro
