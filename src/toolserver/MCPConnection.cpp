// The handshake, the paged tool list with schemas converted, tool calls and the end of a connection.
#include "toolserver/MCPConnection.h"

#include "base/Json.h"
#include "base/Log.h"
#include "toolserver/Logging.h"
#include "toolserver/MCPLaunch.h"
#include "toolserver/MCPProtocolClient.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace tandro {

namespace {

// Absent and wrongly typed members both read as nothing, while an empty text stays a present,
// empty value. Callers rely on that difference to fall back to another member.
std::optional<QString> mcpTextMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Names convertedMCPType passes through unchanged. "null" is among them, so a plain "type": "null"
// survives, though the list form skips it.
const QStringList &mcpSchemaTypes()
{
    static const QStringList names{QStringLiteral("string"),  QStringLiteral("integer"), QStringLiteral("number"),
                                   QStringLiteral("boolean"), QStringLiteral("array"),   QStringLiteral("object"),
                                   QStringLiteral("null")};
    return names;
}

// Matches only the single-name form. {"type": ["null"]} is not taken for the null schema.
bool isNullSchema(const QJsonValue &v)
{
    return v.isObject() && v.toObject().value(QStringLiteral("type")) == QStringLiteral("null");
}

// The one alternative a provider is given of "anyOf"/"oneOf": the first that
// is not the null schema (any alternative is an input the server accepts).
std::optional<QJsonObject> firstAlternative(const QJsonObject &p)
{
    // "oneOf" is looked at only when "anyOf" is no list or holds nothing usable: an "anyOf" of
    // just {"type": "null"} falls through to it.
    for (const QString &key : {QStringLiteral("anyOf"), QStringLiteral("oneOf")}) {
        const QJsonValue alternatives = p.value(key);
        if (!alternatives.isArray())
            continue;
        for (const QJsonValue &alternative : alternatives.toArray()) {
            if (alternative.isObject() && !isNullSchema(alternative))
                return alternative.toObject();
        }
    }
    return std::nullopt;
}

// The schema's type as one name providers take; see convertInputSchema.
QString convertedMCPType(const QJsonObject &p)
{
    const QJsonValue type = p.value(QStringLiteral("type"));
    if (type.isString())
        return mcpSchemaTypes().contains(type.toString()) ? type.toString() : QStringLiteral("string");
    if (type.isArray()) {
        // List order decides: ["null", "integer", "string"] gives "integer".
        for (const QJsonValue &name : type.toArray()) {
            if (name.isString() && name.toString() != u"null" && mcpSchemaTypes().contains(name.toString()))
                return name.toString();
        }
        return QStringLiteral("string");
    }
    // Without a type the shape decides, and "properties" is tested first, so a schema with both
    // members becomes an object.
    if (p.value(QStringLiteral("properties")).isObject())
        return QStringLiteral("object");
    if (p.value(QStringLiteral("items")).isObject())
        return QStringLiteral("array");
    return QStringLiteral("string");
}

// One budget is passed by reference through the whole conversion of a tool's schema, so nodes
// counts siblings and nested schemas together. Depth belongs to a single path and travels as an
// argument instead. The two flags only record why something was cut, for the log line at the end.
struct MCPSchemaBudget {
    static constexpr int maxDepth = 12;
    static constexpr int maxNodes = 2000;
    int nodes = 0;
    bool tooDeep = false;
    bool tooLarge = false;
};

// Converts one schema and recurses into its items or properties. It counts itself but does not
// refuse when the budget is used up, so each caller must test nodes before calling. Top-level
// properties come in at depth 1.
MCPToolProperty convertMCPProperty(const QJsonObject &given, int depth, MCPSchemaBudget &budget)
{
    ++budget.nodes;
    QJsonObject p = given;
    // A given "type" wins over alternatives beside it. Only one level is resolved: an alternative
    // that itself has nothing but "anyOf" ends as "string".
    if (!p.contains(QStringLiteral("type"))) {
        if (auto alternative = firstAlternative(given)) {
            // The alternative's own keywords, with the outer description and default.
            p = *alternative;
            // The alternative's own description and default take precedence. {"description":
            // "Limit", "anyOf": [{"type": "integer"}, {"type": "null"}]} becomes an integer
            // described as "Limit".
            for (const QString &key : {QStringLiteral("description"), QStringLiteral("default")}) {
                if (given.contains(key) && !p.contains(key))
                    p.insert(key, given.value(key));
            }
        }
    }
    MCPToolProperty property;
    property.type = convertedMCPType(p);
    property.description = mcpTextMember(p, QStringLiteral("description"));
    const QJsonValue allowed = p.value(QStringLiteral("enum"));
    if (allowed.isArray()) {
        QStringList values;
        for (const QJsonValue &v : allowed.toArray()) {
            if (v.isString())
                values.append(v.toString());
        }
        // The list is kept whole or not at all: ["a", 1] yields one text out of two values and is
        // dropped, because a shortened list would rule out a value the server accepts.
        if (values.size() == allowed.toArray().size())
            property.enumValues = values;
    }
    const QJsonValue defaultValue = p.value(QStringLiteral("default"));
    if (!defaultValue.isUndefined() && !defaultValue.isNull())
        property.defaultValue = defaultValue;

    // Type, description, enum and default are already set here, so a schema cut by one of the
    // limits below still carries them.
    const bool nests = property.type == u"array" || property.type == u"object";
    if (!nests)
        return property;
    // Depth 12 is the last level converted. A text or number there is complete, but an array or
    // object returns without its items, properties or required names and marks the schema as too
    // deep.
    if (depth >= MCPSchemaBudget::maxDepth) {
        budget.tooDeep = true;
        return property;
    }
    if (property.type == u"array") {
        const QJsonValue items = p.value(QStringLiteral("items"));
        if (items.isObject()) {
            // Testing before the call keeps nodes from passing 2000, since the call itself adds
            // one.
            if (budget.nodes >= MCPSchemaBudget::maxNodes)
                budget.tooLarge = true;
            else
                property.items = MCPToolProperty::Items(convertMCPProperty(items.toObject(), depth + 1, budget));
        }
        return property;
    }
    const QJsonValue members = p.value(QStringLiteral("properties"));
    if (members.isObject()) {
        QMap<QString, MCPToolProperty> map;
        const QJsonObject object = members.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A member whose schema is not an object, such as the boolean true, gets no entry, and
            // the required filter below then drops its name as well.
            if (!it.value().isObject())
                continue;
            if (budget.nodes >= MCPSchemaBudget::maxNodes) {
                budget.tooLarge = true;
                break;
            }
            // The walk goes depth first, so one large member can use up the nodes that later
            // members would have needed.
            map.insert(it.key(), convertMCPProperty(it.value().toObject(), depth + 1, budget));
        }
        property.properties = std::move(map);
    }
    const QJsonValue required = p.value(QStringLiteral("required"));
    if (required.isArray()) {
        QStringList names;
        for (const QJsonValue &v : required.toArray()) {
            // With a property map, only names that have an entry in it are kept, so a property
            // skipped or cut above is not demanded. Without a map every text name stays.
            if (v.isString() && (!property.properties || property.properties->contains(v.toString())))
                names.append(v.toString());
        }
        property.required = names;
    }
    return property;
}

} // namespace

