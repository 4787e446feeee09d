// The client service over a real store and real server processes (our fake
// server): starting what is enabled, states and logs, the tool list, call
// routing, the handshake limit, restart and stop, and the editor bridge check.

#include "store/MCPServerRepository.h"
#include "support/FakeSecrets.h"
#include "support/KeychainInMemory.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "toolserver/MCPClientService.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace tandro;

namespace {

constexpr auto fakeServerPath = TANDRO_FAKE_MCP_SERVER;

MCPClientService::Options serviceOptions(Clock *clock = nullptr)
{
    MCPClientService::Options options;
    options.connection.transport.stopGrace = std::chrono::milliseconds(200);
    options.clock = clock;
    options.connection.clock = clock;
    return options;
}

bool serviceProcessAlive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

QStringList serviceLogTexts(const MCPServerConnection &server)
{
    QStringList texts;
    for (const MCPLogEntry &e : server.logs())
        texts.append(e.message);
    return texts;
}

bool reachesState(const MCPClientService &service, const QUuid &id, MCPConnectionState::Kind kind, int ms = 10000)
{
    return test::spinUntil([&] {
        const auto server = service.serverConnection(id);
        return server && server->state().kind == kind;
    }, ms);
}

// A repository whose every call fails, standing in for a store that cannot be read.
class FailingServerRepository final : public MCPServerRepository {
public:
    QCoro::Task<QList<MCPServerEntity>> getAllServers() override { throw StoreError("unreadable"); co_return {}; }
    QCoro::Task<QList<MCPServerEntity>> getEnabledServers() override { throw StoreError("unreadable"); co_return {}; }
    QCoro::Task<std::optional<MCPServerEntity>> getServer(QUuid) override { throw StoreError("unreadable"); co_return {}; }
    QCoro::Task<std::optional<MCPServerEntity>> getServerByGalleryId(QString) override
    {
        throw StoreError("unreadable");
        co_return {};
    }
    QCoro::Task<MCPServerEntity> addServer(QString, QString, QStringList, QMap<QString, QString>, std::optional<QString>,
                                           bool) override
    {
        throw StoreError("unreadable");
        co_return {};
    }
    QCoro::Task<void> deleteServer(QUuid) override { throw StoreError("unreadable"); }
};

struct ProbeCounter {
    int calls = 0;
    bool answer = false;
};

QCoro::Task<bool> countedProbe(ProbeCounter *counter)
{
    ++counter->calls;
    co_return counter->answer;
}

MCPClientService::BridgeProbe probeWith(ProbeCounter *counter)
{
    return [counter] { return countedProbe(counter); };
}

} // namespace

class ClientServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The flooding server's text goes to its own log, not to the test's output.
        MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &) {});
    }

    void startsEnabledServersAndRoutesCalls()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto a = test::runSync(repository.addServer("A", fakeServerPath, {}, {}, std::nullopt, false));
        const auto b = test::runSync(repository.addServer("B", fakeServerPath, {"--paged"}, {{"SECRET", "s"}}, std::nullopt, false));
        auto off = test::runSync(repository.addServer("Off", fakeServerPath, {}, {}, std::nullopt, false));
        off.isEnabled = false;
        test::runSync(MCPClientService::savingTo(store.context())(off));

        ProbeCounter probe;
        MCPClientService service(repository, probeWith(&probe), MCPClientService::savingTo(store.context()), serviceOptions());
        QSignalSpy starting(&service, &MCPClientService::isStartingChanged);
        test::runSync(service.startEnabledServers());
        QCOMPARE(starting.size(), 2);
        QVERIFY(!service.isStarting());
        QCOMPARE(probe.calls, 1);
        QCOMPARE(service.serverConnections().size(), qsizetype(2));
        QVERIFY(reachesState(service, a.id, MCPConnectionState::Kind::ready));
        QVERIFY(reachesState(service, b.id, MCPConnectionState::Kind::ready));
        QVERIFY(test::spinUntil([&] { return service.allTools().size() == 14; }));
        QCOMPARE(service.connections().size(), qsizetype(2));

        // The log begins in posting order; arguments that look secret never show.
        // Its lines are posted a turn after the state they tell of.
        QVERIFY(test::spinUntil(
            [&] { return serviceLogTexts(*service.serverConnection(b.id)).contains("Loaded 7 tools"); }));
        const QStringList log = serviceLogTexts(*service.serverConnection(b.id));
        QCOMPARE(log.mid(0, 3), (QStringList{"Server initialized", QStringLiteral("Command: ") + fakeServerPath + " --paged",
                                              "Connecting..."}));
        QVERIFY(log.contains("Server: fake v1.2"));
        QVERIFY(log.contains("Loaded 7 tools"));

        // Calls go to the server asked for, through the agent's interface too.
        ToolServerClientProtocol &client = service;
        const ToolServerAnswer answer = test::runSync(
            client.callTool(b.id, "echo", QJsonObject{{"value", QJsonObject{{"n", 1}}}}, {}));
        QCOMPARE(answer.content.first().text, std::optional<QString>(R"({"value":{"n":1}})"));
        QVERIFY_THROWS_EXCEPTION(MCPConnectionError, test::runSync(service.callTool(off.id, "echo", {})));

        // Connecting a started server again changes nothing.
        test::runSync(service.connect(a));
        QCOMPARE(service.serverConnections().size(), qsizetype(2));

        const qint64 pidA = service.serverConnection(a.id)->connection().processId();
        const qint64 pidB = service.serverConnection(b.id)->connection().processId();
        service.stop(a.id);
        QVERIFY(!service.serverConnection(a.id));
        QCOMPARE(service.allTools().size(), qsizetype(7));
        service.stop(QUuid::createUuid());
        test::runSync(service.shutdown());
        QVERIFY(service.serverConnections().isEmpty());
        QVERIFY(!serviceProcessAlive(pidA));
        QVERIFY(!serviceProcessAlive(pidB));
    }

    // A server that says its tool list changed is asked for it again, and
    // the tools offered with the next request follow.
    void aChangedToolListIsReadAgain()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto a = test::runSync(repository.addServer("A", fakeServerPath, {}, {}, std::nullopt, false));
        ProbeCounter probe;
        MCPClientService service(repository, probeWith(&probe), MCPClientService::savingTo(store.context()), serviceOptions());
        test::runSync(service.startEnabledServers());
        QVERIFY(reachesState(service, a.id, MCPConnectionState::Kind::ready));
        QVERIFY(test::spinUntil([&] { return service.allTools().size() == 7; }));
        QSignalSpy changed(&service, &MCPClientService::allToolsChanged);
        QCOMPARE(test::runSync(service.callTool(a.id, "grow", {})).content.first().text, std::optional<QString>("grown"));
        QVERIFY(test::spinUntil([&] { return service.allTools().size() == 8; }));
        QCOMPARE(service.allTools().last().tool.name, QStringLiteral("grown"));
        QVERIFY(!changed.isEmpty());
        test::runSync(service.shutdown());
    }

    void limitsTheHandshakeAndRestarts()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>(), clock);
        const auto silent = test::runSync(repository.addServer("Silent", fakeServerPath, {"--silent"}, {}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions(&clock));
        test::runSync(service.connect(silent));
        QVERIFY(reachesState(service, silent.id, MCPConnectionState::Kind::initializing));
        QVERIFY(test::spinUntil([&] { return service.serverConnection(silent.id)->connection().processId() > 0; }));
        QVERIFY_THROWS_EXCEPTION(MCPConnectionError, test::runSync(service.callTool(silent.id, "echo", {})));

        clock.advance(std::chrono::seconds(29));
        for (int i = 0; i < 4; ++i) // what the advance set off
            QCoreApplication::processEvents();
        QCOMPARE(service.serverConnection(silent.id)->state().kind, MCPConnectionState::Kind::initializing);
        clock.advance(std::chrono::seconds(1));
        const QString timeout = QStringLiteral(
            "Failed to initialize MCP connection: Timed out after 30 seconds waiting for server response");
        QVERIFY(reachesState(service, silent.id, MCPConnectionState::Kind::error));
        const auto failed = service.serverConnection(silent.id);
        QCOMPARE(failed->state().message, timeout);
        QCOMPARE(failed->lastError(), std::optional<QString>(timeout));
        QVERIFY(test::spinUntil([&] { return serviceLogTexts(*failed).contains(timeout); }));
        const qint64 pid = failed->connection().processId();
        QVERIFY(serviceProcessAlive(pid)); // a late server may still answer; restart is the way back

        auto restarting = service.restart(silent);
        QVERIFY(!service.serverConnection(silent.id));
        clock.advance(std::chrono::milliseconds(500));
        test::runSync(std::move(restarting));
        const auto fresh = service.serverConnection(silent.id);
        QVERIFY(fresh && fresh != failed);
        QVERIFY(test::spinUntil([&] { return !fresh->logs().isEmpty(); }));
        QCOMPARE(fresh->logs().first().message, QStringLiteral("Server initialized"));
        QVERIFY(test::spinUntil([&] { return !serviceProcessAlive(pid); }, 5000));

        // Stopping during a handshake removes the server at once.
        QVERIFY(test::spinUntil([&] { return fresh->connection().processId() > 0; }));
        const qint64 freshPid = fresh->connection().processId();
        service.stop(silent.id);
        QVERIFY(service.serverConnections().isEmpty());
        test::runSync(service.shutdown());
        QVERIFY(!serviceProcessAlive(freshPid));
    }

    void failuresShowInStateAndLog()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto noList = test::runSync(repository.addServer("NoList", fakeServerPath, {"--list-error"}, {}, std::nullopt, false));
        const auto missing = test::runSync(repository.addServer("Missing", "no-such-program-tandro", {}, {}, std::nullopt, false));
        const auto crashing = test::runSync(repository.addServer("Crashing", fakeServerPath, {}, {}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions());
        test::runSync(service.startEnabledServers());

        QVERIFY(reachesState(service, noList.id, MCPConnectionState::Kind::ready));
        const auto listless = service.serverConnection(noList.id);
        QVERIFY(listless->tools().isEmpty());
        const auto entry = std::find_if(listless->logs().begin(), listless->logs().end(), [](const MCPLogEntry &e) {
            return e.message == "Could not fetch tools: MCP error -32603: Tool list unavailable";
        });
        QVERIFY(entry != listless->logs().end());
        QCOMPARE(entry->type, MCPLogEntry::LogType::stderr);

        QVERIFY(reachesState(service, missing.id, MCPConnectionState::Kind::error));
        QVERIFY(service.serverConnection(missing.id)->lastError()->startsWith("Failed to launch process: "));

        // A server that crashes after its handshake says so, and its tools are
        // no longer offered.
        QVERIFY(reachesState(service, crashing.id, MCPConnectionState::Kind::ready));
        QVERIFY(test::spinUntil([&] { return service.allTools().size() == 7; }));
        QVERIFY_THROWS_EXCEPTION(MCPProcessTransportError, test::runSync(service.callTool(crashing.id, "crash", {})));
        const auto crashed = service.serverConnection(crashing.id);
        QVERIFY(reachesState(service, crashing.id, MCPConnectionState::Kind::error));
        QCOMPARE(crashed->state().message, QStringLiteral("Server process exited with code 3: fake server ready | crashing on purpose"));
        QCOMPARE(crashed->lastError(), std::optional<QString>(crashed->state().message));
        QVERIFY(test::spinUntil(
            [&] { return serviceLogTexts(*crashed).contains("Process terminated with exit code: 3"); }));
        QVERIFY(service.allTools().isEmpty());
        QCOMPARE(service.connections().size(), qsizetype(3));
        QVERIFY_THROWS_EXCEPTION(MCPConnectionError, test::runSync(service.callTool(crashing.id, "echo", {})));
        test::runSync(service.shutdown());
    }

    // A server that dies during its handshake: the error names its exit and
    // the last lines of its standard error, its secrets masked.
    void aServerThatDiesInTheHandshakeSaysWhy()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto dying = test::runSync(repository.addServer(
            // The arguments are kept in the store as the user typed them: the
            // option's value is no fake secret, but it is masked all the same.
            "Dying", fakeServerPath, {"--die-on-initialize", "--token", "token-typed-on-the-command-line"},
            {{"FAKE_SERVER_TOKEN", test::fakesecret::toolServerEnvValue}}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions());
        test::runSync(service.startEnabledServers());
        QVERIFY(reachesState(service, dying.id, MCPConnectionState::Kind::error));
        const auto server = service.serverConnection(dying.id);
        QCOMPARE(server->state().message,
                 QStringLiteral("Server process exited with code 7: reading configuration | using token *** | "
                                "fatal: the configuration is invalid"));
        QVERIFY(test::spinUntil([&] { return serviceLogTexts(*server).contains("using token ***"); }));
        const QStringList log = serviceLogTexts(*server);
        QVERIFY(log.contains(QStringLiteral("Command: ") + fakeServerPath + " --die-on-initialize --token ***"));
        QVERIFY(log.contains("using token ***"));
        QVERIFY(!log.join('\n').contains(test::fakesecret::marker));
        QVERIFY(!log.join('\n').contains("token-typed-on-the-command-line"));
        QVERIFY(service.allTools().isEmpty());
        test::runSync(service.shutdown());
    }

    // A server that prints the arguments it was given shows them as its
    // command line does, in its log sheet, its exit report and the app's log.
    void aServerThatEchoesItsArgumentsShowsThemMasked()
    {
        static QStringList appLog;
        appLog.clear();
        MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &text) { appLog.append(text); });
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const QStringList args{"--echo-arguments", "--die-on-initialize", "--api-key", "typed-api-key", "-p",
                               "typed-short-password", "--password=typed=password", "--port", "8080"};
        const auto echoing =
            test::runSync(repository.addServer("Echoing", fakeServerPath, args, {}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions());
        test::runSync(service.startEnabledServers());
        QVERIFY(reachesState(service, echoing.id, MCPConnectionState::Kind::error));
        const auto server = service.serverConnection(echoing.id);
        const QString shown =
            QStringLiteral("--echo-arguments --die-on-initialize --api-key *** -p *** --password=*** --port 8080");
        QVERIFY(test::spinUntil([&] { return serviceLogTexts(*server).contains("started with " + shown); }));
        QVERIFY(serviceLogTexts(*server).contains(QStringLiteral("Command: ") + fakeServerPath + u' ' + shown));
        QVERIFY2(server->state().message.endsWith(QStringLiteral("fatal: the configuration is invalid | started with ") +
                                                  shown),
                 qPrintable(server->state().message));
        test::runSync(service.shutdown());
        MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &) {});
        QVERIFY(appLog.join(u'\n').contains("Stderr: started with " + shown));
        const QString everything =
            appLog.join(u'\n') + serviceLogTexts(*server).join(u'\n') + server->state().message;
        for (const char *secret : {"typed-api-key", "typed-short-password", "typed=password"})
            QVERIFY2(!everything.contains(QLatin1String(secret)), secret);
    }

    // A server that floods its standard error is still usable, and its log
    // keeps the newest 100 lines.
    void survivesAFloodingServer()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto flood = test::runSync(repository.addServer("Flood", fakeServerPath, {"--flood"}, {}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions());
        test::runSync(service.connect(flood));
        QVERIFY(reachesState(service, flood.id, MCPConnectionState::Kind::ready));
        for (int i = 0; i < 20; ++i) {
            const MCPToolResult r = test::runSync(service.callTool(flood.id, "echo", {{"value", {qint64(i)}}}));
            QCOMPARE(r.content.first().text, std::optional<QString>(QStringLiteral("{\"value\":%1}").arg(i)));
        }
        const auto server = service.serverConnection(flood.id);
        // The log is full and the flood's lines have come after the calls'
        // own entries (a busy machine may run the flood late: wait for it).
        QVERIFY(test::spinUntil([&] {
            const QList<MCPLogEntry> logs = server->logs();
            return logs.size() == 100 && logs.last().message.startsWith("log line ");
        }));
        const qint64 pid = server->connection().processId();
        test::runSync(service.shutdown());
        QVERIFY(!serviceProcessAlive(pid));
    }

    void checksTheEditorBridge()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        ProbeCounter probe;
        MCPClientService service(repository, probeWith(&probe), MCPClientService::savingTo(store.context()), serviceOptions());

        // Nothing stored and no bridge: nothing added, and the answer is kept.
        test::runSync(service.checkMCPBridge());
        test::runSync(service.checkMCPBridge());
        QCOMPARE(probe.calls, 1);
        QVERIFY(test::runSync(repository.getAllServers()).isEmpty());

        // With the bridge: the built-in server is added, enabled.
        ProbeCounter present{0, true};
        MCPClientService withBridge(repository, probeWith(&present), MCPClientService::savingTo(store.context()), serviceOptions());
        test::runSync(withBridge.checkMCPBridge());
        auto stored = test::runSync(repository.getServerByGalleryId("xcode-mcp"));
        QVERIFY(stored);
        QCOMPARE(stored->name, QStringLiteral("Xcode Native"));
        QCOMPARE(stored->command, QStringLiteral("xcrun"));
        QCOMPARE(stored->args(), QStringList{"mcpbridge"});
        QVERIFY(stored->isEnabled && stored->isBuiltIn);

        // Marked built in again, and saved; never probed when stored.
        stored->isBuiltIn = false;
        test::runSync(MCPClientService::savingTo(store.context())(*stored));
        test::runSync(withBridge.checkMCPBridge());
        QVERIFY(test::runSync(repository.getServerByGalleryId("xcode-mcp"))->isBuiltIn);
        QCOMPARE(present.calls, 1);

        // Switched off by the user: left alone.
        stored = test::runSync(repository.getServerByGalleryId("xcode-mcp"));
        stored->isEnabled = false;
        stored->isBuiltIn = false;
        test::runSync(MCPClientService::savingTo(store.context())(*stored));
        test::runSync(withBridge.checkMCPBridge());
        const auto after = test::runSync(repository.getServerByGalleryId("xcode-mcp"));
        QVERIFY(!after->isEnabled && !after->isBuiltIn);
        QCOMPARE(test::runSync(repository.getAllServers()).size(), qsizetype(1));

        // A store that cannot be read: nothing starts, nothing throws.
        FailingServerRepository failing;
        ProbeCounter unused;
        MCPClientService broken(failing, probeWith(&unused), {}, serviceOptions());
        QSignalSpy starting(&broken, &MCPClientService::isStartingChanged);
        test::runSync(broken.startEnabledServers());
        QCOMPARE(starting.size(), 2);
        QCOMPARE(unused.calls, 0);
        QVERIFY(broken.serverConnections().isEmpty());
    }

    void knowsTheBuiltInServer()
    {
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const auto xcode = test::runSync(repository.addServer("Xcode Native", fakeServerPath, {}, {}, std::nullopt, false));
        const auto lens = test::runSync(repository.addServer("SwiftLens", fakeServerPath, {}, {}, std::nullopt, false));
        MCPClientService service(repository, {}, {}, serviceOptions());
        QVERIFY(!service.isBuiltInServer("Xcode Native"));
        test::runSync(service.connect(xcode));
        test::runSync(service.connect(lens));
        QVERIFY(service.isBuiltInServer("Xcode Native"));
        QVERIFY(!service.isBuiltInServer("SwiftLens"));
        test::runSync(service.shutdown());
    }
};

TANDRO_TEST_MAIN(ClientServiceTest)
#include "tst_client_service.moc"
