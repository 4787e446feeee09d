// The built-in tools registered, and looking a tool up by name.
#include "agent/tools/ToolRegistry.h"

#include "agent/tools/AnalyzeBuildErrorsTool.h"
#include "agent/tools/BuildTools.h"
#include "agent/tools/Logging.h"
#include "agent/tools/ProjectFileTools.h"
#include "agent/tools/DelegatedTools.h"
#include "agent/tools/ShellCommandTool.h"
#include "base/Log.h"

namespace tandro {

// The order of these calls is the order names() returns.
ToolRegistry::ToolRegistry()
{
    registerTool(std::make_unique<FileTreeTool>());
    registerTool(std::make_unique<ReadFilesTool>());
    registerTool(std::make_unique<SearchFileNamesTool>());
    registerTool(std::make_unique<GrepProjectTool>());
    registerTool(std::make_unique<ShellCommandTool>());
    registerTool(std::make_unique<SemanticSearchTool>());
    registerTool(std::make_unique<SaveMemoryTool>());
    registerTool(std::make_unique<CompileAppTool>());
    registerTool(std::make_unique<RunAppTool>());
    registerTool(std::make_unique<AnalyzeBuildErrorsTool>());
    registerTool(std::make_unique<MCPExecutorTool>());
    logLine(lcAgentTools(), QStringLiteral("🔧"), {}, QStringLiteral("Registered %1 tools").arg(m_order.size()));
}

void ToolRegistry::registerTool(std::unique_ptr<ToolStrategy> strategy)
{
    // Read before the move below, which leaves strategy null.
    const QString name = strategy->name();
    // Tested before the assignment adds the key, so a repeated name keeps its first place:
    // registering a, b, a lists a, b.
    if (!m_strategies.count(name))
        m_order.append(name);
    // Replacing an entry destroys the earlier tool, so pointers getStrategy gave out for it must
    // no longer be used.
    m_strategies[name] = std::move(strategy);
    logDebug(lcAgentTools(), QStringLiteral("📝"), {}, QStringLiteral("Registered tool: ") + name);
}

// The registry keeps ownership of the tool it returns; callers must not delete it.
ToolStrategy *ToolRegistry::getStrategy(const QString &name) const
{
    // The exact name comes first, so a tool registered under its own "mcp_" name wins over the
    // shared one.
    if (auto it = m_strategies.find(name); it != m_strategies.end())
        return it->second.get();
    // The shared tool cannot tell from this lookup which name was asked for; ToolExecutor::execute
    // adds it to the arguments.
    if (name.startsWith(QLatin1String("mcp_"))) {
        if (auto it = m_strategies.find(QStringLiteral("mcp_tool")); it != m_strategies.end())
            return it->second.get();
    }
    return nullptr;
}

} // namespace tandro
