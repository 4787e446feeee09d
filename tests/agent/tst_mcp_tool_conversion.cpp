// Tool-server tools offered to models: names, display forms, parameters and
// the schema of OpenAI-compatible providers; and the real tool list of a
// tool server from the npm peers, converted without loss.
#include "agent/MCPToolConversion.h"
#include "agent/ToolCatalogue.h"
#include "agent/ToolSettingsStore.h"
#include "base/Json.h"
#include "base/Process.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace tandro;

namespace {

// The rule every offered name is held to here: 1 to 64 characters, each an ASCII letter, a digit,
// an underscore or a hyphen. The object is static, so the pattern is built once and then shared by
// the tests that match against it.
const QRegularExpression &validName()
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_-]{1,64}$"));
    return re;
}

// Lets one data table drive several conversions: a row's first column picks the branch and the
// result comes back as plain text. A key that fits no branch gives "unknown conversion", which no
// row expects, so a misspelt key fails the comparison instead of passing unnoticed.
QString convert(const QString &what, const QString &input)
{
    if (what == u"sanitize")
        return MCPToolConversion::sanitizedToolName(input);
    if (what == u"display")
        return ToolCatalogue::displayName(input);
    // The word list is joined with blanks so that it fits the table's single text column:
    // "XMLTools" becomes X, M, L, Tools and compares as "X M L Tools".
    if (what == u"split")
        return MCPToolConversion::splitCamelCase(input).join(u' ');
    // The mapping of a type is seen only in a finished schema, so a schema with the single
    // property "p" is built and its type read back out.
    if (what == u"schema type") {
        QMap<QString, ToolDefinition::ParameterProperty> props{{QStringLiteral("p"), {input, {}, {}, {}}}};
        return MCPToolConversion::makeJSONSchema(false, props, {})[u"properties"][u"p"][u"type"].toString();
    }
    // The outer property has to be an array, because an item type on another type is left out of
    // the schema; makesProviderSchemas checks that with a string property.
    if (what == u"item type") {
        QMap<QString, ToolDefinition::ParameterProperty> props{
            {QStringLiteral("p"), {QStringLiteral("array"), {}, {}, ToolDefinition::ParameterItem{input}}}};
        return MCPToolConversion::makeJSONSchema(false, props, {})[u"properties"][u"p"][u"items"][u"type"].toString();
    }
    return QStringLiteral("unknown conversion");
}

void addConversionRows()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // The tag joins the conversion and its input, so a failing row names itself. Inputs and
    // outputs are read as UTF-8 because some rows spell non-ASCII characters as byte escapes.
    auto row = [](const char *what, const char *input, const char *output) {
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(input))))
            << QString::fromLatin1(what) << QString::fromUtf8(input) << QString::fromUtf8(output);
    };
    // Letters are lowered and blanks, hyphens and dots vanish without a substitute, while the
    // underscore in "my-server_2" below stays. Different server names can therefore end up equal,
    // which namesLeadBackToServerAndTool deals with.
    row("sanitize", "Apple Docs-Server.beta", "appledocsserverbeta");
    row("sanitize", "Xcode Native", "xcodenative");
    row("sanitize", "my-server_2", "myserver_2");
    row("sanitize", "", "");
    // Offered names keep to ASCII: accented letters fold, others are dropped.
    row("sanitize", "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF", "cafeuni");
    row("sanitize", "\xE6\x97\xA5\xE6\x9C\xAC Server", "server");
    // Compatibility characters open into plain ones, the ligature into "fi" and the raised digit
    // into "2", but the sign at the end leaves nothing behind.
    row("sanitize", "\xEF\xAC\x81le\xC2\xB2 Tool\xE2\x84\xA2", "file2tool");
    // After the "mcp_" prefix, the part up to the next underscore is shown as the server and the
    // rest as the tool, with an arrow between them. Without a tool part there is no arrow, as in
    // the next row.
    row("display", "mcp_github_create_issue", "[MCP] Github \xE2\x86\x92 Create Issue");
    row("display", "mcp_github", "[MCP] Github");
    // Names with nothing after an underscore still give a text: the prefix alone keeps its
    // trailing blank, and "mcp_a_" shows server A followed by a blank, with no arrow.
    row("display", "mcp_", "[MCP] ");
    row("display", "mcp_a_", "[MCP] A ");
    // Empty parts between repeated underscores are skipped, so "lead" becomes the server here, not
    // an empty name.
    row("display", "mcp___lead_x", "[MCP] Lead \xE2\x86\x92 X");
    // Camel case is split in the server part but not in the tool part: "XMLTools" turns into "X M
    // L Tools", whereas "XcodeListWindows" two rows below is merely capitalised to
    // "Xcodelistwindows".
    row("display", "mcp_XMLTools_run", "[MCP] X M L Tools \xE2\x86\x92 Run");
    row("display", "mcp_my-server_tool__x", "[MCP] My Server \xE2\x86\x92 Tool X");
    row("display", "mcp_xcodenative_XcodeListWindows", "[MCP] Xcodenative \xE2\x86\x92 Xcodelistwindows");
    row("split", "XMLTools", "X M L Tools");
    row("split", "GitHub", "Git Hub");
    row("split", "lower", "lower");
    row("split", "", "");
    // Type names are compared with their case: "Integer" is not recognised and falls back to
    // "string", while lower-case "number" and "null" pass through unchanged.
    row("schema type", "Integer", "string");
    row("schema type", "number", "number");
    row("schema type", "null", "null");
    row("item type", "integer", "integer");
    row("item type", "object", "object"); // a plan's steps are objects, not texts
    row("item type", "array", "array"); // an array of arrays stays one
}

