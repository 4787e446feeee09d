// The JSON fields of the sign-in, registration, token, sign-out and user records.
#include "wire/AuthRecords.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Each key is paired with its member by hand. Both members are QString, so the compiler accepts a
// swapped pair, and the password would then travel under the email key.
constexpr wire::Field<LoginRequest> loginFields[] = {
    wire::field<&LoginRequest::email>(u"email"),
    wire::field<&LoginRequest::password>(u"password"),
};

constexpr wire::Field<RegisterRequest> registerFields[] = {
    wire::field<&RegisterRequest::name>(u"name"),
    wire::field<&RegisterRequest::email>(u"email"),
    wire::field<&RegisterRequest::password>(u"password"),
};

// The answer that brings a refresh token. All three members are plain QString, so a body without
// "refresh_token" fails here; the answer to a renewal is therefore read through accessTokenFields.
constexpr wire::Field<TokenResponse> tokenFields[] = {
    wire::field<&TokenResponse::access_token>(u"access_token"),
    wire::field<&TokenResponse::refresh_token>(u"refresh_token"),
    wire::field<&TokenResponse::token_type>(u"token_type"),
};

// The renewal request carries only the refresh token. Its answer is an AccessTokenResponse, which
// has no new one, so the token sent here must be kept for the next renewal.
constexpr wire::Field<RefreshTokenRequest> refreshFields[] = {
    wire::field<&RefreshTokenRequest::refresh_token>(u"refresh_token"),
};

// Not a shortened copy to be merged with tokenFields: a body such as
// {"access_token":"a","token_type":"b"} reads through this table and fails through that one.
constexpr wire::Field<AccessTokenResponse> accessTokenFields[] = {
    wire::field<&AccessTokenResponse::access_token>(u"access_token"),
    wire::field<&AccessTokenResponse::token_type>(u"token_type"),
};

constexpr wire::Field<LogoutResponse> logoutFields[] = {
    wire::field<&LogoutResponse::message>(u"message"),
};

constexpr wire::Field<GoogleAuthResponse> googleAuthFields[] = {
    wire::field<&GoogleAuthResponse::authorization_url>(u"authorization_url"),
};

// The id member is a QUuid, so its type brings in the UUID conversion, while the id in
// AppConfigResponse stays plain text. The false defaults of is_active and is_verified do not stand
// in for missing keys: both members are not optional, so both keys must be present.
constexpr wire::Field<UserRead> userFields[] = {
    wire::field<&UserRead::id>(u"id"),
    wire::field<&UserRead::email>(u"email"),
    wire::field<&UserRead::name>(u"name"),
    wire::field<&UserRead::is_active>(u"is_active"),
    wire::field<&UserRead::is_verified>(u"is_verified"),
};

} // namespace

// The wire:: qualifier is needed in these methods: inside the class, a bare toJson would find the
// member itself, which takes no arguments.
QJsonObject LoginRequest::toJson() const { return wire::toJson(loginFields, *this); }
LoginRequest LoginRequest::fromJson(const QJsonObject &object) { return wire::read(loginFields, object); }

QJsonObject RegisterRequest::toJson() const { return wire::toJson(registerFields, *this); }
RegisterRequest RegisterRequest::fromJson(const QJsonObject &object) { return wire::read(registerFields, object); }

QJsonObject TokenResponse::toJson() const { return wire::toJson(tokenFields, *this); }
TokenResponse TokenResponse::fromJson(const QJsonObject &object) { return wire::read(tokenFields, object); }

QJsonObject RefreshTokenRequest::toJson() const { return wire::toJson(refreshFields, *this); }
RefreshTokenRequest RefreshTokenRequest::fromJson(const QJsonObject &object)
{
    return wire::read(refreshFields, object);
}

QJsonObject AccessTokenResponse::toJson() const { return wire::toJson(accessTokenFields, *this); }
AccessTokenResponse AccessTokenResponse::fromJson(const QJsonObject &object)
{
    return wire::read(accessTokenFields, object);
}

QJsonObject LogoutResponse::toJson() const { return wire::toJson(logoutFields, *this); }
LogoutResponse LogoutResponse::fromJson(const QJsonObject &object) { return wire::read(logoutFields, object); }

QJsonObject GoogleAuthResponse::toJson() const { return wire::toJson(googleAuthFields, *this); }
GoogleAuthResponse GoogleAuthResponse::fromJson(const QJsonObject &object)
{
    return wire::read(googleAuthFields, object);
}

QJsonObject UserRead::toJson() const { return wire::toJson(userFields, *this); }
UserRead UserRead::fromJson(const QJsonObject &object) { return wire::read(userFields, object); }

// Only the answers have a parse() from raw bytes; the request records are read from an object
// alone. Failures of either step, bytes to object or object to record, pass through to the caller,
// as nothing is caught here.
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

// Goes through fromJson(), so a user read from a body follows the same key rules as one read from
// an object already in hand.
UserRead UserRead::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
