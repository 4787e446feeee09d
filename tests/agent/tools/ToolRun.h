#pragma once

#include "agent/tools/ToolStrategy.h"
#include "base/Error.h"

#include "support/Sync.h"

namespace tandro::test {

// Runs one tool call to its end and returns its text.
inline QString runTool(ToolStrategy &tool, const ToolArguments &arguments, const ToolContext &context)
{
    return runSync(tool.execute(arguments, context, {}));
}

// The text of the call's failure, or "<no failure>".
inline QString toolFailure(ToolStrategy &tool, const ToolArguments &arguments, const ToolContext &context)
{
    try {
        runTool(tool, arguments, context);
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
    return QStringLiteral("<no failure>");
}

} // namespace tandro::test