// The client's reading of one property of a server's tool list, keeping
// every field the conversion can carry.
MCPToolProperty readProperty(const QJsonObject &o)
{
    MCPToolProperty p;
    // JSON Schema also allows a list of types, and the key may be missing; both are read as
    // "string". convertsARealServersToolList applies the same rule to its expected value, so the
    // two must change together.
    const QJsonValue type = o.value("type");
    p.type = type.isString() ? type.toString() : QStringLiteral("string");
    p.description = json::optional<QString>(o, "description");
    if (const auto items = json::optional<QJsonObject>(o, "items"); items && items->value("type").isString())
        p.items = MCPToolProperty::Items{items->value("type").toString()};
    // An entry that is not a string becomes an empty text here. The real-server test compares the
    // converted values with the original array, so a list holding numbers would show up there as a
    // difference.
    if (const auto values = json::optional<QJsonArray>(o, "enum")) {
        QStringList list;
        for (const auto &v : *values)
            list.append(v.toString());
        p.enumValues = list;
    }
    // Asking for the key, not looking at the value, keeps a default of null apart from no default
    // at all.
    if (o.contains("default"))
        p.defaultValue = o.value("default");
    return p;
}

MCPTool readTool(const QJsonObject &o)
{
    MCPTool tool;
    tool.name = o.value("name").toString();
    tool.description = json::optional<QString>(o, "description");
    const QJsonObject schema = o.value("inputSchema").toObject();
    tool.inputSchema.type = schema.value("type").toString();
    // Absent properties stay unset and do not become an empty map, because the conversion carries
    // that difference on: an unset map leaves its key out of the encoded definition, as
    // convertsInputSchemas checks.
    if (const auto props = json::optional<QJsonObject>(schema, "properties")) {
        QMap<QString, MCPToolProperty> map;
        for (auto it = props->begin(); it != props->end(); ++it)
            map.insert(it.key(), readProperty(it.value().toObject()));
        tool.inputSchema.properties = map;
    }
    if (const auto required = json::optional<QJsonArray>(schema, "required")) {
        QStringList list;
        for (const auto &v : *required)
            list.append(v.toString());
        tool.inputSchema.required = list;
    }
    return tool;
}

