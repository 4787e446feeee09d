// "execute_command": one bash command line in the project, ended with all it started after 60 seconds.
#pragma once

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"

namespace tandro {

// "execute_command": one command line run by /bin/bash in the project (or a
// folder of it), with the combined output. Ends the command and everything it
// started after 60 seconds.
class ShellCommandTool final : public ToolStrategy {
public:
    static constexpr std::chrono::seconds timeLimit{60};
    // Output read of each stream; what is printed past it is counted, not kept.
    static constexpr qint64 outputLimit = 1024 * 1024;
    // The most of the combined output a result shows, in UTF-8 bytes: a tool
    // result's limit less room for the notes around it.
    static constexpr qsizetype shownOutputBytes = 255 * 1024;

    QString name() const override { return tool_names::executeCommand.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

} // namespace tandro
