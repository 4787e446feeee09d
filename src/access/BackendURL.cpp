// The insecure-backend error, the check of where credentials may go, and the strict backend URL.
#include "access/BackendURL.h"

#include "wire/APIError.h"

#include <QHostAddress>

namespace tandro {

InsecureBackendError::InsecureBackendError(const QString &host)
    : Error(QStringLiteral("Refused to send credentials to %1: the backend address must use https "
                           "(plain http is allowed only to this computer)")
                .arg(host.isEmpty() ? QStringLiteral("an address without a host") : host))
{
}

bool allowsCredentials(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host();
    // The name is compared as text because QHostAddress reads only numeric addresses and looks
    // nothing up.
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl backendURL(const QString &baseURL, const QString &pathAndQuery)
{
    // The two texts are simply joined, so the slash between them has to come from exactly one of
    // them.
    const QUrl url(baseURL + pathAndQuery, QUrl::StrictMode);
    // Tested before the credentials rule, so "localhost:8000", which parses as a scheme without a
    // host, is reported as invalid and not as insecure.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw APIError::invalidURL();
    if (!allowsCredentials(url))
        throw InsecureBackendError(url.host());
    return url;
}

} // namespace tandro
