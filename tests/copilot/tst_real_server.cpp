// Tests against the real language server from the npm peers: it starts signed out and stops.
#include "CopilotTestServers.h"

#include "agent/ToolCatalogue.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotService.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "toolserver/MCPConnection.h"

#include <QSet>
#include "support/TestFolder.h"

#include <QTest>

using namespace tandro;

namespace {

// The tools of the real filesystem server, as a request offers them.
QList<ToolDefinition> filesystemServerTools()
{
    const auto peer = test::findNodePeer(QStringLiteral("@modelcontextprotocol/server-filesystem"));
    if (!peer)
        return {};
    tandro::test::TestFolder dir;
    MCPConnection connection({QStringLiteral("Files"), peer->node, {peer->script, dir.path()}, {}, std::nullopt});
    connection.start();
    test::runSync(connection.initialize(), 30000);
    const QList<MCPTool> listed = test::runSync(connection.listTools(), 30000);
    connection.stop();
    test::runSync(connection.waitForExit(), 30000);
    QList<MCPToolWithServer> tools;
    const QUuid server = QUuid::createUuid();
    for (const MCPTool &tool : listed)
        tools.append({tool, server, QStringLiteral("Files")});
    return MCPToolNames::build(tools).definitions();
}

} // namespace

// The language server from the npm registry, signed out and without a network:
// the handshake, the status check, the model list's error and the shutdown.
class TestCopilotRealServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsSignedOutAndStops()
    {
        const auto options = test::realCopilotOptions();
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotLSPClient client(*options);
        CopilotService service(client);
        int modelNotices = 0;
        connect(&service, &CopilotService::availableModelsChanged, this, [&modelNotices] { ++modelNotices; });

        test::runSync(service.start(), 60000);
        QVERIFY(service.isConnected());
        QVERIFY(client.serverProcessId() > 0);
        QCOMPARE(service.authStatus(), CopilotAuthStatus::disconnected());

        try {
            test::runSync(service.fetchModels(), 30000);
            QFAIL("a signed-out server listed models");
        } catch (const CopilotLSPError &e) {
            QCOMPARE(e.kind(), CopilotLSPErrorKind::rpcError);
            QVERIFY2(e.message().startsWith(QStringLiteral("JSON-RPC error (")), qPrintable(e.message()));
        }
        QVERIFY(service.models().isEmpty());
        QCOMPARE(modelNotices, 0);

        // Registering tools needs no account. The full list a request
        // carries: the built-in tools and a real tool server's, one of them
        // (list_allowed_directories) with no required argument, others with
        // arrays of objects.
        QList<ToolDefinition> tools = ToolCatalogue::builtInTools();
        const qsizetype builtIn = tools.size();
        tools.append(filesystemServerTools());
        QVERIFY(tools.size() > builtIn + 5);
        const auto registered = test::runSync(service.registerCopilotTools(tools), 30000);
        QSet<QString> enabled;
        for (const CopilotRegisteredTool &tool : registered) {
            if (tool.status == u"enabled")
                enabled.insert(tool.displayName);
        }
        for (const ToolDefinition &tool : std::as_const(tools))
            QVERIFY2(enabled.contains(tool.function.name), qPrintable(tool.function.name));

        test::runSync(service.stop(), 30000);
        QVERIFY(!service.isConnected());
        QVERIFY(!client.isConnected());
        QCOMPARE(client.serverProcessId(), 0);
    }
};

TANDRO_TEST_MAIN(TestCopilotRealServer)
#include "tst_real_server.moc"
