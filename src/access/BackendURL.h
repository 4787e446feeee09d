// Where backend requests may go: tokens and passwords only over https or to this computer.
#pragma once

#include "base/Error.h"

#include <QString>
#include <QUrl>

// Where backend requests may go. Tokens and passwords travel only over https,
// or to this computer (a loopback address, as in tests).
namespace tandro {

// The backend address is plain http to another computer (or no web address at
// all): nothing that carries a token or password is sent there.
class InsecureBackendError : public Error {
public:
    explicit InsecureBackendError(const QString &host);
};

// How a request to the backend names it when the loopback port it goes to
// is not the user's (HttpRequest::ownListenerFor).
inline QString backendListenerName()
{
    return QStringLiteral("The backend");
}

// Whether credentials may be sent to url: https, or http to a loopback address.
bool allowsCredentials(const QUrl &url);

// baseURL with pathAndQuery appended, parsed strictly. Throws APIError::invalidURL
// when that is not an absolute URL with a scheme and a host, and
// InsecureBackendError when it fails allowsCredentials.
QUrl backendURL(const QString &baseURL, const QString &pathAndQuery);

} // namespace tandro
