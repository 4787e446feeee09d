// Helpers for the tool tests: run one tool call to its end, read its failure, or call it in the background.
#pragma once

#include "agent/tools/ToolStrategy.h"
#include "base/Error.h"

#include "support/Sync.h"

#include <QFile>

#include <memory>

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

// A call left running while the test moves the clock.
struct BackgroundCall {
    bool done = false;
    QString text;
    QString error;
};

inline QCoro::Task<void> runInBackground(std::unique_ptr<ToolStrategy> tool, ToolArguments arguments,
                                         ToolContext context, BackgroundCall *call)
{
    try {
        auto task = tool->execute(arguments, context, {});
        call->text = co_await std::move(task);
    } catch (const std::exception &e) {
        call->error = errorMessage(e);
    }
    call->done = true;
}

// Whether the process has ended (gone, or a zombie waiting to be reaped).
inline bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace tandro::test
