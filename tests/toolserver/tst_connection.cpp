// The process transport and the protocol connection against real servers
// (the npm peers server-everything and server-filesystem) and our fake server
// for what they do not show on demand: paged lists, errors, a crash, a slow
// tool, the server's own requests.

#include "base/Clock.h"
#include "base/Json.h"
#include "support/FakeSecrets.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "toolserver/MCPConnection.h"
#include "toolserver/MCPProcessTransport.h"
#include "toolserver/MCPProtocolClient.h"
#include "toolserver/MCPServerConnection.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace tandro;

namespace {

MCPConnection::Options quickStopping()
{
    MCPConnection::Options options;
    options.transport.stopGrace = std::chrono::milliseconds(200);
    return options;
}

MCPClientConfiguration fakeServer(const QStringList &flags = {}, QMap<QString, QString> env = {})
{
    return {QStringLiteral("Fake"), QStringLiteral(TANDRO_FAKE_MCP_SERVER), flags, std::move(env), std::nullopt};
}

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

QString firstText(const MCPToolResult &result)
{
    return result.content.isEmpty() ? QString() : result.content.first().text.value_or(QString());
}

QStringList toolNames(const QList<MCPTool> &tools)
{
    QStringList names;
    for (const MCPTool &t : tools)
        names.append(t.name);
    return names;
}

template <class E>
QString connectionErrorText(QCoro::Task<MCPToolResult> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

QCoro::Task<void> readOneMessage(Channel<QByteArray> *stream)
{
    co_await stream->next();
}

MCPToolArguments nestedArguments()
{
    // Lists in objects in lists: sent in full, nothing dropped or nulled.
    return AnyCodable::mapFromJson(
        json::parseObject(R"({"value":{"limit":10,"tags":["a",1,["x",{"deep":null}]],"opts":{"on":true,"ratio":0.5}}})"));
}

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void speaksWithTheFakeServer()
    {
        MCPConnection connection(fakeServer({"--paged"}), quickStopping());
        QSignalSpy started(&connection, &MCPConnection::didStart);
        QVERIFY_THROWS_EXCEPTION(MCPConnectionError, test::runSync(connection.listTools()));
        connection.start();
        const MCPInitializeResult init = test::runSync(connection.initialize());
        QCOMPARE(init.serverInfo, (MCPServerInfo{"fake", "1.2"}));
        QCOMPARE(init.capabilities.tools->listChanged, std::optional<bool>(true));
        QVERIFY(!init.capabilities.logging);
        QVERIFY(started.wait(5000) || started.size() == 1);

        // Three pages, in the server's order.
        QCOMPARE(toolNames(test::runSync(connection.listTools())),
                 (QStringList{"XcodeListWindows", "XcodeWrite", "XcodeRM", "echo", "fail", "crash", "slow"}));

        const MCPToolArguments arguments = nestedArguments();
        const MCPToolResult echoed = test::runSync(connection.callTool("echo", arguments));
        QCOMPARE(AnyCodable::mapFromJson(json::parseObject(firstText(echoed).toUtf8())), arguments);
        QVERIFY(!echoed.isError);

        const MCPToolResult failed = test::runSync(connection.callTool("fail", {}));
        QCOMPARE(failed.isError, std::optional<bool>(true));
        QVERIFY(failed.content.isEmpty());
        QCOMPARE(connectionErrorText<MCPRequestError>(connection.callTool("nope", {})),
                 QStringLiteral("MCP error -32602: Unknown tool: nope"));

        const qint64 pid = connection.processId();
        QVERIFY(processAlive(pid));
        connection.stop();
        QCOMPARE(connectionErrorText<MCPConnectionError>(connection.callTool("echo", {})),
                 QStringLiteral("MCP connection is not active"));
        test::runSync(connection.waitForExit());
        QVERIFY(!processAlive(pid));
    }

    // The server asks something (with the same integer id as our pending
    // call) before it answers: the request is answered, the call completes.
    void answersTheServersOwnRequests()
    {
        MCPConnection connection(fakeServer({"--ask-first"}), quickStopping());
        connection.start();
        test::runSync(connection.initialize());
        QCOMPARE(firstText(test::runSync(connection.callTool("echo", {}))), QStringLiteral("answered after the ping"));
        connection.stop();
        test::runSync(connection.waitForExit());
    }

    void limitsAndCancelsCalls()
    {
        MCPConnection::Options options = quickStopping();
        options.callTimeout = std::chrono::milliseconds(300);
        MCPConnection connection(fakeServer(), options);
        connection.start();
        test::runSync(connection.initialize());
        QCOMPARE(connectionErrorText<MCPRequestError>(connection.callTool("slow", {})),
                 QStringLiteral("The server did not answer tools/call within 0.3 seconds"));

        std::stop_source stop;
        QTimer::singleShot(50, [&stop] { stop.request_stop(); });
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(connection.callTool("slow", {}, stop.get_token())));
        const qint64 pid = connection.processId();
        connection.stop(); // the fake sleeps: closing its input is not enough, SIGTERM ends it
        test::runSync(connection.waitForExit());
        QVERIFY(!processAlive(pid));
    }