// The logger's name reads m_configuration, which is declared first and so already filled. The
// parameter of the same content has been moved from by then.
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
    // The transport outlives stop(), so after a stop the answer still comes from the last one.
    return m_transport ? m_transport->processId() : 0;
}

// Only sets the flag; initialize() launches the process. Call this first: stop(), listTools(),
// callTool() and the report of an unexpected end all depend on the flag. After the process has
// ended by itself, the flag is cleared and start() is needed again.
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
    // The last reference may be dropped while the transport is still running code of its own, for
    // example inside one of its signals, so deletion is left to the event loop.
    auto transport = std::shared_ptr<MCPProcessTransport>(
        new MCPProcessTransport(m_configuration, m_logger, m_options.transport),
        [](MCPProcessTransport *t) { t->deleteLater(); });
    QObject::connect(transport.get(), &MCPProcessTransport::didStart, this, &MCPConnection::didStart);
    MCPProcessTransport *raw = transport.get();
    // The raw pointer serves only to tell transports apart; capturing the shared one would make
    // the transport keep itself alive. After a second initialize(), the old process's end still
    // emits didTerminate but must not clear the flag of the new connection.
    QObject::connect(transport.get(), &MCPProcessTransport::didTerminate, this, [this, raw](int exitCode) {
        // Worked out before the flag is cleared below. stop() clears the flag before it
        // disconnects, so an end that was asked for does not count as unexpected.
        const bool unexpected = m_transport.get() == raw && m_running;
        if (m_transport.get() == raw)
            m_running = false;
        Q_EMIT didTerminate(exitCode);
        if (unexpected)
            Q_EMIT didEndUnexpectedly(exitReport().value_or(QStringLiteral("Server process ended")));
    });
    QObject::connect(transport.get(), &MCPProcessTransport::didReceiveStderr, this, &MCPConnection::didReceiveStderr);
    QPointer<MCPConnection> self(this);
    // Told from the event loop: the peer is still reading its input.
    const auto onNotification = [self](const QJsonObject &notification) {
        // Other notifications are dropped here.
        if (notification.value(QStringLiteral("method")).toString() != u"notifications/tools/list_changed")
            return;
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) Q_EMIT self->toolListChanged(); }, Qt::QueuedConnection);
    };
    auto client = std::make_shared<MCPProtocolClient>(transport, m_options.clock ? *m_options.clock : Clock::system(),
                                                      onNotification);
    // Set before the wait below, so that stop(), processId() and exitReport() reach this process
    // during the handshake, and the termination handler recognises its transport.
    m_transport = transport;
    m_client = client;

    // The local client keeps the peer alive if stop() resets m_client during the wait. A failure
    // here reaches the caller as it is, being outside the try block.
    const QJsonObject result = co_await client->connect(stop);
    MCPServerInfo info;
    // A missing or malformed "serverInfo" fails the handshake as an invalid answer to
    // "initialize".
    try {
        info = MCPServerInfo::fromJson(json::required<QJsonObject>(result, QStringLiteral("serverInfo")));
    } catch (const std::exception &e) {
        throw MCPRequestError::invalidAnswer(QStringLiteral("initialize"), errorMessage(e));
    }
    const MCPServerCapabilities capabilities = convertCapabilities(result.value(QStringLiteral("capabilities")).toObject());
    // This object may have been destroyed during the wait, so members are touched only through
    // self. The returned result is built from locals and does not need it.
    if (self) {
        self->m_serverInfo = info;
        self->m_capabilities = capabilities;
        self->m_logger.info(QStringLiteral("MCP initialized: ") + info.name + QStringLiteral(" v") + info.version);
    }
    co_return MCPInitializeResult{result.value(QStringLiteral("protocolVersion")).toString(), capabilities, info};
}

