// NetworkInterceptor: sends authenticated backend requests and renews the access token once on a 401.
#pragma once

#include "access/HttpSession.h"
#include "access/TokenStore.h"
#include "base/Publisher.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>
#include <variant>

namespace tandro {

// Sends the backend client's authenticated requests and renews the access
// token when one is answered 401. All requests share one renewal: those that
// meet a 401 while it runs wait for its outcome instead of starting another.
// Main thread only.
class NetworkInterceptor {
public:
    // The renewal goes to baseURL + "/api/v1/auth/refresh", through session.
    NetworkInterceptor(std::shared_ptr<HttpSession> session, std::shared_ptr<TokenStore> tokenStore, QString baseURL);
    ~NetworkInterceptor();
    NetworkInterceptor(const NetworkInterceptor &) = delete;
    NetworkInterceptor &operator=(const NetworkInterceptor &) = delete;

    // Sends a fully prepared request (its Authorization header included). A
    // 401 answer, except to the refresh and login paths, renews the token and
    // sends a copy once more with the new token; that answer is returned
    // whatever its status. Transport failures and renewal failures are thrown.
    QCoro::Task<HttpResponse> execute(HttpRequest request, std::stop_token stop = {},
                                      qint64 maxBodyBytes = HttpSession::defaultMaxBodyBytes);

    // The shared renewal: joins the one in flight or starts one. Returns the
    // new access token. Throws APIError::unauthorized when there is no refresh
    // token or the backend refuses it with 400, 401 or 403 (the stored tokens
    // are then cleared and sessionEnded is published); APIError::serverError
    // with the server's reason for any other status (a 5xx, a 429: tokens
    // kept, so the next request renews again), the transport error unchanged
    // (tokens kept), the decoder's error for a malformed answer, or the
    // keychain's error when the new tokens cannot be saved. A stop request ends this caller's wait with CancelledError; the
    // renewal itself goes on for the others.
    QCoro::Task<QString> refreshToken(std::stop_token stop = {});

    // Published when a renewal was refused and the stored tokens were
    // cleared: the user is signed out and must sign in again.
    Publisher<std::monostate> &sessionEnded();

    // Whether a renewal is in flight.
    bool isRefreshing() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tandro
