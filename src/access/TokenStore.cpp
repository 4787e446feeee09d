// Reading the access token once per generation, and saving and clearing both tokens.
#include "access/TokenStore.h"

#include "access/Logging.h"
#include "base/Error.h"
#include "base/Log.h"

namespace tandro {

TokenStore::TokenStore(std::shared_ptr<KeychainStore> keychainStore) : m_keychainStore(std::move(keychainStore)) {}

void TokenStore::know(quint64 since, std::optional<QString> token)
{
    if (since == m_generation)
        m_knownAccessToken = std::move(token);
}

QCoro::Task<std::optional<QString>> TokenStore::getAccessToken()
{
    const quint64 since = m_generation;
    std::optional<QString> token;
    try {
        token = co_await m_keychainStore->getAccessToken();
    } catch (const std::exception &e) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The access token could not be read; going on without one: ") + errorMessage(e));
        token.reset();
    }
    know(since, token);
    co_return token;
}

QCoro::Task<std::optional<QString>> TokenStore::accessTokenForRequest()
{
    const quint64 since = m_generation;
    std::optional<QString> token;
    try {
        token = co_await m_keychainStore->getAccessToken();
    } catch (const KeychainError &e) {
        know(since, std::nullopt);
        // An item that is not text is no token; a keyring that cannot be
        // read is said as it is, not taken for a signed-out session.
        if (e.kind() != KeychainErrorKind::invalidData)
            throw;
    }
    know(since, token);
    co_return token;
}

QCoro::Task<std::optional<QString>> TokenStore::getRefreshToken()
{
    try {
        co_return co_await m_keychainStore->getRefreshToken();
    } catch (const std::exception &e) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The refresh token could not be read; going on without one: ") + errorMessage(e));
        co_return std::nullopt;
    }
}

QCoro::Task<void> TokenStore::saveTokens(QString accessToken, QString refreshToken)
{
    const quint64 since = ++m_generation;
    const QString saved = accessToken;
    try {
        co_await m_keychainStore->saveTokens(std::move(accessToken), std::move(refreshToken));
    } catch (...) {
        // Which of the two writes failed is not known here.
        know(since, std::nullopt);
        throw;
    }
    know(since, saved);
}

QCoro::Task<void> TokenStore::clearTokens()
{
    // Whatever the outcome, the old token no longer names the session, and
    // no read begun before this one brings it back.
    ++m_generation;
    m_knownAccessToken.reset();
    co_await m_keychainStore->clearTokens();
}

QCoro::Task<bool> TokenStore::hasAccessToken()
{
    co_return co_await m_keychainStore->hasAccessToken();
}

QCoro::Task<StoredAccessToken> TokenStore::readAccessToken()
{
    const quint64 since = m_generation;
    StoredAccessToken result;
    try {
        result.token = co_await m_keychainStore->getAccessToken();
        result.stored = result.token.has_value();
    } catch (const KeychainError &e) {
        // An item that is not text exists all the same; a refused read is no item.
        result.token.reset();
        result.stored = e.kind() == KeychainErrorKind::invalidData;
        result.locked = e.kind() == KeychainErrorKind::keyringLocked;
    } catch (const std::exception &e) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The access token could not be read; taken as not stored: ") + errorMessage(e));
        result.token.reset();
    }
    know(since, result.token);
    co_return result;
}

} // namespace tandro
