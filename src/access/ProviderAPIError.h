// ProviderAPIError: failures of chat routes that do not go to the company backend, as the user sees them.
#pragma once

#include "base/Error.h"

#include <QString>

namespace tandro {

enum class ProviderAPIErrorKind {
    invalidURL,
    httpError,
    noAPIKeyConfigured,
    unsupportedProvider,
    authenticationRequired,
    invalidResponse,
    keyUnreadable,
};

// The failures of the chat routes that do not go to the company backend (a
// provider reached with the user's own key, Copilot). The message is what the
// user sees.
class ProviderAPIError : public KindError<ProviderAPIError, ProviderAPIErrorKind> {
public:
    // "Invalid URL: " + what was refused and why.
    static ProviderAPIError invalidURL(const QString &detail);
    // "HTTP Error <status>: <message>"; with status 0 (a stream that failed
    // without an HTTP status) the message alone.
    static ProviderAPIError httpError(int status, const QString &message);
    // "No API key configured for <provider>".
    static ProviderAPIError noAPIKeyConfigured(const QString &provider);
    // "Unsupported provider: <provider>".
    static ProviderAPIError unsupportedProvider(const QString &provider);
    // The text itself.
    static ProviderAPIError authenticationRequired(const QString &text);
    static ProviderAPIError invalidResponse();
    // The key of a custom model is stored but the keychain would not give it
    // (locked, or failing): "The API key of the custom model “<model>” could
    // not be read from the keychain: <reason>".
    static ProviderAPIError keyUnreadable(const QString &model, const QString &reason);

    // The status of httpError; 0 for the other kinds.
    int status() const { return m_status; }

private:
    ProviderAPIError(Kind kind, QString message, int status = 0)
        : KindError(kind, std::move(message)), m_status(status)
    {
    }

    int m_status = 0;
};

} // namespace tandro
