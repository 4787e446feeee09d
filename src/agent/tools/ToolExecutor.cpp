#include "agent/tools/ToolExecutor.h"

#include "agent/tools/ToolErrors.h"
#include "base/Error.h"
#include "base/Log.h"

#include <QJsonDocument>

namespace tandro {

namespace {
const QString mcpPrefix = QStringLiteral("mcp_");
const QString mcpToolNameKey = QStringLiteral("_mcp_tool_name");

// Tool-server tools are checked by the tool-server tool once it knows the
// server and the tool behind the name.
void refuseSwitchedOff(const QString &name, const ToolContext &context)
{
    if (context.toolSwitches && !name.startsWith(mcpPrefix) && context.toolSwitches->isSwitchedOff(name))
        throw ToolExecutorError::toolDisabled(name);
}
} // namespace

ToolExecutor::ToolExecutor(std::unique_ptr<ToolRegistry> registry, ToolContext context)
    : m_registry(std::move(registry)), m_context(std::move(context))
{
}

ToolArguments ToolExecutor::decodeArguments(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object() : ToolArguments{};
}

QCoro::Task<QString> ToolExecutor::execute(ToolCall toolCall, std::stop_token stop)
{
    const QString name = toolCall.function.name;
    // A stopped request starts nothing more.
    if (stop.stop_requested())
        throw CancelledError();
    logLine(QStringLiteral("🔧"), {}, QStringLiteral("Executing tool: ") + name);
    ToolStrategy *strategy = m_registry->getStrategy(name);
    if (!strategy)
        throw ToolExecutorError::unknownTool(name);
    refuseSwitchedOff(name, m_context);

    ToolArguments arguments = decodeArguments(toolCall.function.arguments);
    if (name.startsWith(mcpPrefix))
        arguments.insert(mcpToolNameKey, name);

    QString result;
    try {
        auto task = strategy->execute(arguments, m_context, stop);
        result = co_await std::move(task);
    } catch (const ToolExecutorError &e) {
        logLine(QStringLiteral("❌"), {}, QStringLiteral("Tool '%1' failed: %2").arg(name, e.message()));
        throw;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        const QString text = errorMessage(e);
        logLine(QStringLiteral("❌"), {}, QStringLiteral("Tool '%1' failed with unexpected error: %2").arg(name, text));
        throw ToolExecutorError::executionFailed(text);
    }
    logLine(QStringLiteral("✅"), {}, QStringLiteral("Tool '%1' completed successfully").arg(name));
    co_return result;
}

} // namespace tandro