// Only the presence of a key counts, not its value: {"tools": {}} declares tools, and an empty
// object declares nothing.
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

MCPToolInputSchema MCPConnection::convertInputSchema(const QJsonValue &schema, const QString &toolName)
{
    // The outer type is "object" whatever the server wrote. A schema that is not a JSON object
    // leaves properties and required unset, whereas an empty "properties" gives an empty map.
    MCPToolInputSchema out{QStringLiteral("object"), std::nullopt, std::nullopt};
    if (!schema.isObject())
        return out;
    const QJsonObject o = schema.toObject();
    MCPSchemaBudget budget;
    const QJsonValue properties = o.value(QStringLiteral("properties"));
    if (properties.isObject()) {
        QMap<QString, MCPToolProperty> map;
        const QJsonObject members = properties.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (!it.value().isObject())
                continue;
            if (budget.nodes >= MCPSchemaBudget::maxNodes) {
                budget.tooLarge = true;
                break;
            }
            map.insert(it.key(), convertMCPProperty(it.value().toObject(), 1, budget));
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
    // At most one line is logged per schema; when both limits were hit, depth is the reason named.
    if (budget.tooDeep || budget.tooLarge) {
        const QString reason = budget.tooDeep
            ? QStringLiteral("nested deeper than %1 levels").arg(MCPSchemaBudget::maxDepth)
            : QStringLiteral("more than %1 schemas").arg(MCPSchemaBudget::maxNodes);
        logLine(lcToolserver(), QStringLiteral("⚠️"), QStringLiteral("MCP"),
                QStringLiteral("The input schema of tool \"%1\" was cut: %2").arg(toolName, reason));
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
        // An embedded resource without text is represented by its address; other members, such as
        // binary data, are not carried over.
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
    // Everything the loop needs is copied before the first wait, and the conversion is static, so
    // stop() resetting m_client or the end of this object does not pull data from under a resumed
    // loop.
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
        // The limit applies to each page, so with the defaults 100 pages of up to 60 seconds each
        // are possible. A failing page throws, and the tools gathered so far are lost.
        const QJsonObject result = co_await client->request(QStringLiteral("tools/list"), params, limit, stop);
        for (const QJsonValue &value : result.value(QStringLiteral("tools")).toArray()) {
            const QJsonObject t = value.toObject();
            const auto name = mcpTextMember(t, QStringLiteral("name"));
            // A tool without a text name could not be called, so it is skipped and the rest of the
            // page is still read.
            if (!name)
                continue;
            tools.append({*name, mcpTextMember(t, QStringLiteral("description")),
                          convertInputSchema(t.value(QStringLiteral("inputSchema")), *name)});
        }
        cursor = result.value(QStringLiteral("nextCursor")).toString();
        // A repeated cursor would loop. If the answers carry the cursors A, B, A, reading stops
        // after the third page. Reaching maxPages also ends the loop normally, with the tools read
        // so far.
        if (cursor.isEmpty() || seenCursors.contains(cursor))
            break;
        seenCursors.insert(cursor);
    }
    co_return tools;
}

// An error the tool itself reports comes back in the result's isError. Exceptions are for a
// connection that is not active or a request that failed.
QCoro::Task<MCPToolResult> MCPConnection::callTool(QString name, MCPToolArguments arguments, std::stop_token stop)
{
    if (!m_running || !m_client)
        throw MCPConnectionError::notConnected();
    // Holds the client through the wait, as stop() may reset the member meanwhile.
    const std::shared_ptr<MCPProtocolClient> client = m_client;
    const QJsonObject params{{"name", name}, {"arguments", AnyCodable::mapToJson(arguments)}};
    const QJsonObject result = co_await client->request(QStringLiteral("tools/call"), params, m_options.callTimeout, stop);
    MCPToolResult out;
    for (const QJsonValue &item : result.value(QStringLiteral("content")).toArray()) {
        if (item.isObject())
            out.content.append(convertContent(item.toObject()));
    }
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    // A missing or non-boolean "isError" leaves the record's default in place.
    if (isError.isBool())
        out.isError = isError.toBool();
    co_return out;
}

void MCPConnection::stop()
{
    if (!m_running)
        return;
    m_logger.info(QStringLiteral("Stopping MCP connection: ") + m_configuration.serverName);
    // Must precede the disconnect, or the termination handler would report this end as unexpected.
    m_running = false;
    if (m_transport)
        m_transport->disconnect();
    // Requests under way hold their own reference to the client. m_transport is deliberately not
    // reset, because waitForExit() and exitReport() still need it.
    m_client.reset();
    m_serverInfo.reset();
    m_capabilities.reset();
}

std::optional<QString> MCPConnection::exitReport() const
{
    const auto exit = m_transport ? m_transport->lastExit() : std::nullopt;
    if (!exit)
        return std::nullopt;
    QString report = QStringLiteral("Server process ") + exit->status;
    if (!exit->lastStderrLines.isEmpty()) {
        QStringList lines;
        // A line of 1000 characters becomes its first 300 and an ellipsis; one of exactly 300
        // stays whole.
        for (const QString &line : exit->lastStderrLines)
            lines.append(line.size() > 300 ? line.left(300) + QStringLiteral("…") : line);
        report += QStringLiteral(": ") + lines.join(QStringLiteral(" | "));
    }
    return MCPLaunch::maskedText(report, MCPLaunch::secretValues(m_configuration));
}

QCoro::Task<void> MCPConnection::waitForExit()
{
    // The copy keeps this transport alive until its process has ended, even if a new initialize()
    // replaces the member. Without any transport the wait is over at once.
    const std::shared_ptr<MCPProcessTransport> transport = m_transport;
    if (transport)
        co_await transport->waitForExit();
}

} // namespace tandro
