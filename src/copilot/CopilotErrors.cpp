// The fixed texts of the Copilot client's and service's failures.
#include "copilot/CopilotErrors.h"

namespace tandro {

// The caller's text is appended as it is; code() stays 0.
CopilotLSPError CopilotLSPError::launchFailed(const QString &message)
{
    return {Kind::launchFailed, QStringLiteral("Failed to launch Copilot Language Server: ") + message};
}

// The message is inserted last, so a percent sequence within it is not taken for a placeholder.
// Code -32602 with "Invalid params" reads "JSON-RPC error (-32602): Invalid params", and code()
// returns -32602.
CopilotLSPError CopilotLSPError::rpcError(qint64 code, const QString &message)
{
    return {Kind::rpcError, QStringLiteral("JSON-RPC error (%1): %2").arg(code).arg(message), code};
}

// The client passes -1 when the process did not exit normally, so that value can stand for a crash
// as well as an exit code.
CopilotLSPError CopilotLSPError::serverTerminated(int exitCode)
{
    return {Kind::serverTerminated,
            QStringLiteral("Copilot Language Server terminated unexpectedly (exit code: %1)").arg(exitCode), exitCode};
}

CopilotLSPError CopilotLSPError::notConnected()
{
    return {Kind::notConnected, QStringLiteral("Copilot Language Server is not connected")};
}

CopilotLSPError CopilotLSPError::binaryNotFound()
{
    return {Kind::binaryNotFound, QStringLiteral("Copilot Language Server binary not found in app bundle")};
}

CopilotLSPError CopilotLSPError::encodingFailed()
{
    return {Kind::encodingFailed, QStringLiteral("Failed to encode JSON-RPC message")};
}

CopilotLSPError CopilotLSPError::decodingFailed()
{
    return {Kind::decodingFailed, QStringLiteral("Failed to decode JSON-RPC response")};
}

// Also the fallback of CopilotConversations::endError when no other reason was set.
CopilotLSPError CopilotLSPError::serverStopped()
{
    return {Kind::serverStopped, QStringLiteral("Copilot Language Server was stopped")};
}

// openConversation tests for this kind to keep a begun turn open, so a request that runs out of
// time must not be reported under another kind.
CopilotLSPError CopilotLSPError::timeout()
{
    return {Kind::timeout, QStringLiteral("Request timed out")};
}

CopilotServiceError CopilotServiceError::signInFailed(const QString &text)
{
    return {Kind::signInFailed, QStringLiteral("Sign in failed: ") + text};
}

// An end report whose error has no message arrives here as "Unknown error", giving "Conversation
// failed: Unknown error".
CopilotServiceError CopilotServiceError::conversationFailed(const QString &text)
{
    return {Kind::conversationFailed, QStringLiteral("Conversation failed: ") + text};
}

CopilotServiceError CopilotServiceError::modelNotFound(const QString &text)
{
    return {Kind::modelNotFound, QStringLiteral("Model not found: ") + text};
}

// A separate type from the CopilotLSPError of the same name; a handler for one does not catch the
// other.
CopilotServiceError CopilotServiceError::notConnected()
{
    return {Kind::notConnected, QStringLiteral("Copilot service is not connected")};
}

CopilotServiceError CopilotServiceError::notAuthenticated()
{
    return {Kind::notAuthenticated, QStringLiteral("Not authenticated with GitHub Copilot")};
}

CopilotServiceError CopilotServiceError::invalidSignInResponse()
{
    return {Kind::invalidSignInResponse, QStringLiteral("Invalid response from sign in")};
}

} // namespace tandro
