#include "store/AuthRepository.h"

#include "store/AppConfigRepository.h"

namespace tandro {

QCoro::Task<UserRead> AuthRepositoryImpl::login(QString email, QString password)
{
    const TokenResponse tokens = co_await m_api.login(email, password);
    co_await m_tokens.saveTokens(tokens.access_token, tokens.refresh_token);
    m_session.refreshFromToken();
    try {
        co_await m_appConfig.invalidateCache();
    } catch (const std::exception &) {
        // A stale cached configuration is replaced at its next fetch.
    }

    std::exception_ptr failure;
    try {
        const UserRead user = co_await m_api.getCurrentUser();
        co_return user;
    } catch (...) {
        failure = std::current_exception();
    }
    // No half-signed-in state: the tokens and the session go again. The
    // caller hears of the fetch's failure, which is what went wrong first.
    try {
        co_await m_tokens.clearTokens();
    } catch (const std::exception &) {
    }
    m_session.clearSession();
    std::rethrow_exception(failure);
}

QCoro::Task<void> AuthRepositoryImpl::logout()
{
    const std::optional<QString> refreshToken = co_await m_tokens.getRefreshToken();
    if (refreshToken) {
        try {
            co_await m_api.logout(*refreshToken);
        } catch (const std::exception &) {
            // The tokens are removed here whatever the backend answered.
        }
    }
    // Signing out goes on when the tokens cannot be cleared; the failure is
    // reported at the end.
    std::exception_ptr clearFailure;
    try {
        co_await m_tokens.clearTokens();
    } catch (...) {
        clearFailure = std::current_exception();
    }
    try {
        co_await m_appConfig.invalidateCache();
    } catch (const std::exception &) {
    }
    try {
        co_await m_copilot.signOut();
    } catch (const std::exception &) {
        // The language server is stopped all the same.
    }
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

QCoro::Task<QUrl> AuthRepositoryImpl::getGoogleAuthURL()
{
    const QString text = co_await m_api.getGoogleAuthURL();
    const auto url = signInPageURL(text);
    if (!url)
        throw AuthError::serverError(QStringLiteral("Invalid Google auth URL"));
    co_return *url;
}

} // namespace tandro
