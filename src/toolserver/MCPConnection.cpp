#include "toolserver/MCPConnection.h"

#include "base/Json.h"
#include "toolserver/MCPProtocolClient.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace tandro {

namespace {

std::optional<QString> mcpTextMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

MCPToolProperty convertMCPProperty(const QJsonObject &p)
{
    MCPToolProperty property;
    property.type = mcpTextMember(p, QStringLiteral("type")).value_or(QStringLiteral("string"));
    property.description = mcpTextMember(p, QStringLiteral("description"));
    const QJsonValue items = p.value(QStringLiteral("items"));
    if (items.isObject()) {
        if (auto type = mcpTextMember(items.toObject(), QStringLiteral("type")))
            property.items = MCPToolProperty::Items{*type};
    }
    const QJsonValue allowed = p.value(QStringLiteral("enum"));
    if (allowed.isArray()) {
        QStringList values;
        for (const QJsonValue &v : allowed.toArray()) {
            if (v.isString())
                values.append(v.toString());
        }
        if (values.size() == allowed.toArray().size())
            property.enumValues = values;
    }
    const QJsonValue defaultValue = p.value(QStringLiteral("default"));
    if (!defaultValue.isUndefined() && !defaultValue.isNull())
        property.defaultValue = defaultValue;
    return property;
}

} // namespace

MCPConnection::MCPConnection(MCPClientConfiguration configuration, Options options, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_options(std::move(options)),
      m_logger(QStringLiteral("MCPConnection.") + m_configuration.serverName)
{
}

MCPConnection::~MCPConnection()
{
    stop();
}

qint64 MCPConnection::processId() const
{
    return m_transport ? m_transport->processId() : 0;
}

void MCPConnection::start()
{
    if (m_running)
        return;
    m_logger.info(QStringLiteral("Starting MCP connection: ") + m_configuration.serverName);
    m_running = true;
}

QCoro::Task<MCPInitializeResult> MCPConnection::initialize(std::stop_token stop)
{
    // A transport of an earlier handshake would otherwise keep its process.
    if (m_transport)
        m_transport->disconnect();
    auto transport = std::shared_ptr<MCPProcessTransport>(
        new MCPProcessTransport(m_configuration, m_logger, m_options.transport),
        [](MCPProcessTransport *t) { t->deleteLater(); });
    QObject::connect(transport.get(), &MCPProcessTransport::didStart, this, &MCPConnection::didStart);
    MCPProcessTransport *raw = transport.get();
    QObject::connect(transport.get(), &MCPProcessTransport::didTerminate, this, [this, raw](int exitCode) {
        if (m_transport.get() == raw)
            m_running = false;
        Q_EMIT didTerminate(exitCode);
    });
    QObject::connect(transport.get(), &MCPProcessTransport::didReceiveStderr, this, &MCPConnection::didReceiveStderr);
    auto client = std::make_shared<MCPProtocolClient>(transport, m_options.clock ? *m_options.clock : Clock::system());
    m_transport = transport;
    m_client = client;

    QPointer<MCPConnection> self(this);
    const QJsonObject result = co_await client->connect(stop);
    MCPServerInfo info;
    try {
        info = MCPServerInfo::fromJson(json::required<QJsonObject>(result, QStringLiteral("serverInfo")));
    } catch (const std::exception &e) {
        throw MCPRequestError::invalidAnswer(QStringLiteral("initialize"), errorMessage(e));
    }
    const MCPServerCapabilities capabilities = convertCapabilities(result.value(QStringLiteral("capabilities")).toObject());
    if (self) {
        self->m_serverInfo = info;
        self->m_capabilities = capabilities;
        self->m_logger.info(QStringLiteral("MCP initialized: ") + info.name + QStringLiteral(" v") + info.version);
    }
    co_return MCPInitializeResult{result.value(QStringLiteral("protocolVersion")).toString(), capabilities, info};
}

MCPServerCapabilities MCPConnection::convertCapabilities(const QJsonObject &declared)
{
    MCPServerCapabilities c;
    if (declared.contains(QStringLiteral("tools")))
        c.tools = MCPToolsCapability{true};
    if (declared.contains(QStringLiteral("resources")))
        c.resources = MCPResourcesCapability{};
    if (declared.contains(QStringLiteral("prompts")))
        c.prompts = MCPPromptsCapability{};
    return c;
}

MCPToolInputSchema MCPConnection::convertInputSchema(const QJsonValue &schema)
{
    MCPToolInputSchema out{QStringLiteral("object"), std::nullopt, std::nullopt};
    if (!schema.isObject())
        return out;
    const QJsonObject o = schema.toObject();
    const QJsonValue properties = o.value(QStringLiteral("properties"));
    if (properties.isObject()) {
        QMap<QString, MCPToolProperty> map;
        const QJsonObject members = properties.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it.value().isObject())
                map.insert(it.key(), convertMCPProperty(it.value().toObject()));
        }
        out.properties = std::move(map);
    }
    const QJsonValue required = o.value(QStringLiteral("required"));
    if (required.isArray()) {
        QStringList names;
        for (const QJsonValue &v : required.toArray()) {
            if (v.isString())
                names.append(v.toString());
        }
        out.required = names;
    }
    return out;
}

