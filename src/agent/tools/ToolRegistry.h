// ToolRegistry: the tools of one request by name, "mcp_" names going to the tool-server tool.
#pragma once

#include "agent/tools/ToolStrategy.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace tandro {

// The tools of one request by name. Built with every built-in tool; a name
// registered again replaces the earlier tool.
class ToolRegistry {
public:
    // Registers the built-in tools.
    ToolRegistry();
    // Empty, for tests and callers that choose their own tools.
    struct Empty {};
    explicit ToolRegistry(Empty) {}

    void registerTool(std::unique_ptr<ToolStrategy> strategy);
    // The tool of that exact name; otherwise, for a name beginning with "mcp_",
    // the tool-server tool "mcp_tool"; otherwise none.
    ToolStrategy *getStrategy(const QString &name) const;
    // Registered names in registration order.
    QStringList names() const { return m_order; }

private:
    std::map<QString, std::unique_ptr<ToolStrategy>> m_strategies;
    QStringList m_order;
};

} // namespace tandro
