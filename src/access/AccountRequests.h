// Backend account requests: the signed-in user, app configuration, sign-in, sign-out, registration.
#pragma once

#include "access/APIService.h"
#include "wire/AuthRecords.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The account and configuration requests of the backend client: the signed-in
// user, the app configuration with its cache headers, password sign-in,
// sign-out, registration and the start of Google sign-in. Each maps its answer
// in its own way (see each function). All of them start on the main thread,
// keep nothing, and pass a transport failure on unchanged; invalidURL comes
// before anything is sent. The client must outlive the call only until it
// returns: the request in flight holds what it needs.
namespace tandro {

// GET /api/v1/users/me with the access token, through the interceptor (one
// renewal on 401). 200: the user (a body that does not decode gives the
// decoder's own error); 401: APIError::unauthorized; any other status:
// APIError::serverError "Failed to fetch user: HTTP <status>", body unread.
QCoro::Task<UserRead> getCurrentUser(APIService &api);

// GET /api/v1/app/config with "Content-Type: application/json" and the access
// token, through the interceptor; no conditional header is sent. 200: the
// configuration (APIError::decodingError when it does not decode) with the
// "ETag" header verbatim and the max-age of "Cache-Control"; 401:
// APIError::unauthorized; any other status: serverError with the body's
// "detail", else its "message", else "HTTP <status>" (never the body text).
QCoro::Task<APIService::AppConfigWithHeaders> getAppConfig(APIService &api);

// POST /api/v1/auth/login without a token, on the session (a 401 is never
// renewed). 200: the tokens (APIError::decodingError when they do not decode);
// any other status, 401 included: serverError with "detail", else "message",
// else "HTTP <status>".
QCoro::Task<TokenResponse> login(APIService &api, LoginRequest request);

// POST /api/v1/auth/logout with {"refresh_token": …}, without a token, on the
// session. 200: the answer (the decoder's own error when it does not decode);
// any other status: serverError "Logout failed: HTTP <status>", body unread.
QCoro::Task<LogoutResponse> logout(APIService &api, QString refreshToken);

// POST /api/v1/auth/register with {"name", "email", "password"}, without a
// token, on the session. 201 only: the new user (the decoder's own error when
// it does not decode); any other status, 200 included: serverError with
// "detail", else "message", else "Registration failed: HTTP <status>". Stores
// no token.
QCoro::Task<UserRead> registerUser(APIService &api, QString name, QString email, QString password);

// GET /api/v1/auth/google/authorize without a token, on the session; with a
// non-empty list of scopes the query is "scopes=" and the scopes joined by one
// space, percent-encoded; a non-empty state follows as "state=" and the text,
// percent-encoded (the backend hands it back in the callback URL). 200: the answer (the decoder's own error when it does
// not decode); any other status: serverError with "detail", else "message",
// else "Failed to get Google auth URL: HTTP <status>".
QCoro::Task<GoogleAuthResponse> getGoogleAuthURL(APIService &api, std::optional<QStringList> scopes = std::nullopt,
                                                 const QString &state = {});

} // namespace tandro
