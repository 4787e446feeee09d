#include "wire/AuthRecords.h"

#include "base/Json.h"

namespace tandro {

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return json::required<QString>(object, QString::fromLatin1(key));
}

} // namespace

QJsonObject LoginRequest::toJson() const
{
    return {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

LoginRequest LoginRequest::fromJson(const QJsonObject &object)
{
    return {text(object, "email"), text(object, "password")};
}

QJsonObject RegisterRequest::toJson() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("email"), email},
            {QStringLiteral("password"), password}};
}

RegisterRequest RegisterRequest::fromJson(const QJsonObject &object)
{
    return {text(object, "name"), text(object, "email"), text(object, "password")};
}

QJsonObject TokenResponse::toJson() const
{
    return {{QStringLiteral("access_token"), access_token},
            {QStringLiteral("refresh_token"), refresh_token},
            {QStringLiteral("token_type"), token_type}};
}

TokenResponse TokenResponse::fromJson(const QJsonObject &object)
{
    return {text(object, "access_token"), text(object, "refresh_token"), text(object, "token_type")};
}

QJsonObject RefreshTokenRequest::toJson() const
{
    return {{QStringLiteral("refresh_token"), refresh_token}};
}

RefreshTokenRequest RefreshTokenRequest::fromJson(const QJsonObject &object)
{
    return {text(object, "refresh_token")};
}

QJsonObject AccessTokenResponse::toJson() const
{
    return {{QStringLiteral("access_token"), access_token}, {QStringLiteral("token_type"), token_type}};
}

AccessTokenResponse AccessTokenResponse::fromJson(const QJsonObject &object)
{
    return {text(object, "access_token"), text(object, "token_type")};
}

QJsonObject LogoutResponse::toJson() const
{
    return {{QStringLiteral("message"), message}};
}

LogoutResponse LogoutResponse::fromJson(const QJsonObject &object)
{
    return {text(object, "message")};
}

QJsonObject GoogleAuthResponse::toJson() const
{
    return {{QStringLiteral("authorization_url"), authorization_url}};
}

GoogleAuthResponse GoogleAuthResponse::fromJson(const QJsonObject &object)
{
    return {text(object, "authorization_url")};
}

QJsonObject UserRead::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("email"), email);
    json::putOptional(out, QStringLiteral("name"), name);
    out.insert(QStringLiteral("is_active"), is_active);
    out.insert(QStringLiteral("is_verified"), is_verified);
    return out;
}

UserRead UserRead::fromJson(const QJsonObject &object)
{
    UserRead u;
    u.id = json::required<QUuid>(object, QStringLiteral("id"));
    u.email = json::required<QString>(object, QStringLiteral("email"));
    u.name = json::optional<QString>(object, QStringLiteral("name"));
    u.is_active = json::required<bool>(object, QStringLiteral("is_active"));
    u.is_verified = json::required<bool>(object, QStringLiteral("is_verified"));
    return u;
}

TokenResponse TokenResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

AccessTokenResponse AccessTokenResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

LogoutResponse LogoutResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

GoogleAuthResponse GoogleAuthResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

UserRead UserRead::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