// Starts the server, initialises it and asks for its tools over
// newline-delimited JSON-RPC on standard input and output.
QCoro::Task<QJsonArray> listServerTools(QString node, QString script)
{
    // The parameters are taken by value because this coroutine suspends while it waits for output;
    // references could outlive the strings they were bound to.
    ChildProcess server;
    ProcessSpec spec;
    spec.program = node;
    spec.arguments = {script, QStringLiteral("stdio")};
    spec.stopGrace = std::chrono::milliseconds(500);
    server.start(spec);
    auto output = server.takeStandardOutput();

    // One message per line, all written at once without waiting for the first reply. The middle
    // message has no id, which makes it a notification that gets no answer; id 2 marks the request
    // whose reply the loop below looks for.
    const QByteArray requests =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"tandro-tests\",\"version\":\"1.0\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}\n";
    server.write(requests);

    // Holds bytes that do not yet form a whole line. Output arrives in chunks that need not end at
    // a newline, so half a reply waits here until a later chunk completes it.
    QByteArray pending;
    QJsonArray tools;
    bool answered = false;
    while (!answered) {
        // No chunk means that the output has ended. The loop then leaves with answered still
        // false, and the error below is thrown after the server has been stopped.
        const auto chunk = co_await output.next();
        if (!chunk)
            break;
        pending += *chunk;
        qsizetype newline;
        // One chunk may hold several lines, so lines are taken until none is complete. The test of
        // answered comes first and leaves later lines untouched once the list is in.
        while (!answered && (newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            // A line that is not JSON parses to an empty object, whose id reads as 0; so does a
            // notification without an id. Both are passed over, as is the reply with id 1.
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("id").toInt() == 2) {
                // An error reply to id 2 has no result and yields an empty array, which still
                // counts as answered. The caller's check for at least five tools catches that
                // case.
                tools = message.value("result").toObject().value("tools").toArray();
                answered = true;
            }
        }
    }
    // Stopping comes before the check, so the child is ended on the failing path as well, and its
    // last error output is read afterwards for the message.
    co_await server.stop();
    if (!answered)
        throw Error(QStringLiteral("The tool server ended without listing its tools: ")
                    + QString::fromUtf8(server.standardErrorTail()));
    co_return tools;
}

} // namespace