    void reportsACrash()
    {
        MCPConnection connection(fakeServer(), quickStopping());
        QSignalSpy ended(&connection, &MCPConnection::didTerminate);
        QSignalSpy stderrText(&connection, &MCPConnection::didReceiveStderr);
        connection.start();
        test::runSync(connection.initialize());
        QCOMPARE(connectionErrorText<MCPProcessTransportError>(connection.callTool("crash", {})),
                 QStringLiteral("Transport is not connected"));
        QVERIFY(ended.size() == 1 || ended.wait(5000));
        QCOMPARE(ended.first().first().toInt(), 3);
        QVERIFY(!connection.isRunning());
        QVERIFY_THROWS_EXCEPTION(MCPConnectionError, test::runSync(connection.listTools()));
        QStringList seen;
        for (const auto &args : stderrText)
            seen.append(args.first().toString());
        QVERIFY2(seen.join(QString()).contains("crashing on purpose"), qPrintable(seen.join('|')));
    }

    // What a server prints on its standard error, in pieces that split its
    // secrets, reaches the log and the log sheet's entries masked as its exit
    // report is: the URL's password, the query value, the word after "-p"
    // and the token.
    void standardErrorIsMaskedBeforeItIsLoggedOrShown()
    {
        static QStringList logged;
        logged.clear();
        MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &text) { logged.append(text); });
        MCPServerConnection server(QUuid::createUuid(), fakeServer({"--leak-on-stderr"}), quickStopping());
        server.connection().start();
        test::runSync(server.connection().initialize());
        const auto sheet = [&server] {
            QStringList entries;
            for (const MCPLogEntry &entry : server.logs())
                if (entry.type == MCPLogEntry::LogType::stderr)
                    entries.append(entry.message);
            return entries;
        };
        QVERIFY(test::spinUntil([&] { return sheet().contains(QStringLiteral("fake server ready")); }, 10000));
        server.connection().stop();
        test::runSync(server.connection().waitForExit());
        MCPLogger::setSink(nullptr);

        QCOMPARE(sheet(), (QStringList{QStringLiteral("connecting to postgresql://app:***@db/prod"),
                                       QStringLiteral("using *** for the API"),
                                       QStringLiteral("mysql -u root -p *** -h db"),
                                       QStringLiteral("GET https://api.example/v1?access_token=***&page=2"),
                                       QStringLiteral("fake server ready")}));
        const QString log = logged.join(u'\n');
        for (const QString &shown : sheet())
            QVERIFY2(log.contains(shown), qPrintable(shown));
        for (const QString &secret : {test::fakesecret::urlPassword, test::fakesecret::gitHubToken}) {
            QVERIFY(!log.contains(secret.left(12)));
            QVERIFY(!log.contains(secret.mid(12)));
        }
    }

    void failsToLaunchWhatIsNotThere()
    {
        MCPConnection connection({"Missing", "no-such-program-tandro", {"a;", "$(b)"}, {}, std::nullopt}, quickStopping());
        connection.start();
        try {
            test::runSync(connection.initialize());
            QFAIL("launched");
        } catch (const MCPProcessTransportError &e) {
            QCOMPARE(e.kind(), MCPProcessTransportErrorKind::launchFailed);
            QVERIFY(e.message().startsWith("Failed to launch process: "));
        }

        MCPProcessTransport transport(fakeServer());
        auto stream = transport.receive();
        QVERIFY_THROWS_EXCEPTION(MCPProcessTransportError, test::runSync(readOneMessage(&stream)));
        QVERIFY_THROWS_EXCEPTION(MCPProcessTransportError, transport.send("{}"));
        transport.disconnect();
        transport.disconnect();
    }

    void speaksWithServerEverything()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@modelcontextprotocol/server-everything");
        // The search path keeps only folders that are there.
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.volta/bin")));
        MCPConnection connection({"Everything", peer.node, {peer.script, "stdio"}, {{"TANDRO_PROBE", test::fakesecret::toolServerEnvValue}}, std::nullopt},
                                 quickStopping());
        connection.start();
        const MCPInitializeResult init = test::runSync(connection.initialize());
        QVERIFY(!init.serverInfo.name.isEmpty());
        QVERIFY(init.capabilities.tools);
        const QStringList names = toolNames(test::runSync(connection.listTools()));
        for (const char *expected : {"echo", "get-sum", "get-env", "get-tiny-image"})
            QVERIFY2(names.contains(expected), qPrintable(names.join(',')));

        QCOMPARE(firstText(test::runSync(connection.callTool("echo", {{"message", {QStringLiteral("hi")}}}))),
                 QStringLiteral("Echo: hi"));
        QVERIFY(firstText(test::runSync(connection.callTool("get-sum", {{"a", {qint64(2)}}, {"b", {3.5}}}))).contains("5.5"));
        // The configured environment reaches the server, on top of the built PATH.
        const QString env = firstText(test::runSync(connection.callTool("get-env", {})));
        QVERIFY(env.contains("\"TANDRO_PROBE\": \"" + test::fakesecret::toolServerEnvValue + "\""));
        QVERIFY(env.contains("/.volta/bin"));
        const MCPToolResult image = test::runSync(connection.callTool("get-tiny-image", {}));
        const auto picture = std::find_if(image.content.begin(), image.content.end(),
                                          [](const MCPToolContent &c) { return c.type == "image"; });
        QVERIFY(picture != image.content.end());
        QCOMPARE(picture->mimeType, std::optional<QString>("image/png"));
        QVERIFY(!picture->data->isEmpty());

        const qint64 pid = connection.processId();
        connection.stop();
        test::runSync(connection.waitForExit());
        QVERIFY(!processAlive(pid));
    }

    // Nested arguments (a list of objects) arrive whole: the edit applies.
    void editsFilesThroughServerFilesystem()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@modelcontextprotocol/server-filesystem");
        tandro::test::TestFolder dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        MCPConnection connection({"Files", peer.node, {peer.script, root}, {}, std::nullopt}, quickStopping());
        connection.start();
        test::runSync(connection.initialize());
        const QList<MCPTool> tools = test::runSync(connection.listTools());
        const auto readMany = std::find_if(tools.begin(), tools.end(), [](const MCPTool &t) { return t.name == "read_multiple_files"; });
        QVERIFY(readMany != tools.end());
        QCOMPARE(readMany->inputSchema.properties->value("paths").items->type, QStringLiteral("string"));

        // The schema the model is given names the members of an edit.
        const MCPToolNames offered = MCPToolNames::build(
            {{*std::find_if(tools.begin(), tools.end(), [](const MCPTool &t) { return t.name == "edit_file"; }),
              QUuid::createUuid(), "Files"}});
        const auto &parameters = offered.definitions().first().function.parameters;
        const QJsonObject schema = MCPToolConversion::makeJSONSchema(true, parameters.properties, parameters.required);
        const QJsonObject editSchema = schema[u"properties"][u"edits"][u"items"].toObject();
        QCOMPARE(editSchema[u"type"].toString(), QStringLiteral("object"));
        QCOMPARE(editSchema[u"properties"].toObject().keys(), (QStringList{"newText", "oldText"}));
        QCOMPARE(editSchema[u"required"].toArray(), (QJsonArray{"oldText", "newText"}));
        QCOMPARE(ToolDefinition::fromJson(offered.definitions().first().toJson()), offered.definitions().first());

        const QString file = root + "/notes.txt";
        const MCPToolResult written = test::runSync(connection.callTool(
            "write_file", {{"path", {file}}, {"content", {QStringLiteral("one\ntwo\n")}}}));
        QVERIFY(!written.isError.value_or(false));
        // A call built from that schema alone: each required member of an edit filled by its name.
        const QMap<QString, QString> values{{"oldText", "two"}, {"newText", "three"}};
        QJsonObject change;
        for (const QJsonValue &member : editSchema[u"required"].toArray())
            change.insert(member.toString(), values.value(member.toString()));
        const MCPToolArguments edit = AnyCodable::mapFromJson(QJsonObject{{"path", file}, {"edits", QJsonArray{change}}});
        const MCPToolResult edited = test::runSync(connection.callTool("edit_file", edit));
        QVERIFY2(!edited.isError.value_or(false), qPrintable(firstText(edited)));
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("one\nthree\n"));

        const MCPToolResult refused = test::runSync(connection.callTool("read_text_file", {{"path", {QStringLiteral("/etc/hostname")}}}));
        QCOMPARE(refused.isError, std::optional<bool>(true));
        connection.stop();
        test::runSync(connection.waitForExit());
    }
};

TANDRO_TEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
