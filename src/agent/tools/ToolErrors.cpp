// The tool errors' fixed texts.
#include "agent/tools/ToolErrors.h"

namespace tandro {

using Kind = ToolExecutorErrorKind;

// The braced return builds the error through the constructor inherited from KindError, so kind and
// text are paired here and callers supply only the part that varies.
ToolExecutorError ToolExecutorError::missingParameter(const QString &name)
{
    return {Kind::missingParameter, QStringLiteral("Missing required parameter: ") + name};
}
ToolExecutorError ToolExecutorError::unknownTool(const QString &name)
{
    return {Kind::unknownTool, QStringLiteral("Unknown tool: ") + name};
}
ToolExecutorError ToolExecutorError::fileNotFound(const QString &path)
{
    return {Kind::fileNotFound, QStringLiteral("File not found: ") + path};
}
// The text follows the prefix as it is, so callers name the parameter themselves, as
// ShellCommandTool does with "working_dir lies outside the project folder: ".
ToolExecutorError ToolExecutorError::invalidParameter(const QString &text)
{
    return {Kind::invalidParameter, QStringLiteral("Invalid parameter: ") + text};
}
ToolExecutorError ToolExecutorError::invalidMCPToolName(const QString &name)
{
    return {Kind::invalidMCPToolName, QStringLiteral("Invalid MCP tool name format: ") + name +
                                          QStringLiteral(". Expected format: mcp_servername_toolname")};
}
ToolExecutorError ToolExecutorError::mcpServerNotConnected(const QString &serverName)
{
    return {Kind::mcpServerNotConnected, QStringLiteral("MCP server '") + serverName + QStringLiteral("' is not connected")};
}
// ToolExecutor::execute wraps a tool's other exceptions in this one; ToolExecutorError and
// CancelledError pass through without the prefix.
ToolExecutorError ToolExecutorError::executionFailed(const QString &text)
{
    return {Kind::executionFailed, QStringLiteral("Tool execution failed: ") + text};
}
ToolExecutorError ToolExecutorError::invalidArguments()
{
    return {Kind::invalidArguments, QStringLiteral("Invalid tool arguments")};
}
ToolExecutorError ToolExecutorError::missingScheme()
{
    return {Kind::missingScheme, QStringLiteral("No Xcode scheme found")};
}
ToolExecutorError ToolExecutorError::missingXcodeProject()
{
    return {Kind::missingXcodeProject, QStringLiteral("No .xcodeproj file found")};
}
// Replaces the TimeoutError that ShellCommandTool catches. The 60 is written out here, so it has
// to change together with ShellCommandTool::timeLimit.
ToolExecutorError ToolExecutorError::shellCommandTimeout()
{
    return {Kind::shellCommandTimeout, QStringLiteral("Shell command timed out after 60 seconds")};
}
ToolExecutorError ToolExecutorError::compileTimeout()
{
    return {Kind::compileTimeout, QStringLiteral("Compilation timed out after 5 minutes")};
}
ToolExecutorError ToolExecutorError::toolDisabled(const QString &name)
{
    return {Kind::toolDisabled, QStringLiteral("Tool is switched off in the settings: ") + name};
}

// ToolExecutor::decodeArguments chooses this for text that opens with a brace and fails to parse
// at its very end or in a half-written word, as in {"a": tr.
ToolExecutorError ToolExecutorError::argumentsCut()
{
    return {Kind::argumentsCut, QStringLiteral("The model's answer ended before this call's arguments were complete")};
}
// Covers what decodeArguments does not count as cut, including valid JSON of another shape such as
// [1].
ToolExecutorError ToolExecutorError::argumentsNotObject()
{
    return {Kind::argumentsNotObject, QStringLiteral("This call's arguments were not a JSON object")};
}

TimeoutError::TimeoutError() : Error(QStringLiteral("The operation timed out")) {}

} // namespace tandro
