// Reading the user id from an access token, and the signed-in flag and user session's changes.
#include "access/SessionState.h"

#include "access/Logging.h"
#include "base/Log.h"
#include "base/Observable.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tandro {

namespace {

// Keeps two pieces of session state: whether someone is signed in, and which user the access token
// names. Both objects are meant to be made through their asynchronous create functions, which wait
// for the token store first, since a constructor cannot. The user id comes from decoding the
// token's payload and taking the first suitable claim. Later changes go through one assignment
// path per property, which is tied to that property's change signal.
std::optional<QJsonObject> jwtPayloadObject(const QString &token)
{
    // Empty pieces are dropped before counting, so "a..b" yields two pieces and b is taken as the
    // payload.
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QString payload = pieces.at(1);
    // JWTs use the URL-safe base64 alphabet without padding, while the decoder's default is the
    // standard one, so both are converted first. A payload of 10 characters leaves remainder 2 and
    // gets two "=".
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    if (const qsizetype remainder = payload.size() % 4; remainder != 0)
        payload.append(QString(4 - remainder, QLatin1Char('=')));
    // Strict: any character outside the alphabet, or padding that cannot be,
    // fails instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError) {
        logLine(lcAccess(), QStringLiteral("👤"), QStringLiteral("[SESSION]"),
                QStringLiteral("Failed to parse JWT payload: ") + error.errorString());
        return std::nullopt;
    }
    // Valid JSON can also be an array, which has no claims to look up.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::optional<QString> userIdFromAccessToken(const QString &token)
{
    const std::optional<QJsonObject> payload = jwtPayloadObject(token);
    if (!payload)
        return std::nullopt;
    // The order is the priority, and a claim that is not a string is passed over: with a numeric
    // user_id and a sub of "abc", the result is "abc".
    for (const QString &claim : {QStringLiteral("user_id"), QStringLiteral("userId"), QStringLiteral("sub"),
                                QStringLiteral("id")}) {
        const QJsonValue value = payload->value(claim);
        if (value.isString())
            return value.toString();
    }
    // Only the field names are logged, never their values; sorting keeps the line stable.
    QStringList keys = payload->keys();
    std::sort(keys.begin(), keys.end());
    logLine(lcAccess(), QStringLiteral("👤"), QStringLiteral("[SESSION]"),
            QStringLiteral("No userId field found in JWT payload. Available fields: ") + keys.join(QStringLiteral(", ")));
    return std::nullopt;
}

AuthenticationState::AuthenticationState(std::shared_ptr<TokenStore> tokenStore, QObject *parent)
    : QObject(parent), m_tokenStore(std::move(tokenStore))
{
}

QCoro::Task<std::shared_ptr<AuthenticationState>> AuthenticationState::create(std::shared_ptr<TokenStore> tokenStore)
{
    const bool stored = co_await tokenStore->hasAccessToken();
    // The store is moved only after the await above has finished using it.
    auto state = std::make_shared<AuthenticationState>(std::move(tokenStore));
    // Written directly, without a change signal: nobody else holds the new object yet.
    state->m_isAuthenticated = stored;
    logLine(lcAccess(), QStringLiteral("🔐"), QStringLiteral("[SESSION]"),
            QStringLiteral("AuthenticationState initialized, isAuthenticated: ") +
                (stored ? QStringLiteral("true") : QStringLiteral("false")));
    co_return state;
}

void AuthenticationState::setIsAuthenticated(bool value)
{
    assignProperty(this, m_isAuthenticated, value, &AuthenticationState::isAuthenticatedChanged);
}

void AuthenticationState::announceSignOut()
{
    Q_EMIT signOutStarting();
}

void AuthenticationState::endSessionOn(Publisher<std::monostate> &ended)
{
    // The callback captures this, so the subscription is kept in a member of the same object.
    // Subscribing again replaces the earlier one.
    m_sessionEnd = ended.subscribe([this](const std::monostate &) { endSession(); });
}

void AuthenticationState::endSession()
{
    // Repeated end notices have no effect, as the first one already cleared the flag.
    if (!m_isAuthenticated)
        return;
    // Set before the flag changes, so code reacting to that change already finds it true.
    m_sessionEnded = true;
    setIsAuthenticated(false);
}

UserSessionManager::UserSessionManager(std::shared_ptr<TokenStore> tokenStore, QObject *parent)
    : QObject(parent), m_tokenStore(std::move(tokenStore))
{
    // Uses only the token the store already knows, as nothing can be awaited here.
    setCurrentUserId(extractUserIdFromToken());
    logLine(lcAccess(), QStringLiteral("👤"), QStringLiteral("[SESSION]"),
            QStringLiteral("UserSessionManager initialized, userId: ") + m_currentUserId.value_or(QStringLiteral("nil")));
}

QCoro::Task<std::shared_ptr<UserSessionManager>> UserSessionManager::create(std::shared_ptr<TokenStore> tokenStore)
{
    // The returned token is not used; the call gives the store the chance to load it before the
    // constructor asks for the known one.
    co_await tokenStore->getAccessToken();
    co_return std::make_shared<UserSessionManager>(std::move(tokenStore));
}

void UserSessionManager::setCurrentUserId(std::optional<QString> userId)
{
    assignUserId(std::move(userId));
}

bool UserSessionManager::assignUserId(std::optional<QString> userId)
{
    // Lowercased before it is assigned, so "ABC" and "abc" count as the same user.
    if (userId)
        userId = userId->toLower();
    return assignProperty(this, m_currentUserId, std::move(userId), &UserSessionManager::currentUserIdChanged);
}

std::optional<QString> UserSessionManager::extractUserIdFromToken() const
{
    const std::optional<QString> &token = m_tokenStore->knownAccessToken();
    if (!token)
        return std::nullopt;
    return userIdFromAccessToken(*token);
}

void UserSessionManager::refreshFromToken()
{
    // Without a token, or with one that names no user, this sets the id to none. The log line
    // depends on what the assignment returns.
    if (assignUserId(extractUserIdFromToken()))
        logLine(lcAccess(), QStringLiteral("👤"), QStringLiteral("[SESSION]"),
                QStringLiteral("User session refreshed from token: ") + m_currentUserId.value_or(QStringLiteral("nil")));
}

void UserSessionManager::clearSession()
{
    setCurrentUserId(std::nullopt);
}

} // namespace tandro
