// The failures of the Copilot language-server client and of the Copilot service.
#pragma once

#include "base/Error.h"

// The failures of the Copilot language-server client and of the Copilot service.
namespace tandro {

enum class CopilotLSPErrorKind {
    launchFailed,
    rpcError,
    serverTerminated,
    notConnected,
    binaryNotFound,
    encodingFailed,
    decodingFailed,
    serverStopped,
    timeout,
};

class CopilotLSPError : public KindError<CopilotLSPError, CopilotLSPErrorKind> {
public:
    CopilotLSPError(Kind kind, QString message, qint64 code = 0)
        : KindError(kind, std::move(message)), m_code(code)
    {
    }

    // The server's error code of rpcError, the exit code of serverTerminated.
    qint64 code() const noexcept { return m_code; }

    static CopilotLSPError launchFailed(const QString &message);
    static CopilotLSPError rpcError(qint64 code, const QString &message);
    static CopilotLSPError serverTerminated(int exitCode);
    static CopilotLSPError notConnected();
    static CopilotLSPError binaryNotFound();
    static CopilotLSPError encodingFailed();
    static CopilotLSPError decodingFailed();
    static CopilotLSPError serverStopped();
    static CopilotLSPError timeout();

private:
    qint64 m_code;
};

enum class CopilotServiceErrorKind {
    signInFailed,
    conversationFailed,
    modelNotFound,
    notConnected,
    notAuthenticated,
    invalidSignInResponse,
};

class CopilotServiceError : public KindError<CopilotServiceError, CopilotServiceErrorKind> {
public:
    using KindError::KindError;

    static CopilotServiceError signInFailed(const QString &text);
    static CopilotServiceError conversationFailed(const QString &text);
    static CopilotServiceError modelNotFound(const QString &text);
    static CopilotServiceError notConnected();
    static CopilotServiceError notAuthenticated();
    static CopilotServiceError invalidSignInResponse();
};

} // namespace tandro