MCPToolContent MCPConnection::convertContent(const QJsonObject &item)
{
    const QString type = item.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("image") || type == QStringLiteral("audio"))
        return {type, std::nullopt, mcpTextMember(item, QStringLiteral("data")), mcpTextMember(item, QStringLiteral("mimeType"))};
    if (type == QStringLiteral("resource")) {
        const QJsonObject resource = item.value(QStringLiteral("resource")).toObject();
        auto text = mcpTextMember(resource, QStringLiteral("text"));
        if (!text)
            text = mcpTextMember(resource, QStringLiteral("uri"));
        return {type, text, std::nullopt, mcpTextMember(resource, QStringLiteral("mimeType"))};
    }
    if (type == QStringLiteral("text"))
        return {type, mcpTextMember(item, QStringLiteral("text")), std::nullopt, std::nullopt};
    // Kinds of later protocol versions (a resource link): their text or address.
    auto text = mcpTextMember(item, QStringLiteral("text"));
    if (!text)
        text = mcpTextMember(item, QStringLiteral("uri"));
    return {type, text, std::nullopt, mcpTextMember(item, QStringLiteral("mimeType"))};
}

QCoro::Task<QList<MCPTool>> MCPConnection::listTools(std::stop_token stop)
{
    if (!m_running || !m_client)
        throw MCPConnectionError::notConnected();
    const std::shared_ptr<MCPProtocolClient> client = m_client;
    const Duration limit = m_options.listTimeout;
    const int maxPages = m_options.maxToolPages;
    QList<MCPTool> tools;
    QString cursor;
    QSet<QString> seenCursors;
    for (int page = 0; page < maxPages; ++page) {
        QJsonObject params;
        if (!cursor.isEmpty())
            params.insert(QStringLiteral("cursor"), cursor);
        const QJsonObject result = co_await client->request(QStringLiteral("tools/list"), params, limit, stop);
        for (const QJsonValue &value : result.value(QStringLiteral("tools")).toArray()) {
            const QJsonObject t = value.toObject();
            const auto name = mcpTextMember(t, QStringLiteral("name"));
            if (!name)
                continue;
            tools.append({*name, mcpTextMember(t, QStringLiteral("description")),
                          convertInputSchema(t.value(QStringLiteral("inputSchema")))});
        }
        cursor = result.value(QStringLiteral("nextCursor")).toString();
        if (cursor.isEmpty() || seenCursors.contains(cursor))
            break;
        seenCursors.insert(cursor);
    }
    co_return tools;
}

QCoro::Task<MCPToolResult> MCPConnection::callTool(QString name, MCPToolArguments arguments, std::stop_token stop)
{
    if (!m_running || !m_client)
        throw MCPConnectionError::notConnected();
    const std::shared_ptr<MCPProtocolClient> client = m_client;
    const QJsonObject params{{"name", name}, {"arguments", AnyCodable::mapToJson(arguments)}};
    const QJsonObject result = co_await client->request(QStringLiteral("tools/call"), params, m_options.callTimeout, stop);
    MCPToolResult out;
    for (const QJsonValue &item : result.value(QStringLiteral("content")).toArray()) {
        if (item.isObject())
            out.content.append(convertContent(item.toObject()));
    }
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    if (isError.isBool())
        out.isError = isError.toBool();
    co_return out;
}

void MCPConnection::stop()
{
    if (!m_running)
        return;
    m_logger.info(QStringLiteral("Stopping MCP connection: ") + m_configuration.serverName);
    m_running = false;
    if (m_transport)
        m_transport->disconnect();
    m_client.reset();
    m_serverInfo.reset();
    m_capabilities.reset();
}

QCoro::Task<void> MCPConnection::waitForExit()
{
    const std::shared_ptr<MCPProcessTransport> transport = m_transport;
    if (transport)
        co_await transport->waitForExit();
}

} // namespace tandro
