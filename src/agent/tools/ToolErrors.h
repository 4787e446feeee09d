// ToolExecutorError and TimeoutError: the failures of running a tool, with their fixed texts.
#pragma once

#include "base/Error.h"

#include <QString>

namespace tandro {

enum class ToolExecutorErrorKind {
    missingParameter,
    unknownTool,
    fileNotFound,
    invalidParameter,
    invalidMCPToolName,
    mcpServerNotConnected,
    executionFailed,
    invalidArguments,
    missingScheme,
    missingXcodeProject,
    shellCommandTimeout,
    compileTimeout,
    toolDisabled,
    argumentsCut,
    argumentsNotObject,
};

// The failures of a tool call. Their texts go back to the model unchanged.
class ToolExecutorError : public KindError<ToolExecutorError, ToolExecutorErrorKind> {
public:
    using KindError::KindError;

    static ToolExecutorError missingParameter(const QString &name);
    static ToolExecutorError unknownTool(const QString &name);
    static ToolExecutorError fileNotFound(const QString &path);
    static ToolExecutorError invalidParameter(const QString &text);
    static ToolExecutorError invalidMCPToolName(const QString &name);
    static ToolExecutorError mcpServerNotConnected(const QString &serverName);
    static ToolExecutorError executionFailed(const QString &text);
    static ToolExecutorError invalidArguments();
    static ToolExecutorError missingScheme();
    static ToolExecutorError missingXcodeProject();
    static ToolExecutorError shellCommandTimeout();
    static ToolExecutorError compileTimeout();
    // The user switched the tool off; the model is told so instead of it running.
    static ToolExecutorError toolDisabled(const QString &name);
    // The call's argument text stops before its JSON does: the answer was cut
    // (its length limit, a lost connection). The call is not run.
    static ToolExecutorError argumentsCut();
    // The call's argument text is complete but not a JSON object. Not run.
    static ToolExecutorError argumentsNotObject();
};

// The deadline of withTimeout passed before the operation ended.
class TimeoutError : public Error {
public:
    TimeoutError();
};

} // namespace tandro
