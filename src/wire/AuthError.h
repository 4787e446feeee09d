// AuthError: the failures of signing in and out, with their fixed texts.
#pragma once

#include "base/Error.h"

#include <QString>

namespace tandro {

enum class AuthErrorKind {
    serverError,
    invalidCredentials,
    networkError,
    notImplemented,
    invalidToken,
    userNotVerified,
};

// The failures of signing in and out: the authentication repository and the
// Google sign-in raise them. serverError carries its own text; the others have
// fixed texts.
class AuthError : public KindError<AuthError, AuthErrorKind> {
public:
    using KindError::KindError;

    static AuthError serverError(const QString &text) { return {Kind::serverError, text}; }
    static AuthError invalidCredentials() { return {Kind::invalidCredentials, QStringLiteral("Invalid email or password")}; }
    static AuthError networkError()
    {
        return {Kind::networkError, QStringLiteral("Network connection error. Please check your internet connection.")};
    }
    static AuthError notImplemented()
    {
        return {Kind::notImplemented, QStringLiteral("This authentication method is not yet implemented")};
    }
    static AuthError invalidToken()
    {
        return {Kind::invalidToken, QStringLiteral("Authentication token is invalid or expired")};
    }
    static AuthError userNotVerified()
    {
        return {Kind::userNotVerified, QStringLiteral("Please verify your email before logging in")};
    }
};

} // namespace tandro
