#include "CopilotTestServers.h"

#include "copilot/CopilotErrors.h"
#include "copilot/CopilotService.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;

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

        // Registering tools needs no account.
        ToolDefinition tool;
        tool.function.name = QStringLiteral("read_file");
        tool.function.description = QStringLiteral("Reads a file");
        tool.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{
            {QStringLiteral("path"), {QStringLiteral("string"), QStringLiteral("The file"), std::nullopt, std::nullopt}}};
        tool.function.parameters.required = QStringList{QStringLiteral("path")};
        const auto registered = test::runSync(service.registerCopilotTools({tool}), 30000);
        Q_UNUSED(registered);

        test::runSync(service.stop(), 30000);
        QVERIFY(!service.isConnected());
        QVERIFY(!client.isConnected());
        QCOMPARE(client.serverProcessId(), 0);
    }
};

TANDRO_TEST_MAIN(TestCopilotRealServer)
#include "tst_real_server.moc"
