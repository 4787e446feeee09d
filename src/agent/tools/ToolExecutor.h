#pragma once

#include "agent/tools/ToolRegistry.h"
#include "agent/tools/ToolStrategy.h"
#include "wire/ToolCall.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace tandro {

// Runs the model's tool calls for one request, one at a time.
class ToolExecutor {
public:
    ToolExecutor(std::unique_ptr<ToolRegistry> registry, ToolContext context);

    // Runs the named tool with the call's arguments (an empty object when they
    // are empty, not JSON or not an object) and returns its text unchanged.
    // Fails only with ToolExecutorError: unknown or switched-off tools, the
    // tool's own errors as they are, anything else as executionFailed with its
    // text. A stop ends the running tool with CancelledError, and once
    // requested before the call no tool starts.
    QCoro::Task<QString> execute(ToolCall toolCall, std::stop_token stop = {});

    const ToolRegistry &registry() const { return *m_registry; }
    ToolContext &context() { return m_context; }

    // The argument object of a call: the parsed text when it is a JSON object,
    // else an empty object.
    static ToolArguments decodeArguments(const QString &text);

private:
    std::unique_ptr<ToolRegistry> m_registry;
    ToolContext m_context;
};

} // namespace tandro
