// The account requests' calls and each one's own mapping of its answer.
#include "access/AccountRequests.h"

#include "access/BackendAnswers.h"
#include "base/Json.h"
#include "wire/APIError.h"

#include <QUrl>

namespace tandro {

namespace {

using answers::httpStatusText;
using answers::mapAnswer;
using answers::throwServerError;

// A request with no body that may carry a JSON content type.
APIService::Call getCall(const QString &path, bool authenticated, bool jsonContentType = false)
{
    APIService::Call call;
    call.method = "GET";
    call.path = path;
    call.authenticated = authenticated;
    call.jsonContentType = jsonContentType;
    return call;
}

// A POST without a token whose body is the given JSON object.
APIService::Call postCall(const QString &path, QJsonObject body)
{
    APIService::Call call;
    call.method = "POST";
    call.path = path;
    call.encodeBody = [body = std::move(body)] { return json::toBytes(body); };
    return call;
}

UserRead currentUserAnswer(const HttpResponse &response)
{
    if (response.statusCode == 200)
        return UserRead::parse(response.body);
    if (response.statusCode == 401)
        throw APIError::unauthorized();
    throw APIError::serverError(QStringLiteral("Failed to fetch user: ") + httpStatusText(response.statusCode));
}

std::optional<QString> headerText(const HttpResponse &response, QByteArrayView name)
{
    if (const std::optional<QByteArray> value = response.header(name))
        return QString::fromLatin1(*value);
    return std::nullopt;
}

APIService::AppConfigWithHeaders appConfigAnswer(const HttpResponse &response)
{
    if (response.statusCode == 200) {
        APIService::AppConfigWithHeaders result;
        result.etag = headerText(response, "ETag");
        result.maxAge = APIService::cacheMaxAge(headerText(response, "Cache-Control"));
        try {
            result.config = AppConfigResponse::parse(response.body);
        } catch (...) {
            throw APIError::decodingError(std::current_exception());
        }
        return result;
    }
    if (response.statusCode == 401)
        throw APIError::unauthorized();
    throwServerError(response, httpStatusText(response.statusCode));
}

TokenResponse loginAnswer(const HttpResponse &response)
{
    if (response.statusCode == 200) {
        try {
            return TokenResponse::parse(response.body);
        } catch (...) {
            throw APIError::decodingError(std::current_exception());
        }
    }
    throwServerError(response, httpStatusText(response.statusCode));
}

LogoutResponse logoutAnswer(const HttpResponse &response)
{
    if (response.statusCode == 200)
        return LogoutResponse::parse(response.body);
    throw APIError::serverError(QStringLiteral("Logout failed: ") + httpStatusText(response.statusCode));
}

UserRead registerAnswer(const HttpResponse &response)
{
    if (response.statusCode == 201)
        return UserRead::parse(response.body);
    throwServerError(response, QStringLiteral("Registration failed: ") + httpStatusText(response.statusCode));
}

GoogleAuthResponse googleAuthAnswer(const HttpResponse &response)
{
    if (response.statusCode == 200)
        return GoogleAuthResponse::parse(response.body);
    throwServerError(response, QStringLiteral("Failed to get Google auth URL: ") + httpStatusText(response.statusCode));
}

} // namespace

QCoro::Task<UserRead> getCurrentUser(APIService &api)
{
    return mapAnswer<UserRead>(api.send(getCall(QStringLiteral("/api/v1/users/me"), true)), &currentUserAnswer);
}

QCoro::Task<APIService::AppConfigWithHeaders> getAppConfig(APIService &api)
{
    return mapAnswer<APIService::AppConfigWithHeaders>(
        api.send(getCall(QStringLiteral("/api/v1/app/config"), true, true)), &appConfigAnswer);
}

QCoro::Task<TokenResponse> login(APIService &api, LoginRequest request)
{
    return mapAnswer<TokenResponse>(api.send(postCall(QStringLiteral("/api/v1/auth/login"), request.toJson())),
                                    &loginAnswer);
}

QCoro::Task<LogoutResponse> logout(APIService &api, QString refreshToken)
{
    const RefreshTokenRequest body{std::move(refreshToken)};
    return mapAnswer<LogoutResponse>(api.send(postCall(QStringLiteral("/api/v1/auth/logout"), body.toJson())),
                                     &logoutAnswer);
}

QCoro::Task<UserRead> registerUser(APIService &api, QString name, QString email, QString password)
{
    const RegisterRequest body{std::move(name), std::move(email), std::move(password)};
    return mapAnswer<UserRead>(api.send(postCall(QStringLiteral("/api/v1/auth/register"), body.toJson())),
                               &registerAnswer);
}

QCoro::Task<GoogleAuthResponse> getGoogleAuthURL(APIService &api, std::optional<QStringList> scopes,
                                                 const QString &state)
{
    QString path = QStringLiteral("/api/v1/auth/google/authorize");
    QStringList items;
    // Every byte outside the unreserved set is escaped, so a value can add no
    // query item of its own; the space becomes "%20".
    if (scopes && !scopes->isEmpty())
        items << QStringLiteral("scopes=") + QString::fromLatin1(QUrl::toPercentEncoding(scopes->join(u' ')));
    if (!state.isEmpty())
        items << QStringLiteral("state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
    if (!items.isEmpty())
        path += u'?' + items.join(u'&');
    return mapAnswer<GoogleAuthResponse>(api.send(getCall(path, false)), &googleAuthAnswer);
}

} // namespace tandro
