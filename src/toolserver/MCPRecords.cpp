#include "toolserver/MCPRecords.h"

#include "base/Json.h"
#include "store/MCPServerEntity.h"

#include <QJsonArray>

namespace tandro {

namespace {

std::optional<QStringList> optionalMCPTextList(const QJsonObject &o, const QString &key)
{
    const auto array = json::optional<QJsonArray>(o, key);
    if (!array)
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : *array) {
        if (!v.isString())
            json::fail(QStringLiteral("Key \"%1\" holds an element that is not a string").arg(key));
        out.append(v.toString());
    }
    return out;
}

template <class T, class Read>
std::optional<T> optionalMCPRecord(const QJsonObject &o, const QString &key, Read read)
{
    if (auto object = json::optional<QJsonObject>(o, key))
        return read(*object);
    return std::nullopt;
}

MCPToolsCapability readMCPToolsCapability(const QJsonObject &o)
{
    return {json::optional<bool>(o, QStringLiteral("listChanged"))};
}

MCPResourcesCapability readMCPResourcesCapability(const QJsonObject &o)
{
    return {json::optional<bool>(o, QStringLiteral("subscribe")), json::optional<bool>(o, QStringLiteral("listChanged"))};
}

MCPPromptsCapability readMCPPromptsCapability(const QJsonObject &o)
{
    return {json::optional<bool>(o, QStringLiteral("listChanged"))};
}

} // namespace

MCPClientConfiguration MCPClientConfiguration::fromEntity(const MCPServerEntity &server)
{
    return {server.name, server.command, server.args(), server.envVars(), std::nullopt};
}

MCPServerInfo MCPServerInfo::fromJson(const QJsonObject &o)
{
    return {json::required<QString>(o, QStringLiteral("name")), json::required<QString>(o, QStringLiteral("version"))};
}

MCPServerCapabilities MCPServerCapabilities::fromJson(const QJsonObject &o)
{
    MCPServerCapabilities c;
    c.tools = optionalMCPRecord<MCPToolsCapability>(o, QStringLiteral("tools"), readMCPToolsCapability);
    c.resources = optionalMCPRecord<MCPResourcesCapability>(o, QStringLiteral("resources"), readMCPResourcesCapability);
    c.prompts = optionalMCPRecord<MCPPromptsCapability>(o, QStringLiteral("prompts"), readMCPPromptsCapability);
    if (auto logging = json::optional<QJsonObject>(o, QStringLiteral("logging")))
        c.logging = AnyCodable::mapFromJson(*logging);
    return c;
}

MCPInitializeResult MCPInitializeResult::fromJson(const QJsonObject &o)
{
    return {json::required<QString>(o, QStringLiteral("protocolVersion")),
            MCPServerCapabilities::fromJson(json::required<QJsonObject>(o, QStringLiteral("capabilities"))),
            MCPServerInfo::fromJson(json::required<QJsonObject>(o, QStringLiteral("serverInfo")))};
}

MCPToolContent MCPToolContent::fromJson(const QJsonObject &o)
{
    return {json::required<QString>(o, QStringLiteral("type")), json::optional<QString>(o, QStringLiteral("text")),
            json::optional<QString>(o, QStringLiteral("data")), json::optional<QString>(o, QStringLiteral("mimeType"))};
}

MCPToolProperty readMCPToolProperty(const QJsonObject &o)
{
    return MCPToolProperty::fromJson(o);
}

MCPToolInputSchema readMCPToolInputSchema(const QJsonObject &o)
{
    MCPToolInputSchema s;
    s.type = json::required<QString>(o, QStringLiteral("type"));
    if (auto properties = json::optional<QJsonObject>(o, QStringLiteral("properties"))) {
        QMap<QString, MCPToolProperty> map;
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            const auto property = json::as<QJsonObject>(it.value());
            if (!property)
                json::fail(QStringLiteral("Property \"%1\" is not an object").arg(it.key()));
            map.insert(it.key(), readMCPToolProperty(*property));
        }
        s.properties = std::move(map);
    }
    s.required = optionalMCPTextList(o, QStringLiteral("required"));
    return s;
}

MCPTool readMCPTool(const QJsonObject &o)
{
    MCPTool tool;
    tool.name = json::required<QString>(o, QStringLiteral("name"));
    tool.description = json::optional<QString>(o, QStringLiteral("description"));
    tool.inputSchema = readMCPToolInputSchema(json::required<QJsonObject>(o, QStringLiteral("inputSchema")));
    return tool;
}

} // namespace tandro
