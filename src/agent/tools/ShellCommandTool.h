#pragma once

#include "agent/tools/ToolStrategy.h"

namespace tandro {

// "execute_command": one command line run by /bin/bash in the project (or a
// folder of it), with the combined output. Ends the command and everything it
// started after 60 seconds.
class ShellCommandTool final : public ToolStrategy {
public:
    static constexpr std::chrono::seconds timeLimit{60};
    // Output kept of each stream and of the combined text.
    static constexpr qint64 outputLimit = 1024 * 1024;

    QString name() const override { return QStringLiteral("execute_command"); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

} // namespace tandro
