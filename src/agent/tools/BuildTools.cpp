// The clean, build and launch steps of the compile and run tools, with progress reports.
#include "agent/tools/BuildTools.h"

#include "agent/tools/Logging.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/XcodeBuildRunner.h"
#include "base/Log.h"

namespace tandro {

namespace {

const QString buildToolTag = QStringLiteral("BUILD");

// Cleans the derived data and runs the xcodebuild clean, then the build with
// progress. Returns the build's (output, status).
QCoro::Task<CommandResult> cleanAndBuild(XcodeBuildRunner *runner, BuildEnvironment environment, ToolContext context)
{
    // The runner is passed as a plain pointer and used across several suspensions, so it must
    // outlive this task. Both tools keep it in their own coroutine frame and await the task there.
    runner->cleanBuildDirectory(context.projectPath);
    context.reportProgress(QStringLiteral("🧹 Cleaning previous build..."));
    auto clean = runner->runXcodebuild(environment, true);
    const CommandResult cleaned = co_await std::move(clean);
    // A failed clean is logged and the build still runs; the build's status alone decides the
    // result.
    if (cleaned.status != 0)
        logLine(lcAgentTools(), QStringLiteral("⚠️"), buildToolTag, QStringLiteral("Could not clean DerivedData: ") + cleaned.output);

    context.reportProgress(QStringLiteral("🔨 Building ") + environment.scheme + QStringLiteral("..."));
    // The progress callback is handed to the build step but not to the clean step above.
    auto build = runner->runXcodebuild(environment, false, context.onProgressUpdate);
    CommandResult built = co_await std::move(build);
    co_return built;
}

// The scheme argument is optional; when it is absent, that absence is passed on to
// prepareBuildEnvironment.
QCoro::Task<BuildEnvironment> prepareForBuild(XcodeBuildRunner *runner, ToolArguments arguments, ToolContext context)
{
    context.reportProgress(QStringLiteral("🔨 Preparing build environment..."));
    auto prepare = runner->prepareBuildEnvironment(args::optionalText(arguments, QStringLiteral("scheme")),
                                                  context.projectPath);
    BuildEnvironment environment = co_await std::move(prepare);
    co_return environment;
}

} // namespace

// Prepares, cleans and builds in that order. A status other than 0 becomes an exception that
// carries the log, so the caller sees the diagnostics in both outcomes.
QCoro::Task<QString> CompileAppTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    XcodeBuildRunner runner(context, stop);
    auto prepare = prepareForBuild(&runner, arguments, context);
    const BuildEnvironment environment = co_await std::move(prepare);
    auto build = cleanAndBuild(&runner, environment, context);
    const CommandResult built = co_await std::move(build);
    if (built.status != 0) {
        logLine(lcAgentTools(), QStringLiteral("❌"), buildToolTag, QStringLiteral("Build failed with exit code %1").arg(built.status));
        // The exit code is filled in before the log is appended, so a "%1" inside the log is left
        // as it is. A status of 65 gives "Compilation failed (exit code 65):" followed by the log.
        throw ToolExecutorError::executionFailed(QStringLiteral("Compilation failed (exit code %1):\n").arg(built.status) +
                                                 built.output);
    }
    co_return QStringLiteral("Build successful!\n") + built.output;
}

// Ends the earlier app, then builds and launches the new one. A failed build throws, while a
// failed install or launch is returned as text by launchApp.
QCoro::Task<QString> RunAppTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    XcodeBuildRunner runner(context, stop);
    auto prepare = prepareForBuild(&runner, arguments, context);
    const BuildEnvironment environment = co_await std::move(prepare);
    // Has to follow the preparation, since the earlier launch is looked up by the project file
    // found there. It comes before the clean, so the old app is ended before its build products
    // are cleaned. If the build then fails, the old app stays ended.
    auto stopPrevious = runner.stopPreviousRun(environment);
    co_await std::move(stopPrevious);
    auto build = cleanAndBuild(&runner, environment, context);
    const CommandResult built = co_await std::move(build);
    if (built.status != 0) {
        logLine(lcAgentTools(), QStringLiteral("❌"), buildToolTag,
                QStringLiteral("Build failed before running with exit code %1").arg(built.status));
        throw ToolExecutorError::executionFailed(
            QStringLiteral("Build failed before running (exit code %1):\n").arg(built.status) + built.output);
    }
    context.reportProgress(QStringLiteral("🚀 Launching app..."));
    auto launch = runner.launchApp(environment);
    QString result = co_await std::move(launch);
    co_return result;
}

} // namespace tandro
