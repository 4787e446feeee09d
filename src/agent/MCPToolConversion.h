// Tool-server tools as read from a server's list, and their conversion into tools offered to models.
#pragma once

#include "wire/ToolDefinition.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tandro {

// A tool of a connected tool server, as the tool-server client reads it from
// the server's tool list. A property is a whole parameter schema (nested
// objects and arrays, allowed values, description, default), the same value
// the definitions offered to models carry.
using MCPToolProperty = ToolDefinition::ParameterProperty;

struct MCPToolInputSchema {
    QString type;
    std::optional<QMap<QString, MCPToolProperty>> properties;
    std::optional<QStringList> required;

    bool operator==(const MCPToolInputSchema &) const = default;
};

struct MCPTool {
    QString name;
    std::optional<QString> description;
    MCPToolInputSchema inputSchema;

    bool operator==(const MCPTool &) const = default;
};

struct MCPToolWithServer {
    MCPTool tool;
    QUuid serverId;
    QString serverName;

    bool operator==(const MCPToolWithServer &) const = default;
};

// Turning tool-server tools into definitions offered to models, their names
// back into readable ones, and any definition's parameters into the schema
// object of OpenAI-compatible providers.
class MCPToolConversion {
public:
    // Longest tool name providers accept; offered names also keep to the
    // characters A-Z, a-z, 0-9, "_" and "-".
    static constexpr qsizetype maxToolNameLength = 64;

    // The server part of composed names: letters, marks, digits and "_" of the
    // name, folded to ASCII (an accented letter gives its base letter, other
    // letters outside ASCII are dropped), lower-cased. "Apple Docs-Server.beta"
    // gives "appledocsserverbeta"; "my-server_2" gives "myserver_2".
    static QString sanitizedToolName(const QString &name);

    // The offered name of a server's tool: "mcp_", the cleaned server name,
    // "_", the tool's name. Characters a provider would refuse are folded or
    // replaced, and a name longer than 64 characters is cut and ends in a
    // short hash of the full name, so it always matches ^[a-zA-Z0-9_-]{1,64}$.
    // A name that needed none of this is the plain composition.
    static QString composedToolName(const QString &serverName, const QString &toolName);

    // A tool-server input schema as definition parameters, whole: nested
    // objects and arrays, allowed values, descriptions and defaults.
    static ToolDefinition::ToolParameters convertMCPProperties(const QString &type,
                                                               const std::optional<QMap<QString, MCPToolProperty>> &properties,
                                                               const std::optional<QStringList> &required);

    // The display form of a composed name: "[MCP] Github → Create Issue".
    static QString formatMCPToolName(const QString &name);

    // Every upper-case character after the first starts a new word:
    // "XMLTools" gives X, M, L, Tools; "" gives [""].
    static QStringList splitCamelCase(const QString &word);

    // The JSON schema of a definition's parameters for OpenAI-compatible
    // providers, nested schemas whole. `closed` adds "additionalProperties":
    // false to the top level when there is at least one property. Unknown type
    // names become "string".
    static QJsonObject makeJSONSchema(bool closed,
                                      const std::optional<QMap<QString, ToolDefinition::ParameterProperty>> &properties,
                                      const std::optional<QStringList> &required);
};

// The tool-server tools of one request under the names they are offered by,
// with the way back from an offered name to the server and the tool.
class MCPToolNames {
public:
    struct Entry {
        QString offeredName;
        QUuid serverId;
        QString serverName;
        // The tool's own name, as the server must be asked for it.
        QString toolName;
        bool operator==(const Entry &) const = default;
    };

    // One definition per tool, in the given order, leaving out the tools
    // switched off: `disabled` holds their identifiers
    // (ToolSettingsStore::mcpToolIdentifier: server id and tool name). Two tools that would be offered under
    // the same name are told apart by a hash of the server id and tool name
    // on the later one.
    static MCPToolNames build(const QList<MCPToolWithServer> &tools, const QSet<QString> &disabled = {});

    const QList<ToolDefinition> &definitions() const { return m_definitions; }
    const QList<Entry> &entries() const { return m_entries; }
    // The server and tool behind an offered name; none for a name not offered.
    std::optional<Entry> resolve(const QString &offeredName) const;

private:
    QList<ToolDefinition> m_definitions;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_byName;
};

} // namespace tandro
