// Tool servers: the round trip of one tool call to server-everything (the npm
// peer) through MCPConnection, against a bare loop that writes the same
// JSON-RPC line to a second copy of the server and waits for its answer line
// (counter `ratio`: ours over the bare loop); and a server that floods its
// standard error while tool calls go on, with the longest time the main
// thread could not serve its event loop.
#include "MainThreadHeartbeat.h"
#include "base/Channel.h"
#include "base/Process.h"
#include "store/MCPServerRepository.h"
#include "support/KeychainInMemory.h"
#include "support/NodePeers.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/MCPConnection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

using namespace tandro;

namespace {

// A server spoken to by hand: one line out, lines in until the answer's id.
struct BareServer {
    ChildProcess process;
    Channel<QByteArray> output;
    QByteArray pending;
    qint64 nextId = 1;
};

QCoro::Task<void> bareRequest(BareServer *server, QByteArray method, QJsonObject params)
{
    const qint64 id = server->nextId++;
    const QJsonObject message{{"jsonrpc", "2.0"}, {"id", id}, {"method", QString::fromUtf8(method)}, {"params", params}};
    server->process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    for (;;) {
        qsizetype newline;
        while ((newline = server->pending.indexOf('\n')) >= 0) {
            const QByteArray line = server->pending.left(newline);
            server->pending.remove(0, newline + 1);
            if (QJsonDocument::fromJson(line).object().value(QStringLiteral("id")).toInteger() == id)
                co_return;
        }
        const auto chunk = co_await server->output.next();
        if (!chunk)
            throw Error(QStringLiteral("The server ended"));
        server->pending += *chunk;
    }
}

void BM_ToolCallRoundTrip(benchmark::State &state)
{
    const auto peer = test::findNodePeer(QStringLiteral("@modelcontextprotocol/server-everything"));
    if (!peer) {
        state.SkipWithError("node or the npm peers are missing (scripts/setup installs them)");
        return;
    }
    MCPConnection connection({QStringLiteral("Everything"), peer->node, {peer->script, QStringLiteral("stdio")}, {}, std::nullopt});
    connection.start();
    test::runSync(connection.initialize());

    BareServer bare;
    ProcessSpec spec;
    spec.program = peer->node;
    spec.arguments = {peer->script, QStringLiteral("stdio")};
    bare.process.start(spec);
    bare.output = bare.process.takeStandardOutput();
    const QJsonObject hello{{"protocolVersion", "2025-06-18"},
                            {"capabilities", QJsonObject()},
                            {"clientInfo", QJsonObject{{"name", "bench"}, {"version", "1"}}}};
    test::runSync(bareRequest(&bare, "initialize", hello));
    bare.process.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");

    const MCPToolArguments arguments{{QStringLiteral("message"), {QStringLiteral("ping")}}};
    const QJsonObject bareParams{{"name", "echo"}, {"arguments", QJsonObject{{"message", "ping"}}}};
    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        test::runSync(connection.callTool(QStringLiteral("echo"), arguments));
        const auto t1 = std::chrono::steady_clock::now();
        test::runSync(bareRequest(&bare, "tools/call", bareParams));
        const auto t2 = std::chrono::steady_clock::now();
        const double oursSeconds = std::chrono::duration<double>(t1 - t0).count();
        ours += oursSeconds;
        baseline += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(oursSeconds);
    }
    state.counters["bare_us"] = baseline * 1e6 / double(state.iterations());
    state.counters["ratio"] = ours / baseline;
    connection.stop();
    test::runSync(connection.waitForExit());
    test::runSync(bare.process.stop());
}

#ifdef TANDRO_FAKE_MCP_SERVER
// 200 echo calls to a server that writes its standard error as fast as it
// can; a 1 ms heartbeat on the main thread measures the longest stall (wall
// clock) and the longest stretch of main-thread work (processor time).
void BM_FloodingServer(benchmark::State &state)
{
    test::StoreFolderFixture store;
    MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
    const auto flood = test::runSync(repository.addServer(QStringLiteral("Flood"), QStringLiteral(TANDRO_FAKE_MCP_SERVER),
                                                          {QStringLiteral("--flood")}, {}, std::nullopt, false));
    MCPClientService service(repository, {}, {});
    test::runSync(service.connect(flood));
    test::spinUntil([&] {
        const auto server = service.serverConnection(flood.id);
        return server && server->state().isReady();
    }, 20000);

    MainThreadHeartbeat heartbeat;
    constexpr int calls = 200;
    const MCPToolArguments arguments{{QStringLiteral("value"), {qint64(1)}}};
    for (auto _ : state) {
        heartbeat.start();
        for (int i = 0; i < calls; ++i)
            test::runSync(service.callTool(flood.id, QStringLiteral("echo"), arguments));
        heartbeat.stop();
    }
    state.counters["calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsIterationInvariantRate);
    heartbeat.report(state);
    test::runSync(service.shutdown());
}
#endif

} // namespace

BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);
#ifdef TANDRO_FAKE_MCP_SERVER
BENCHMARK(BM_FloodingServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The server's standard error goes to the server's log, not to ours.
    MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
