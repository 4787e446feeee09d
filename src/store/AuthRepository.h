// The account side of the app: backend sign-in calls, the token keeper, and the session it updates.
#pragma once

#include "base/Error.h"
#include "wire/AuthError.h"
#include "wire/AuthRecords.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace tandro {

class AppConfigRepository;

// The backend's account requests (the backend client implements them). Each
// fails with the backend client's error.
class AuthBackendProtocol {
public:
    virtual ~AuthBackendProtocol() = default;
    virtual QCoro::Task<TokenResponse> login(QString email, QString password) = 0;
    virtual QCoro::Task<LogoutResponse> logout(QString refreshToken) = 0;
    virtual QCoro::Task<UserRead> getCurrentUser() = 0;
    // The Google sign-in page address as the backend wrote it. state: the
    // sign-in's own random text, which the backend hands back in the callback URL.
    virtual QCoro::Task<QString> getGoogleAuthURL(QString state) = 0;
    // Creates an account; stores no token. A backend without it fails with
    // AuthError::notImplemented.
    virtual QCoro::Task<UserRead> registerUser(QString name, QString email, QString password);
};

// Where the access and refresh tokens are kept (the token store implements
// it). Saving and clearing report their failures: a sign-in whose tokens
// cannot be stored fails, and a sign-out that cannot clear them says so.
class TokenKeeperProtocol {
public:
    virtual ~TokenKeeperProtocol() = default;
    virtual QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken) = 0;
    virtual QCoro::Task<void> clearTokens() = 0;
    // Absent also when it cannot be read.
    virtual QCoro::Task<std::optional<QString>> getRefreshToken() = 0;
};

// A sign-in failed after it had stored the tokens, and they could not be
// removed again. The message names both failures; failure() is the
// sign-in's own error.
class SignInCleanupError : public Error {
public:
    SignInCleanupError(std::exception_ptr failure, const QString &clearFailure);
    std::exception_ptr failure() const { return m_failure; }

private:
    std::exception_ptr m_failure;
};

// Stores the tokens of a sign-in, both or neither: when a write fails, what
// was written is cleared again and the write's failure is thrown (or a
// SignInCleanupError when the clear fails too). The keeper must outlive the call.
QCoro::Task<void> saveSignInTokens(TokenKeeperProtocol *tokens, QString accessToken, QString refreshToken);
// Clears the tokens of a sign-in that failed after storing them, then
// throws: `failure` itself, or a SignInCleanupError when the tokens cannot
// be cleared either.
QCoro::Task<void> undoSignInTokens(TokenKeeperProtocol *tokens, std::exception_ptr failure);

// The two changes signing in and out make to the user session (the
// application's session manager implements it).
class UserSessionControlProtocol {
public:
    virtual ~UserSessionControlProtocol() = default;
    // Takes the user id from the stored access token.
    virtual void refreshFromToken() = 0;
    // Forgets the signed-in user.
    virtual void clearSession() = 0;
};

// The application's signed-in flag.
class AuthenticationFlagProtocol {
public:
    virtual ~AuthenticationFlagProtocol() = default;
    virtual bool isAuthenticated() const = 0;
    // Observers hear of a change only.
    virtual void setIsAuthenticated(bool value) = 0;
    // Told first when a sign-out begins, while the user is still signed in,
    // so that the user's unsaved work can be stored under that user.
    virtual void announceSignOut() {}
};

// What signing out needs of the Copilot service.
class CopilotSignOutProtocol {
public:
    virtual ~CopilotSignOutProtocol() = default;
    // The language server's sign-out; may fail.
    virtual QCoro::Task<void> signOut() = 0;
    // Stops the language server; never fails.
    virtual QCoro::Task<void> stop() = 0;
};

class AuthRepository {
public:
    virtual ~AuthRepository() = default;
    virtual QCoro::Task<UserRead> login(QString email, QString password) = 0;
    // Never fails.
    virtual QCoro::Task<void> logout() = 0;
    virtual QCoro::Task<UserRead> getCurrentUser() = 0;
    // The page for a sign-in whose callback will carry state. Only an https
    // address with a host; else AuthError::serverError("Invalid Google auth URL").
    virtual QCoro::Task<QUrl> getGoogleAuthURL(QString state) = 0;
    // Creates an account with the values as typed and returns the new user. It
    // signs nobody in: no token is stored and the session is left as it is.
    // A repository without it fails with AuthError::notImplemented.
    virtual QCoro::Task<UserRead> registerUser(QString name, QString email, QString password);
};

// Signing in and out with the backend, the token store, the user session and
// the cached configuration. A sign-in is all or nothing: when the user cannot
// be read after the tokens were stored, the tokens and the session are
// cleared again before the failure is reported.
class AuthRepositoryImpl final : public AuthRepository {
public:
    AuthRepositoryImpl(AuthBackendProtocol &apiService, TokenKeeperProtocol &tokenStore, AuthenticationFlagProtocol &authenticationState,
                       AppConfigRepository &appConfigRepository, UserSessionControlProtocol &userSessionManager,
                       CopilotSignOutProtocol &copilotService)
        : m_api(apiService), m_tokens(tokenStore), m_state(authenticationState), m_appConfig(appConfigRepository),
          m_session(userSessionManager), m_copilot(copilotService)
    {
    }
    QCoro::Task<UserRead> login(QString email, QString password) override;
    QCoro::Task<void> logout() override;
    QCoro::Task<UserRead> getCurrentUser() override;
    QCoro::Task<QUrl> getGoogleAuthURL(QString state) override;
    QCoro::Task<UserRead> registerUser(QString name, QString email, QString password) override;

    // Whether a sign-in page address may be opened: https with a host.
    static std::optional<QUrl> signInPageURL(const QString &text);

private:
    AuthBackendProtocol &m_api;
    TokenKeeperProtocol &m_tokens;
    AuthenticationFlagProtocol &m_state;
    AppConfigRepository &m_appConfig;
    UserSessionControlProtocol &m_session;
    CopilotSignOutProtocol &m_copilot;
};

} // namespace tandro
