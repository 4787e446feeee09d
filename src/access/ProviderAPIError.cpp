// The texts of the user-key and Copilot routes' errors.
#include "access/ProviderAPIError.h"

namespace tandro {

ProviderAPIError ProviderAPIError::invalidURL(const QString &detail)
{
    return {Kind::invalidURL, QStringLiteral("Invalid URL: ") + detail};
}

// The status is kept beside the text as well, so callers can ask status() instead of parsing the
// message: httpError(429, "Slow down") reads "HTTP Error 429: Slow down" and has status() 429.
ProviderAPIError ProviderAPIError::httpError(int status, const QString &message)
{
    // Without a status (no answer, a stream that could not be read) the
    // message stands alone.
    if (status == 0)
        return {Kind::httpError, message, status};
    return {Kind::httpError, QStringLiteral("HTTP Error ") + QString::number(status) + QStringLiteral(": ") + message,
            status};
}

ProviderAPIError ProviderAPIError::noAPIKeyConfigured(const QString &provider)
{
    return {Kind::noAPIKeyConfigured, QStringLiteral("No API key configured for ") + provider};
}

ProviderAPIError ProviderAPIError::unsupportedProvider(const QString &provider)
{
    return {Kind::unsupportedProvider, QStringLiteral("Unsupported provider: ") + provider};
}

ProviderAPIError ProviderAPIError::authenticationRequired(const QString &text)
{
    // Nothing is put around the text, so the caller has to pass a sentence fit for the user.
    return {Kind::authenticationRequired, text};
}

ProviderAPIError ProviderAPIError::invalidResponse()
{
    return {Kind::invalidResponse, QStringLiteral("Invalid response from server")};
}

ProviderAPIError ProviderAPIError::keyUnreadable(const QString &model, const QString &reason)
{
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a "%2" inside a model's name would be replaced by the reason.
    return {Kind::keyUnreadable,
            QStringLiteral("The API key of the custom model “%1” could not be read from the keychain: %2").arg(model, reason)};
}

} // namespace tandro
