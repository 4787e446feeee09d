// The tool-server log's sink and debug switch, and writing a capped line.
#include "toolserver/MCPLogger.h"

#include "base/Log.h"
#include "toolserver/Logging.h"

#include <atomic>

namespace tandro {

namespace {

std::atomic<MCPLogger::Sink> mcpLoggerSink{nullptr};
std::atomic<bool> mcpLoggerDebug{false};

} // namespace

bool MCPLogger::isDebugEnabled() const
{
    return mcpLoggerDebug.load();
}

void MCPLogger::setSink(Sink sink, bool withDebug)
{
    mcpLoggerDebug.store(sink != nullptr && withDebug);
    mcpLoggerSink.store(sink);
}

void MCPLogger::write(Level level, const QString &text) const
{
    if (const Sink sink = mcpLoggerSink.load()) {
        if (level != Level::debug || mcpLoggerDebug.load())
            sink(level, m_label, text);
        return;
    }
    if (level == Level::debug)
        return;
    const QString line = text.size() > maxLineLength ? text.left(maxLineLength) + QStringLiteral("…") : text;
    logLine(lcToolserver(), level == Level::warning ? QStringLiteral("⚠️") : QStringLiteral("ℹ️"), m_label, line);
}

} // namespace tandro
