// ToolExecutor: runs the model's tool calls of one request, one at a time, results cut to a limit.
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

    // The most a tool result may hold, in UTF-8 bytes; a longer one is cut
    // (`capResult`).
    static constexpr qsizetype resultLimitBytes = 256 * 1024;

    // Runs the named tool with the call's arguments (an empty object when they
    // are empty) and returns its text, cut to `resultLimitBytes` as
    // `capResult` does.
    // Fails only with ToolExecutorError: unknown or switched-off tools,
    // arguments that are not a complete JSON object (the tool does not run),
    // the tool's own errors as they are, anything else as executionFailed
    // with its text. A stop ends the running tool with CancelledError, and once
    // requested before the call no tool starts.
    QCoro::Task<QString> execute(ToolCall toolCall, std::stop_token stop = {});

    const ToolRegistry &registry() const { return *m_registry; }
    ToolContext &context() { return m_context; }

    // The argument object of a call: an empty object for an empty (or blank)
    // text, else the parsed text. Throws argumentsCut when the text ends
    // before its JSON does, argumentsNotObject for anything else that is not
    // one JSON object.
    static ToolArguments decodeArguments(const QString &text);
    // Whether the call's arguments can run: what decodeArguments takes.
    static bool argumentsAreObject(const QString &text);
    // Why a tool that returned a result still failed: a tool server's error
    // answer, or a read of files none of which could be read. The result
    // goes to the model as it is; the reason marks the call failed.
    static std::optional<QString> failureInResult(const QString &toolName, const QString &result);

    // The text unchanged when it holds at most `limitBytes` of UTF-8; else its
    // whole lines that fit (or the bytes that fit, when the first line alone
    // is longer), followed by a closing line that tells how much was left out
    // and how to narrow the call.
    static QString capResult(const QString &text, qsizetype limitBytes = resultLimitBytes);
    // How much of the text capResult keeps (in UTF-16 code units): all of it
    // when it fits.
    static qsizetype keptLength(QStringView text, qsizetype limitBytes);

private:
    std::unique_ptr<ToolRegistry> m_registry;
    ToolContext m_context;
};

} // namespace tandro
