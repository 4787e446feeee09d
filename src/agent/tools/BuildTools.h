// "compile_app" and "run_app": clean and build the open project's scheme, and launch the app.
#pragma once

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"

namespace tandro {

// "compile_app": cleans and builds the open project's scheme and returns the
// build log.
class CompileAppTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::compileApp.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

// "run_app": ends the app an earlier run started, cleans, builds and
// launches the app on a simulator or on the Mac.
class RunAppTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::runApp.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

} // namespace tandro
