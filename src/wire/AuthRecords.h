// The bodies of sign-in, registration, token renewal, sign-out and web sign-in, and the user record.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// The bodies of sign-in, registration, token renewal, sign-out and Google
// sign-in, and the user record. Fields carry the names of their JSON keys; every
// key is required unless the field is optional. Unknown keys are ignored.
namespace tandro {

struct LoginRequest {
    QString email;
    QString password;

    bool operator==(const LoginRequest &) const = default;
    QJsonObject toJson() const;
    static LoginRequest fromJson(const QJsonObject &object);
};

struct RegisterRequest {
    QString name;
    QString email;
    QString password;

    bool operator==(const RegisterRequest &) const = default;
    QJsonObject toJson() const;
    static RegisterRequest fromJson(const QJsonObject &object);
};

struct TokenResponse {
    QString access_token;
    QString refresh_token;
    QString token_type;

    bool operator==(const TokenResponse &) const = default;
    QJsonObject toJson() const;
    static TokenResponse fromJson(const QJsonObject &object);
    static TokenResponse parse(const QByteArray &body);
};

struct RefreshTokenRequest {
    QString refresh_token;

    bool operator==(const RefreshTokenRequest &) const = default;
    QJsonObject toJson() const;
    static RefreshTokenRequest fromJson(const QJsonObject &object);
};

// The answer to a token renewal: no refresh token, the client keeps its own.
struct AccessTokenResponse {
    QString access_token;
    QString token_type;

    bool operator==(const AccessTokenResponse &) const = default;
    QJsonObject toJson() const;
    static AccessTokenResponse fromJson(const QJsonObject &object);
    static AccessTokenResponse parse(const QByteArray &body);
};

struct LogoutResponse {
    QString message;

    bool operator==(const LogoutResponse &) const = default;
    QJsonObject toJson() const;
    static LogoutResponse fromJson(const QJsonObject &object);
    static LogoutResponse parse(const QByteArray &body);
};

struct GoogleAuthResponse {
    QString authorization_url;

    bool operator==(const GoogleAuthResponse &) const = default;
    QJsonObject toJson() const;
    static GoogleAuthResponse fromJson(const QJsonObject &object);
    static GoogleAuthResponse parse(const QByteArray &body);
};

// The signed-in user. "id" is a UUID text (either case on input, upper case on
// output); "name" may be missing or null.
struct UserRead {
    QUuid id;
    QString email;
    std::optional<QString> name;
    bool is_active = false;
    bool is_verified = false;

    bool operator==(const UserRead &) const = default;
    QJsonObject toJson() const;
    static UserRead fromJson(const QJsonObject &object);
    static UserRead parse(const QByteArray &body);
};

} // namespace tandro