// Goes from single conversions to whole tools: first names and types by table, then composed
// names, the way back from an offered name to its server, and schemas, and at last the live list
// of a real server, which passes through all of these together.
class MCPToolConversionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void convertsNamesAndTypes_data() { addConversionRows(); }
    void convertsNamesAndTypes()
    {
        QFETCH(QString, what);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(convert(what, input), output);
    }

    void offeredNamesAlwaysSuitProviders_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("name"); // exact, or the start of a cut name
        QTest::addColumn<bool>("cut");
        QTest::newRow("plain") << "GitHub" << "create_issue" << "mcp_github_create_issue" << false;
        QTest::newRow("hyphen kept in tool") << "everything" << "get-sum" << "mcp_everything_get-sum" << false;
        QTest::newRow("accents fold") << QString::fromUtf8("Caf\xC3\xA9") << QString::fromUtf8("r\xC3\xA9sum\xC3\xA9.read")
                                      << "mcp_cafe_resume_read" << false;
        // No character of the server survives and the tool shrinks to "_x", so "mcp_", an empty
        // server, the separator and "_x" join to "mcp___x". The name is still valid.
        QTest::newRow("letters without ASCII form") << QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC")
                                                    << QString::fromUtf8("\xE6\xA4\x9C\xE7\xB4\xA2 x") << "mcp___x" << false;
        // Uncut, this name would have 4 + 30 + 1 + 60 = 95 characters.
        QTest::newRow("too long") << QString(30, u'a') << QString(60, u'b') << "mcp_" + QString(30, u'a') + "_bbbb" << true;
        // The longest name left whole: 4 for "mcp_", 1 for the server, 1 for the underscore and 58
        // for the tool make exactly 64.
        QTest::newRow("exactly 64") << "s" << QString(58, u'c') << "mcp_s_" + QString(58, u'c') << false;
    }
    void offeredNamesAlwaysSuitProviders()
    {
        QFETCH(QString, server);
        QFETCH(QString, tool);
        QFETCH(QString, name);
        QFETCH(bool, cut);
        const QString offered = MCPToolConversion::composedToolName(server, tool);
        QVERIFY2(validName().match(offered).hasMatch(), qPrintable(offered));
        if (cut) {
            QCOMPARE(offered.size(), 64);
            QVERIFY(offered.startsWith(name));
            // A cut name ends in an underscore and eight hexadecimal digits, 9 of the 64
            // characters, which leaves 55 for the readable start.
            QVERIFY(QRegularExpression("_[0-9a-f]{8}$").match(offered).hasMatch());
            // The same tool always gets the same name; another tool another one.
            QCOMPARE(MCPToolConversion::composedToolName(server, tool), offered);
            // Both uncut names agree in their first 95 characters and differ only after them, so
            // the suffix has to depend on the full name and not on the part that is kept.
            QVERIFY(MCPToolConversion::composedToolName(server, tool + "x") != offered);
        } else {
            QCOMPARE(offered, name);
        }
    }

    void namesLeadBackToServerAndTool()
    {
        // "My Server" and "my-server" both sanitise to "myserver", so the tool x of each would be
        // offered under the same name. The ids are what keeps the two servers apart.
        const QUuid one = QUuid::createUuid();
        const QUuid two = QUuid::createUuid();
        MCPTool x{"x", std::nullopt, {"object", std::nullopt, std::nullopt}};
        MCPTool y{"y.z", QStringLiteral("Does y"), {"object", std::nullopt, std::nullopt}};
        MCPTool hidden{"hidden", std::nullopt, {"object", std::nullopt, std::nullopt}};
        // The second argument switches tools off by identifier, which includes the server's id.
        // The offered name "mcp_myserver_x" in that set has no effect: only "hidden" disappears,
        // and three of the four tools remain.
        const auto names = MCPToolNames::build({{x, one, "My Server"}, {y, one, "My Server"}, {x, two, "my-server"},
                                                {hidden, two, "my-server"}},
                                               {ToolSettingsStore::mcpToolIdentifier(two, QStringLiteral("hidden")),
                                                QStringLiteral("mcp_myserver_x")});

        QCOMPARE(names.definitions().size(), 3);
        QStringList offered;
        for (const auto &def : names.definitions()) {
            QVERIFY(validName().match(def.function.name).hasMatch());
            offered.append(def.function.name);
        }
        // The order of the input is kept, and the first tool to claim a name gets it unchanged;
        // the later one receives the suffix.
        QCOMPARE(offered[0], QStringLiteral("mcp_myserver_x"));
        QCOMPARE(offered[1], QStringLiteral("mcp_myserver_y_z"));
        QVERIFY(offered[2].startsWith("mcp_myserver_x_")); // the same name on another server is told apart
        QCOMPARE(QSet<QString>(offered.cbegin(), offered.cend()).size(), 3);

        // A tool without a description gets one made from its own name and the server's name as
        // written, not as sanitised.
        QCOMPARE(names.definitions()[0].function.description, QStringLiteral("MCP tool: x from My Server"));
        QCOMPARE(names.definitions()[1].function.description, QStringLiteral("Does y"));
        // Resolving gives back the original spelling "y.z", which could not be recovered from
        // "mcp_myserver_y_z", where the dot has become an underscore.
        QCOMPARE(names.resolve(offered[1]), (MCPToolNames::Entry{offered[1], one, "My Server", "y.z"}));
        QCOMPARE(names.resolve(offered[2]), (MCPToolNames::Entry{offered[2], two, "my-server", "x"}));
        // A tool that was switched off does not resolve either, so its name leads to no server
        // even if a model asks for it. Built-in names such as "file_tree" are not known here.
        QVERIFY(!names.resolve("mcp_myserver_hidden"));
        QVERIFY(!names.resolve("file_tree"));
    }

    void convertsInputSchemas()
    {
        const auto bare = MCPToolConversion::convertMCPProperties("object", std::nullopt, std::nullopt);
        ToolDefinition def;
        def.function.parameters = bare;
        QCOMPARE(def.toJson()[u"function"][u"parameters"].toObject(), (QJsonObject{{"type", "object"}}));

        MCPToolProperty full{"array", QStringLiteral("Paths"), QStringList{"a", "b"}, MCPToolProperty::Items{"string"},
                             std::nullopt, std::nullopt, QJsonValue(QJsonArray{"a"})};
        const auto params = MCPToolConversion::convertMCPProperties("object", QMap<QString, MCPToolProperty>{{"paths", full}},
                                                                    QStringList{"paths"});
        // Carried whole, the default included.
        QCOMPARE(params.properties->value("paths"), full);
        QCOMPARE(params.required, QStringList{"paths"});
        def.function.parameters = params;
        QCOMPARE(def.toJson()[u"function"][u"parameters"][u"properties"][u"paths"][u"default"], QJsonValue(QJsonArray{"a"}));
    }

    void makesProviderSchemas()
    {
        // Finds a built-in tool by name and builds its schema. An unknown name yields an empty
        // object, so a renamed tool fails the comparisons that expect content.
        auto schema = [](const char *tool, bool closed) {
            for (const auto &def : ToolCatalogue::builtInTools()) {
                if (def.function.name == QLatin1String(tool))
                    return MCPToolConversion::makeJSONSchema(closed, def.function.parameters.properties,
                                                             def.function.parameters.required);
            }
            return QJsonObject();
        };
        // A tool without parameters still gets an empty "properties" object, unlike the plain
        // encoding in convertsInputSchemas, and has no "additionalProperties" even when closed.
        QCOMPARE(schema("file_tree", true), (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}));
        const QJsonObject readFiles = schema("read_files", true);
        QCOMPARE(readFiles[u"required"].toArray(), QJsonArray{"file_paths"});
        QCOMPARE(readFiles[u"additionalProperties"], QJsonValue(false));
        QCOMPARE(readFiles[u"properties"][u"file_paths"].toObject(),
                 (QJsonObject{{"type", "array"}, {"items", QJsonObject{{"type", "string"}}},
                              {"description", "Array of file paths to read"}}));
        QVERIFY(!schema("read_files", false).contains("additionalProperties"));

        const QJsonObject steps = schema("create_plan", true)[u"properties"][u"steps"].toObject();
        QCOMPARE(steps[u"items"].toObject(), (QJsonObject{{"type", "object"}}));
        QVERIFY(steps[u"description"].toString().contains("'title' (required) and optional 'detail'"));
        QCOMPARE(schema("update_plan_step", true)[u"properties"][u"status"][u"enum"].toArray(),
                 (QJsonArray{"in_progress", "completed", "failed", "skipped"}));

        // An item type on a property that is not an array is dropped, so the result has no
        // "items".
        QMap<QString, ToolDefinition::ParameterProperty> odd{
            {"s", {"string", {}, {}, ToolDefinition::ParameterItem{"integer"}}}};
        QCOMPARE(MCPToolConversion::makeJSONSchema(true, odd, QStringList{})[u"properties"][u"s"].toObject(),
                 (QJsonObject{{"type", "string"}}));
    }

    void convertsARealServersToolList()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@modelcontextprotocol/server-everything");
        const QJsonArray listed = test::runSync(listServerTools(peer.node, peer.script));
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(listed.size() >= 5);

        QList<MCPToolWithServer> tools;
        const QUuid serverId = QUuid::createUuid();
        for (const auto &value : listed)
            tools.append({readTool(value.toObject()), serverId, QStringLiteral("Everything Server")});
        const auto names = MCPToolNames::build(tools);
        QCOMPARE(names.definitions().size(), listed.size());

        // Works by index because nothing was switched off and the order is kept, so definition i
        // belongs to listed tool i.
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QJsonObject source = listed[i].toObject();
            const ToolDefinition &def = names.definitions()[i];
            const QString toolName = source[u"name"].toString();
            QVERIFY2(validName().match(def.function.name).hasMatch(), qPrintable(def.function.name));
            QCOMPARE(names.resolve(def.function.name)->toolName, toolName);
            QCOMPARE(def.function.description, source[u"description"].toString());
            QCOMPARE(ToolCatalogue::displayName(def.function.name).left(6), QStringLiteral("[MCP] "));

            const QJsonObject schema = source[u"inputSchema"].toObject();
            QCOMPARE(def.function.parameters.type, schema[u"type"].toString());
            const QJsonObject props = schema[u"properties"].toObject();
            const auto converted = def.function.parameters.properties.value_or(QMap<QString, ToolDefinition::ParameterProperty>());
            // Both sides list their keys sorted, QMap as well as QJsonObject, so the lists can be
            // compared directly whatever order the server used.
            QCOMPARE(converted.keys(), props.keys());
            for (auto it = props.begin(); it != props.end(); ++it) {
                const QJsonObject p = it.value().toObject();
                const auto c = converted.value(it.key());
                QCOMPARE(c.type, p[u"type"].isString() ? p[u"type"].toString() : QStringLiteral("string"));
                QCOMPARE(c.description, json::optional<QString>(p, "description"));
                QCOMPARE(c.enumValues.has_value(), p.contains("enum"));
                if (c.enumValues)
                    QCOMPARE(QJsonArray::fromStringList(*c.enumValues), p[u"enum"].toArray());
                QCOMPARE(bool(c.items), p.contains("items"));
            }
            QStringList required;
            for (const auto &r : schema[u"required"].toArray())
                required.append(r.toString());
            QCOMPARE(def.function.parameters.required.value_or(QStringList()), required);
            // Every converted definition encodes, reads back, and gives a provider schema.
            QCOMPARE(ToolDefinition::fromJson(def.toJson()), def);
            QCOMPARE(MCPToolConversion::makeJSONSchema(true, def.function.parameters.properties,
                                                       def.function.parameters.required)[u"type"].toString(),
                     QStringLiteral("object"));
        }
    }
};

TANDRO_TEST_MAIN(MCPToolConversionTest)
#include "tst_mcp_tool_conversion.moc"
