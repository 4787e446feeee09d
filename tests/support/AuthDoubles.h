// Test doubles for the sign-in repository's neighbours: backend, token store, session, cache and flags.
#pragma once

// Test doubles for what the authentication repository needs of the backend
// client, the token store, the user session, the configuration cache, the
// signed-in flag and the Copilot service.

#include "store/AuthRepository.h"

#include "support/AppConfigDoubles.h"

#include <QStringList>

namespace tandro::test {

// The user session: refreshFromToken takes the id the test put into
// `userIdInToken`.
class SessionDouble final : public CurrentUserDouble, public UserSessionControlProtocol {
public:
    std::optional<QString> userIdInToken;
    void refreshFromToken() override { userId = userIdInToken; }
    void clearSession() override { userId.reset(); }
};

// A configuration cache whose invalidation is recorded (with the user id the
// session held at that moment) and can fail.
class AppConfigRepositoryDouble final : public AppConfigRepository {
public:
    explicit AppConfigRepositoryDouble(const CurrentUserProviderProtocol &session) : m_session(session) {}
    QList<std::optional<QString>> invalidatedFor;
    bool failInvalidation = false;
    QCoro::Task<AppConfigResponse> getAppConfig(bool) override
    {
        throw DoubleError(QStringLiteral("not used"));
        co_return AppConfigResponse{};
    }
    QCoro::Task<void> invalidateCache() override
    {
        invalidatedFor.append(m_session.currentUserId());
        if (failInvalidation)
            throw DoubleError(QStringLiteral("store is read-only"));
        co_return;
    }

private:
    const CurrentUserProviderProtocol &m_session;
};

// The backend's account requests. Each records its name in `calls`; a request
// whose name is in `failing` throws.
class AuthBackendDouble final : public AuthBackendProtocol {
public:
    QStringList calls;
    QStringList failing;
    TokenResponse tokens{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("bearer")};
    UserRead user;
    QString googleURL = QStringLiteral("https://accounts.example.com/o/oauth2/auth?client_id=x");
    // The state the last request for the Google page carried.
    QString googleState;
    // What the token store held when the logout request was sent.
    std::optional<QString> refreshTokenSentOnLogout;

    QCoro::Task<TokenResponse> login(QString email, QString password) override
    {
        record(QStringLiteral("login ") + email + QLatin1Char(' ') + password);
        TokenResponse copy = tokens;
        co_return copy;
    }
    QCoro::Task<LogoutResponse> logout(QString refreshToken) override
    {
        refreshTokenSentOnLogout = refreshToken;
        record(QStringLiteral("logout"));
        co_return LogoutResponse{QStringLiteral("Logged out")};
    }
    QCoro::Task<UserRead> getCurrentUser() override
    {
        record(QStringLiteral("me"));
        UserRead copy = user;
        co_return copy;
    }
    QCoro::Task<QString> getGoogleAuthURL(QString state) override
    {
        record(QStringLiteral("google"));
        googleState = std::move(state);
        QString copy = googleURL;
        co_return copy;
    }

private:
    void record(const QString &call)
    {
        calls.append(call);
        const QString name = call.section(QLatin1Char(' '), 0, 0);
        if (failing.contains(name))
            throw DoubleError(QStringLiteral("HTTP 500 on ") + name);
    }
};

// The token store, in memory.
class TokenKeeperDouble final : public TokenKeeperProtocol {
public:
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    bool failSave = false;
    // Keeps the access token, then fails to write the refresh token.
    bool failRefreshWrite = false;
    bool failClear = false;
    void store(const QString &access, const QString &refresh)
    {
        accessToken = access;
        refreshToken = refresh;
    }
    QCoro::Task<void> saveTokens(QString access, QString refresh) override
    {
        if (failSave)
            throw DoubleError(QStringLiteral("Failed to store token in Keychain"));
        accessToken = access;
        if (failRefreshWrite)
            throw DoubleError(QStringLiteral("Failed to store token in Keychain"));
        refreshToken = refresh;
        co_return;
    }
    QCoro::Task<void> clearTokens() override
    {
        if (failClear)
            throw DoubleError(QStringLiteral("Failed to delete token from Keychain"));
        accessToken.reset();
        refreshToken.reset();
        co_return;
    }
    QCoro::Task<std::optional<QString>> getRefreshToken() override
    {
        const std::optional<QString> token = refreshToken;
        co_return token;
    }
};

class AuthenticationFlagDouble final : public AuthenticationFlagProtocol {
public:
    bool value = false;
    int notifications = 0;
    bool isAuthenticated() const override { return value; }
    void setIsAuthenticated(bool v) override
    {
        if (v != value)
            ++notifications;
        value = v;
    }
};

// The Copilot service: records sign-out and stop; sign-out can fail.
class CopilotSignOutDouble final : public CopilotSignOutProtocol {
public:
    QStringList calls;
    bool failSignOut = false;
    QCoro::Task<void> signOut() override
    {
        calls.append(QStringLiteral("signOut"));
        if (failSignOut)
            throw DoubleError(QStringLiteral("language server gone"));
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        calls.append(QStringLiteral("stop"));
        co_return;
    }
};

} // namespace tandro::test
