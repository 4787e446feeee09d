// The tool-server records, the launch rules (search path, program lookup,
// masked command lines), the wire helpers (line framing, id mapping) and the
// gallery: everything that needs no process.

#include "base/Json.h"
#include "support/TestMain.h"
#include "toolserver/MCPConnection.h"
#include "toolserver/MCPGallery.h"
#include "toolserver/MCPLaunch.h"
#include "toolserver/MCPRecords.h"
#include "toolserver/MCPWire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include "support/TestFolder.h"
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;

namespace {

QJsonObject recordsObject(const char *text)
{
    return json::parseObject(QByteArray(text));
}

void makeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QJsonObject wireObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

const char *initializeAnswer()
{
    return R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false},"resources":{"subscribe":true}},
               "serverInfo":{"name":"X","version":"1.2"}})";
}

// Properties of every kind a server may declare.
const char *mixedSchema()
{
    return R"({"type":"whatever","properties":{"path":{"type":"string","description":"Where"},
               "n":{"type":["integer","null"]},"x":true,
               "tags":{"type":"array","items":{"type":"string"}},
               "mode":{"type":"string","enum":["fast","slow"],"default":"fast"},
               "mixed":{"type":"string","enum":["a",1]}},
              "required":["path",5]})";
}

const char *nestedSchema()
{
    return R"({"type":"object","properties":{
        "edits":{"type":"array","items":{"type":"object","properties":{
            "oldText":{"type":"string","description":"Exact text"},"newText":{"type":"string"}},
            "required":["oldText","newText"]}},
        "grid":{"type":"array","items":{"type":"array","items":{"type":"number"}}},
        "owner":{"type":"object","properties":{"id":{"type":"integer"}}},
        "maybe":{"anyOf":[{"type":"null"},{"type":"string"}],"description":"Optional text"},
        "choice":{"oneOf":[{"type":"object","properties":{"a":{"type":"string"}}},{"type":"string"}]},
        "untyped":{"properties":{"k":{"type":"boolean"}}}}})";
}

} // namespace

class RecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsToolsAndTheirSchemas()
    {
        const MCPTool bare = readMCPTool(recordsObject(R"({"name":"t","inputSchema":{"type":"object"}})"));
        QCOMPARE(bare.name, QStringLiteral("t"));
        QVERIFY(!bare.description);
        QVERIFY(!bare.inputSchema.properties);
        QVERIFY_THROWS_EXCEPTION(json::JsonError, readMCPTool(recordsObject(R"({"name":"t"})")));

        const MCPToolProperty p = readMCPToolProperty(
            recordsObject(R"({"type":"string","enum":["a","b"],"default":1,"items":{"type":"integer"}})"));
        QCOMPARE(p.enumValues, (QStringList{"a", "b"}));
        QCOMPARE(p.defaultValue, QJsonValue(1));
        QCOMPARE(p.items->type, QStringLiteral("integer"));
        QVERIFY(AnyCodable::fromJson(*p.defaultValue).value == AnyCodable::Value(qint64(1)));
    }

    void readsCapabilitiesAndTheHandshake()
    {
        QCOMPARE(MCPServerCapabilities::fromJson({}), MCPServerCapabilities{});
        const auto result = MCPInitializeResult::fromJson(recordsObject(initializeAnswer()));
        QCOMPARE(result.serverInfo, (MCPServerInfo{"X", "1.2"}));
        QCOMPARE(result.capabilities.tools->listChanged, std::optional<bool>(false));
        QCOMPARE(result.capabilities.resources->subscribe, std::optional<bool>(true));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, MCPServerInfo::fromJson(recordsObject(R"({"name":"X"})")));

        // What the connection keeps of what a server declares.
        const auto kept = MCPConnection::convertCapabilities(
            recordsObject(R"({"tools":{},"resources":{"subscribe":true},"logging":{},"sampling":{}})"));
        QCOMPARE(kept.tools, std::optional<MCPToolsCapability>(MCPToolsCapability{true}));
        QCOMPARE(kept.resources, std::optional<MCPResourcesCapability>(MCPResourcesCapability{}));
        QVERIFY(!kept.prompts && !kept.logging);
    }

    void statesCompareByCaseAndMessage()
    {
        QCOMPARE(MCPConnectionState::error("a"), MCPConnectionState::error("a"));
        QVERIFY(!(MCPConnectionState::error("a") == MCPConnectionState::error("b")));
        QVERIFY(!(MCPConnectionState::error("a") == MCPConnectionState::ready()));
    }

    // A server's schema as the tool list keeps it: every property that is an
    // object, its type (or "string"), description, element type, allowed
    // values and default; required names that are strings.
    void convertsInputSchemas()
    {
        const MCPToolInputSchema schema = MCPConnection::convertInputSchema(json::parseValue(mixedSchema()));
        QCOMPARE(schema.type, QStringLiteral("object"));
        const auto &props = *schema.properties;
        QCOMPARE(props.keys(), (QStringList{"mixed", "mode", "n", "path", "tags"}));
        QCOMPARE(props["path"].description, std::optional<QString>("Where"));
        QCOMPARE(props["n"].type, QStringLiteral("integer")); // a type list: its first type other than null
        QVERIFY(!props["n"].description);
        QCOMPARE(props["tags"].items->type, QStringLiteral("string"));
        QCOMPARE(props["mode"].enumValues, (QStringList{"fast", "slow"}));
        QCOMPARE(props["mode"].defaultValue, QJsonValue("fast"));
        QVERIFY(!props["mixed"].enumValues); // a partial list would allow too little
        QCOMPARE(schema.required, (QStringList{"path"}));

        QVERIFY(!MCPConnection::convertInputSchema(json::parseValue(R"({"type":"object"})")).properties);
        const auto notObject = MCPConnection::convertInputSchema(QJsonValue(3));
        QVERIFY(!notObject.properties && !notObject.required);
    }

    void convertsContentItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("mime");
        QTest::newRow("text") << R"({"type":"text","text":"hi"})" << "text" << "hi" << "" << "";
        QTest::newRow("image") << R"({"type":"image","data":"AAA=","mimeType":"image/png","annotations":{}})"
                               << "image" << "" << "AAA=" << "image/png";
        QTest::newRow("audio") << R"({"type":"audio","data":"BB==","mimeType":"audio/wav"})" << "audio" << ""
                               << "BB==" << "audio/wav";
        QTest::newRow("resource text") << R"({"type":"resource","resource":{"uri":"file:///a","text":"body","mimeType":"text/plain"}})"
                                       << "resource" << "body" << "" << "text/plain";
        QTest::newRow("resource without text") << R"({"type":"resource","resource":{"uri":"file:///a"}})"
                                               << "resource" << "file:///a" << "" << "";
        QTest::newRow("resource link") << R"({"type":"resource_link","uri":"file:///p/A.swift","name":"A.swift"})"
                                       << "resource_link" << "file:///p/A.swift" << "" << "";
    }
    void convertsContentItems()
    {
        QFETCH(QString, item);
        const MCPToolContent c = MCPConnection::convertContent(json::parseObject(item.toUtf8()));
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, data);
        QFETCH(QString, mime);
        QCOMPARE(c.type, type);
        QCOMPARE(c.text.value_or(QString()), text);
        QCOMPARE(c.data.value_or(QString()), data);
        QCOMPARE(c.mimeType.value_or(QString()), mime);
    }

    void ordersNodeVersionsAsVersions()
    {
        tandro::test::TestFolder home;
        for (const char *v : {"v18.20.0", "v9.11.2", "v22.1.0", "v22.10.0", "system"})
            QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".nvm/versions/node/") + v)));
        QCOMPARE(MCPLaunch::newestNvmBin(home.path()), home.filePath(".nvm/versions/node/v22.10.0/bin"));
        QVERIFY(MCPLaunch::nodeVersionLess("v9.11.2", "v22.1.0"));
        QVERIFY(!MCPLaunch::nodeVersionLess("v22.1.0", "v9.11.2"));
        QVERIFY(MCPLaunch::nodeVersionLess("system", "v1.0.0"));
    }

    void buildsTheSearchPathAndEnvironment()
    {
        tandro::test::TestFolder home;
        const QString h = home.path();
        for (const char *made : {".volta/bin", ".local/bin", ".fnm/current/bin"})
            QVERIFY(QDir().mkpath(home.filePath(made)));
        // The usual folders that are there, in their order, then the inherited ones.
        QStringList usual;
        for (const QString &folder : {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"), h + "/.volta/bin",
                                      h + "/.local/bin", h + "/.fnm/current/bin", QStringLiteral("/snap/bin")})
            if (QFileInfo(folder).isDir())
                usual << folder;
        QCOMPARE(MCPLaunch::searchPath(h, std::nullopt), (usual + QStringList{"/usr/bin", "/bin"}).join(':'));
        QVERIFY(QDir().mkpath(home.filePath(".nvm/versions/node/v20.1.0/bin")));
        QCOMPARE(MCPLaunch::searchPath(h, QStringLiteral("/usr/bin")),
                 (QStringList{h + "/.nvm/versions/node/v20.1.0/bin"} + usual + QStringList{"/usr/bin"}).join(':'));

        MCPClientConfiguration configuration{"s", "npx", {}, {{"TOKEN", "t"}}, std::nullopt};
        auto changes = MCPLaunch::environmentChanges(configuration, h, QStringLiteral("/usr/bin"));
        QCOMPARE(changes.value("TOKEN"), QStringLiteral("t"));
        QVERIFY(changes.value("PATH").endsWith(":/usr/bin"));
        configuration.envVars.insert("PATH", "/only/mine");
        QCOMPARE(MCPLaunch::environmentChanges(configuration, h, QStringLiteral("/usr/bin")).value("PATH"), QStringLiteral("/only/mine"));
    }

    // A folder of the search path that others may change, or that is
    // another user's, is left out: a program planted there would run as the
    // user. So is one below a folder others may change, one that is not
    // there (anyone able to make it could plant one later) and one whose
    // group may write to it. The user's own and root's stay, in their order.
    void leavesFoldersOthersControlOutOfTheSearchPath()
    {
        tandro::test::TestFolder dir;
        const auto folder = [&](const QString &name, mode_t mode) {
            const QString path = dir.filePath(name);
            QDir().mkpath(path);
            ::chmod(QFile::encodeName(path).constData(), mode);
            return path;
        };
        const QString mine = folder("mine", 0755);
        const QString open = folder("open", 0777);
        const QString sticky = folder("sticky", 01777);
        const QString group = folder("group", 0775);
        const QString belowOpen = folder("open/bin", 0755);
        // Below a sticky folder, a folder of the user's own cannot be moved by others.
        const QString belowSticky = folder("sticky/bin", 0755);
        const QString missing = dir.filePath("missing/bin");
        QStringList inherited{mine, open, sticky, group, belowOpen, belowSticky, missing, "relative/bin", "/usr/bin"};
        QStringList expected{mine, belowSticky, "/usr/bin"};
        QStringList left{open, sticky, group, belowOpen, missing, "relative/bin"};
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() == 0 && nobody) {
            const QString theirs = folder("theirs", 0755);
            const QString belowTheirs = folder("theirs/bin", 0755);
            const QString theirsInSticky = folder("sticky/theirs", 0755);
            const QString belowTheirsInSticky = folder("sticky/theirs/bin", 0755);
            for (const QString &path : {theirs, theirsInSticky})
                QVERIFY(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
            inherited << theirs << belowTheirs << belowTheirsInSticky;
            left << theirs << belowTheirs << belowTheirsInSticky;
        }
        const QString path = MCPLaunch::searchPath(dir.filePath("home"), inherited.join(':'));
        QVERIFY2(path.endsWith(':' + expected.join(':')), qPrintable(path));
        for (const QString &out : std::as_const(left))
            QVERIFY2(!path.split(':').contains(out), qPrintable(out));
    }

    void resolvesCommandsOnThePathOnly()
    {
        tandro::test::TestFolder dir;
        makeExecutable(dir.filePath("first/tool"));
        makeExecutable(dir.filePath("second/tool"));
        makeExecutable(dir.filePath("second/other"));
        makeExecutable(dir.filePath("second/sub/nested"));
        QFile plain(dir.filePath("first/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString path = QStringList{"relative", dir.filePath("first"), "", dir.filePath("second")}.join(':');

        QCOMPARE(MCPLaunch::resolveCommand("tool", path), dir.filePath("first/tool"));
        QCOMPARE(MCPLaunch::resolveCommand("other", path), dir.filePath("second/other"));
        QCOMPARE(MCPLaunch::resolveCommand("sub/nested", path), dir.filePath("second/sub/nested"));
        QCOMPARE(MCPLaunch::resolveCommand(dir.filePath("second/other"), QString()), dir.filePath("second/other"));
        QCOMPARE(MCPLaunch::resolveCommand("plain", path), QString()); // not executable
        QCOMPARE(MCPLaunch::resolveCommand("missing; rm -rf ~", path), QString());
        QCOMPARE(MCPLaunch::resolveCommand("", path), QString());
    }

    // Nested schemas reach the model whole; forms a provider cannot take
    // become the closest one it can.
    void convertsNestedSchemasWhole()
    {
        const MCPToolInputSchema schema = MCPConnection::convertInputSchema(json::parseValue(nestedSchema()), "t");
        const auto &props = *schema.properties;
        const auto &edits = props["edits"];
        QCOMPARE(edits.type, QStringLiteral("array"));
        QCOMPARE(edits.items->type, QStringLiteral("object"));
        QCOMPARE(edits.items->properties->keys(), (QStringList{"newText", "oldText"}));
        QCOMPARE(edits.items->properties->value("oldText").description, std::optional<QString>("Exact text"));
        QCOMPARE(edits.items->required, (QStringList{"oldText", "newText"}));
        QCOMPARE(props["grid"].items->items->type, QStringLiteral("number"));
        QCOMPARE(props["owner"].properties->value("id").type, QStringLiteral("integer"));
        // anyOf: the first alternative that is not null, with the outer description.
        QCOMPARE(props["maybe"].type, QStringLiteral("string"));
        QCOMPARE(props["maybe"].description, std::optional<QString>("Optional text"));
        QCOMPARE(props["choice"].type, QStringLiteral("object"));
        QCOMPARE(props["choice"].properties->keys(), QStringList{"a"});
        QCOMPARE(props["untyped"].type, QStringLiteral("object")); // has properties
        // What the definition offered to models carries, and the provider schema.
        const QJsonObject offered = MCPToolConversion::makeJSONSchema(true, schema.properties, schema.required);
        QCOMPARE(offered[u"properties"][u"edits"][u"items"].toObject(),
                 recordsObject(R"({"type":"object","properties":{"oldText":{"type":"string","description":"Exact text"},
                                  "newText":{"type":"string"}},"required":["oldText","newText"]})"));
    }

    void cutsSchemasTooDeepOrTooLarge()
    {
        QJsonObject deep{{"type", "string"}};
        for (int i = 0; i < 40; ++i)
            deep = QJsonObject{{"type", "array"}, {"items", deep}};
        const auto deepSchema = MCPConnection::convertInputSchema(QJsonObject{{"properties", QJsonObject{{"d", deep}}}}, "deep");
        int depth = 0;
        for (auto p = deepSchema.properties->value("d"); p.items; p = *p.items)
            ++depth;
        QVERIFY2(depth > 5 && depth < 40, qPrintable(QString::number(depth)));

        QJsonObject wide;
        for (int i = 0; i < 5000; ++i)
            wide.insert(QStringLiteral("p%1").arg(i), QJsonObject{{"type", "string"}});
        const auto wideSchema = MCPConnection::convertInputSchema(QJsonObject{{"properties", wide}}, "wide");
        QVERIFY(wideSchema.properties->size() > 100 && wideSchema.properties->size() < 5000);
    }

    void masksSecretsInTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain arguments are shown")
            << QStringList{"-y", "@modelcontextprotocol/server-filesystem@2026.8.31", "/Users/me/My Project"}
            << QStringList() << "npx -y @modelcontextprotocol/server-filesystem@2026.8.31 /Users/me/My Project";
        QTest::newRow("the value after a secret option")
            << QStringList{"server", "--token", "sk-123", "--verbose"} << QStringList()
            << "npx server --token *** --verbose";
        QTest::newRow("a secret option with its value")
            << QStringList{"--api-key=abc", "API_KEY=xyz", "--mode=fast"} << QStringList()
            << "npx --api-key=*** API_KEY=*** --mode=fast";
        QTest::newRow("an environment value anywhere")
            << QStringList{"--header", "Authorization: Bearer hunter22"} << QStringList{"hunter22"}
            << "npx --header ***";
        QTest::newRow("a credential-looking word")
            << QStringList{"ghp_a1B2c3D4e5F6g7H8i9J0kLmNoPqRs", "server-everything-and-more-things"} << QStringList()
            << "npx *** server-everything-and-more-things";
        QTest::newRow("the password in a URL")
            << QStringList{"postgresql://user:s3cret@db.local:5432/app", "redis://:hunter@cache:6379/0",
                           "https://example.com/a:b@c"}
            << QStringList() << "npx postgresql://user:***@db.local:5432/app redis://:***@cache:6379/0 "
                                "https://example.com/a:b@c";
        QTest::newRow("secret query values in a URL")
            << QStringList{"mongodb://db/app?authSource=admin&password=pw1&ssl=true",
                           "https://h/x?access_token=t0k;user=me"}
            << QStringList() << "npx mongodb://db/app?authSource=admin&password=***&ssl=true "
                                "https://h/x?access_token=***;user=me";
        QTest::newRow("the value after a short password option")
            << QStringList{"mysql-mcp", "-u", "root", "-p", "s3cret", "-h", "db"} << QStringList()
            << "npx mysql-mcp -u root -p *** -h db";
    }

    void masksSecretsInTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, secrets);
        QFETCH(QString, shown);
        QCOMPARE(MCPLaunch::maskedCommandLine("npx", args, secrets), shown);
        QCOMPARE(MCPLaunch::maskedCommandLine("xcrun", {}), QStringLiteral("xcrun"));
    }

    void masksSecretsInServerText()
    {
        QCOMPARE(MCPLaunch::maskedText("bad token hunter22 for ghp_a1B2c3D4e5F6g7H8i9J0kLmNoPqRs at /a/b", {"hunter22", ""}),
                 QStringLiteral("bad token *** for *** at /a/b"));
        QCOMPARE(MCPLaunch::maskedText("connecting to postgresql://me:pa55@db/app failed", {}),
                 QStringLiteral("connecting to postgresql://me:***@db/app failed"));
    }

    void framesLinesAcrossChunks()
    {
        MCPLineFramer framer;
        QCOMPARE(framer.push("{\"a\":1}\n{\"b\":2}\n"), (QList<QByteArray>{"{\"a\":1}", "{\"b\":2}"}));
        QVERIFY(framer.push("{\"c\"").isEmpty());
        QVERIFY(framer.push(":3").isEmpty());
        QCOMPARE(framer.push("}\r\n"), (QList<QByteArray>{"{\"c\":3}\r"}));
        QVERIFY(framer.push("\n\n").isEmpty());
        QCOMPARE(framer.push("ping\n"), (QList<QByteArray>{"ping"}));
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
    }

    void mapsIdsThatAreNotNumbers()
    {
        MCPIdMapper ids;
        QCOMPARE(wireObject(ids.outgoing(R"({"jsonrpc":"2.0","id":"abc","method":"m"})"))["id"], QJsonValue(1));
        QCOMPARE(wireObject(ids.outgoing(R"({"jsonrpc":"2.0","id":"def","method":"m"})"))["id"], QJsonValue(2));
        QCOMPARE(ids.outgoing(R"({"id":7,"method":"m"})"), QByteArray(R"({"id":7,"method":"m"})"));
        QCOMPARE(ids.nextIntegerId(), qint64(3));
        QCOMPARE(ids.outgoing(R"({"method":"notifications/x"})"), QByteArray(R"({"method":"notifications/x"})"));

        // A request of the server that happens to carry an outstanding id is
        // not taken for the response, which still finds its id afterwards.
        const QByteArray serverRequest = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        QCOMPARE(ids.incoming(serverRequest), serverRequest);
        QCOMPARE(wireObject(ids.incoming(R"({"jsonrpc":"2.0","id":1,"result":{}})"))["id"], QJsonValue("abc"));
        QCOMPARE(ids.incoming(R"({"jsonrpc":"2.0","id":1,"result":{}})"), QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
        QCOMPARE(wireObject(ids.incoming(R"({"id":2,"error":{"code":1}})"))["id"], QJsonValue("def"));
        QCOMPARE(ids.incoming("ping"), QByteArray("ping"));
        QCOMPARE(ids.outstanding(), qsizetype(0));
    }

    void listsTheGallery()
    {
        QCOMPARE(mcpGalleryServerFromRaw("xcode-mcp"), std::optional<MCPGalleryServer>(MCPGalleryServer::xcode));
        QVERIFY(!mcpGalleryServerFromRaw("XCODE-MCP"));
        QVERIFY(!mcpGalleryServerFromRaw("other"));
        QCOMPARE(mcpServerCategoryFromRaw("Build & Deploy"), std::optional<MCPServerCategory>(MCPServerCategory::buildAndDeploy));

        int builtIn = 0;
        for (MCPGalleryServer s : allMCPGalleryServers()) {
            const MCPGalleryEntry e = mcpGalleryEntry(s);
            QVERIFY(!e.requirements.isEmpty());
            builtIn += e.isBuiltIn ? 1 : 0;
            // Outside servers run the version the user saw, and nothing installs unasked.
            for (const QString &arg : e.args) {
                QVERIFY2(!arg.contains("@latest") && !arg.contains("@beta") && arg != "-y" && arg != "--yes",
                         qPrintable(e.commandLine()));
            }
            for (const MCPEnvVar &v : e.envVars)
                QCOMPARE(v.id, v.key);
        }
        QCOMPARE(builtIn, 1);
        const MCPGalleryEntry xcode = mcpGalleryEntry(MCPGalleryServer::xcode);
        QCOMPARE(xcode.commandLine(), QStringLiteral("xcrun mcpbridge"));
        QCOMPARE(xcode.displayName, QStringLiteral("Xcode Native"));
        QCOMPARE(mcpGalleryEntry(MCPGalleryServer::xcodeBuild).commandLine(), QStringLiteral("npx xcodebuildmcp@2.7.0 mcp"));
        QCOMPARE(mcpGalleryEntry(MCPGalleryServer::appleDocs).requirements, QStringList{"Node.js 18.x+"});
        QVERIFY(mcpGalleryEntry(MCPGalleryServer::appleDocs).envVars.isEmpty());
        QCOMPARE(mcpGalleryEntry(MCPGalleryServer::xcodeBuild).envVars.size(), 2);
        MCPEnvVar a{"K", "K", false, "d", "p"};
        MCPEnvVar b = a;
        b.placeholder = "q";
        QVERIFY(!(a == b));
    }
};

TANDRO_TEST_MAIN(RecordsTest)
#include "tst_records.moc"
