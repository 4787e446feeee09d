// The JSON fields of the handshake and tool-answer records, and a launch configuration from its row.
#include "toolserver/MCPRecords.h"

#include "store/MCPServerEntity.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// A map of any JSON values (the "logging" capability's settings).
struct AnyMapCodec {
    using Value = AnyCodable::Map;
    using Json = QJsonObject;
    // The codec names no keys of its own: the whole object goes to AnyCodable, and the unnamed
    // string argument is ignored.
    static Value read(const QJsonObject &json, const QString &) { return AnyCodable::mapFromJson(json); }
    static QJsonValue toJson(const Value &value) { return AnyCodable::mapToJson(value); }
};

// Each record's keys, declared once; the readers below come from these tables.
constexpr wire::Field<MCPToolsCapability> toolsCapabilityFields[] = {
    wire::field<&MCPToolsCapability::listChanged>(u"listChanged"),
};

// Both flags are optional booleans, so a server that leaves one out stays distinguishable from one
// that sends false.
constexpr wire::Field<MCPResourcesCapability> resourcesCapabilityFields[] = {
    wire::field<&MCPResourcesCapability::subscribe>(u"subscribe"),
    wire::field<&MCPResourcesCapability::listChanged>(u"listChanged"),
};

constexpr wire::Field<MCPPromptsCapability> promptsCapabilityFields[] = {
    wire::field<&MCPPromptsCapability::listChanged>(u"listChanged"),
};

// The nested tables are template arguments of wire::Object, so they must be declared above this
// one. Each capability is optional as a whole: an empty "tools" object gives a set `tools` with no
// `listChanged`, while a missing key leaves `tools` empty.
constexpr wire::Field<MCPServerCapabilities> serverCapabilitiesFields[] = {
    wire::field<&MCPServerCapabilities::tools, wire::Object<toolsCapabilityFields>>(u"tools"),
    wire::field<&MCPServerCapabilities::resources, wire::Object<resourcesCapabilityFields>>(u"resources"),
    wire::field<&MCPServerCapabilities::prompts, wire::Object<promptsCapabilityFields>>(u"prompts"),
    wire::field<&MCPServerCapabilities::logging, AnyMapCodec>(u"logging"),
};

// Neither member is optional, so both keys have to be present for the read to succeed.
constexpr wire::Field<MCPServerInfo> serverInfoFields[] = {
    wire::field<&MCPServerInfo::name>(u"name"),
    wire::field<&MCPServerInfo::version>(u"version"),
};

constexpr wire::Field<MCPInitializeResult> initializeResultFields[] = {
    wire::field<&MCPInitializeResult::protocolVersion>(u"protocolVersion"),
    wire::field<&MCPInitializeResult::capabilities, wire::Object<serverCapabilitiesFields>>(u"capabilities"),
    wire::field<&MCPInitializeResult::serverInfo, wire::Object<serverInfoFields>>(u"serverInfo"),
};

// Only `type` is required; the other three are optional because an item carries just what its type
// needs, such as text alone for "text".
constexpr wire::Field<MCPToolContent> toolContentFields[] = {
    wire::field<&MCPToolContent::type>(u"type"),
    wire::field<&MCPToolContent::text>(u"text"),
    wire::field<&MCPToolContent::data>(u"data"),
    wire::field<&MCPToolContent::mimeType>(u"mimeType"),
};

constexpr wire::Field<MCPToolInputSchema> toolInputSchemaFields[] = {
    wire::field<&MCPToolInputSchema::type>(u"type"),
    wire::field<&MCPToolInputSchema::properties>(u"properties"),
    wire::field<&MCPToolInputSchema::required>(u"required"),
};

// The nested schema uses the same table as readMCPToolInputSchema, so a change there alters how a
// schema is read both alone and inside a tool.
constexpr wire::Field<MCPTool> toolFields[] = {
    wire::field<&MCPTool::name>(u"name"),
    wire::field<&MCPTool::description>(u"description"),
    wire::field<&MCPTool::inputSchema, wire::Object<toolInputSchemaFields>>(u"inputSchema"),
};

} // namespace

// The braces fill the members by position, so this order must follow their declaration. Name and
// command are both strings, and swapping them would still compile. The last value leaves the
// working directory unset.
MCPClientConfiguration MCPClientConfiguration::fromEntity(const MCPServerEntity &server)
{
    return {server.name, server.command, server.args(), server.envVars(), std::nullopt};
}

MCPServerInfo MCPServerInfo::fromJson(const QJsonObject &o)
{
    return wire::read(serverInfoFields, o);
}

MCPServerCapabilities MCPServerCapabilities::fromJson(const QJsonObject &o)
{
    return wire::read(serverCapabilitiesFields, o);
}

MCPInitializeResult MCPInitializeResult::fromJson(const QJsonObject &o)
{
    return wire::read(initializeResultFields, o);
}

MCPToolContent MCPToolContent::fromJson(const QJsonObject &o)
{
    return wire::read(toolContentFields, o);
}

// Unlike its neighbours this reader has no table here: MCPToolProperty brings its own fromJson,
// and a change to a property's keys belongs there.
MCPToolProperty readMCPToolProperty(const QJsonObject &o)
{
    return MCPToolProperty::fromJson(o);
}

MCPToolInputSchema readMCPToolInputSchema(const QJsonObject &o)
{
    return wire::read(toolInputSchemaFields, o);
}

MCPTool readMCPTool(const QJsonObject &o)
{
    return wire::read(toolFields, o);
}

} // namespace tandro
