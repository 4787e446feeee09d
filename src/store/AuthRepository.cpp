// Sign-in, sign-out and the current user: tokens saved, and removed again when a sign-in fails midway.
#include "store/AuthRepository.h"

#include "store/AppConfigRepository.h"

#include "base/Attempt.h"

namespace tandro {

SignInCleanupError::SignInCleanupError(std::exception_ptr failure, const QString &clearFailure)
    : Error(errorMessage(failure) + QStringLiteral(" The stored sign-in could not be removed: ") + clearFailure),
      m_failure(std::move(failure))
{
}

QCoro::Task<void> undoSignInTokens(TokenKeeperProtocol *tokens, std::exception_ptr failure)
{
    std::optional<QString> clearFailure;
    try {
        co_await tokens->clearTokens();
    } catch (...) {
        clearFailure = errorMessage(std::current_exception());
    }
    if (!clearFailure)
        std::rethrow_exception(failure);
    throw SignInCleanupError(failure, *clearFailure);
}

QCoro::Task<void> saveSignInTokens(TokenKeeperProtocol *tokens, QString accessToken, QString refreshToken)
{
    std::exception_ptr failure;
    try {
        co_await tokens->saveTokens(std::move(accessToken), std::move(refreshToken));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The access token may be stored without its refresh token: a session
    // that cannot be renewed. Neither stays.
    co_await undoSignInTokens(tokens, failure);
}

QCoro::Task<UserRead> AuthBackendProtocol::registerUser(QString, QString, QString)
{
    throw AuthError::notImplemented();
    co_return {};
}

QCoro::Task<UserRead> AuthRepository::registerUser(QString, QString, QString)
{
    throw AuthError::notImplemented();
    co_return {};
}

QCoro::Task<UserRead> AuthRepositoryImpl::registerUser(QString name, QString email, QString password)
{
    co_return co_await m_api.registerUser(std::move(name), std::move(email), std::move(password));
}

QCoro::Task<UserRead> AuthRepositoryImpl::login(QString email, QString password)
{
    const TokenResponse tokens = co_await m_api.login(email, password);
    co_await saveSignInTokens(&m_tokens, tokens.access_token, tokens.refresh_token);
    m_session.refreshFromToken();
    // A stale cached configuration is replaced at its next fetch.
    auto clearingCache = attempt(m_appConfig.invalidateCache(),
                                 QStringLiteral("Clearing the cached configuration at sign-in (the stale copy stays "
                                                "until the next fetch replaces it)"));
    co_await std::move(clearingCache);

    std::exception_ptr failure;
    try {
        const UserRead user = co_await m_api.getCurrentUser();
        co_return user;
    } catch (...) {
        failure = std::current_exception();
    }
    // No half-signed-in state: the tokens and the session go again. The
    // caller hears of the fetch's failure, which is what went wrong first,
    // and of the clear's when the tokens stay behind.
    m_session.clearSession();
    co_await undoSignInTokens(&m_tokens, failure);
    std::rethrow_exception(failure); // not reached: undoing always throws
}

QCoro::Task<void> AuthRepositoryImpl::logout()
{
    m_state.announceSignOut();
    const std::optional<QString> refreshToken = co_await m_tokens.getRefreshToken();
    if (refreshToken) {
        // The tokens are removed here whatever the backend answered.
        auto backendLogout = attempt(m_api.logout(*refreshToken),
                                     QStringLiteral("Signing out at the backend (the tokens are removed here all "
                                                    "the same)"));
        co_await std::move(backendLogout);
    }
    // Signing out goes on when the tokens cannot be cleared; the failure is
    // reported at the end.
    std::exception_ptr clearFailure;
    try {
        co_await m_tokens.clearTokens();
    } catch (...) {
        clearFailure = std::current_exception();
    }
    auto clearingCache = attempt(m_appConfig.invalidateCache(),
                                 QStringLiteral("Clearing the cached configuration at sign-out (the copy stays "
                                                "until the next fetch replaces it)"));
    co_await std::move(clearingCache);
    auto copilotSignOut = attempt(m_copilot.signOut(), QStringLiteral("Signing out of Copilot (its language server "
                                                                      "is stopped all the same)"));
    co_await std::move(copilotSignOut);
    co_await m_copilot.stop();
    m_session.clearSession();
    m_state.setIsAuthenticated(false);
    if (clearFailure)
        std::rethrow_exception(clearFailure);
}

QCoro::Task<UserRead> AuthRepositoryImpl::getCurrentUser()
{
    co_return co_await m_api.getCurrentUser();
}

std::optional<QUrl> AuthRepositoryImpl::signInPageURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<QUrl> AuthRepositoryImpl::getGoogleAuthURL(QString state)
{
    const QString text = co_await m_api.getGoogleAuthURL(std::move(state));
    const auto url = signInPageURL(text);
    if (!url)
        throw AuthError::serverError(QStringLiteral("Invalid Google auth URL"));
    co_return *url;
}

} // namespace tandro
