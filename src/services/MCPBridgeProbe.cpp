// Running "xcrun --find mcpbridge" without reading its output and ending it after its time limit.
#include "services/MCPBridgeProbe.h"

#include "base/Error.h"
#include "base/Log.h"

#include "base/Process.h"
#include "services/Logging.h"

namespace tandro {

// Runs a child process and turns its exit into a yes or no. The first overload supplies the usual
// program and clock; the second fills the process description, awaits the child and answers false,
// with a log line, when that throws.
QCoro::Task<bool> probeMCPBridge()
{
    co_return co_await probeMCPBridge(QStringLiteral("/usr/bin/xcrun"), Clock::system());
}

QCoro::Task<bool> probeMCPBridge(QString program, Clock &clock)
{
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.arguments = {QStringLiteral("--find"), QStringLiteral("mcpbridge")};
    spec.timeout = mcpBridgeProbeLimit;
    spec.stopGrace = std::chrono::seconds(1);
    spec.outputLimit = 0;
    // Kept by pointer, so the clock must outlive the awaited run.
    spec.clock = &clock;
    try {
        const ProcessResult result = co_await runProcess(std::move(spec));
        co_return result.succeeded();
    } catch (const std::exception &e) {
        logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[MCP]"),
                QStringLiteral("Looking for the editor's tool server failed; taken as absent: ") + errorMessage(e));
        co_return false;
    }
}

} // namespace tandro
