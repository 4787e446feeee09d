#include "access/TokenStore.h"

#include "base/Error.h"
#include "base/Log.h"

namespace tandro {

TokenStore::TokenStore(std::shared_ptr<KeychainStore> keychainStore) : m_keychainStore(std::move(keychainStore)) {}

QCoro::Task<std::optional<QString>> TokenStore::getAccessToken()
{
    try {
        m_knownAccessToken = co_await m_keychainStore->getAccessToken();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The access token could not be read; going on without one: ") + errorMessage(e));
        m_knownAccessToken.reset();
    }
    std::optional<QString> token = m_knownAccessToken;
    co_return token;
}

QCoro::Task<std::optional<QString>> TokenStore::accessTokenForRequest()
{
    try {
        m_knownAccessToken = co_await m_keychainStore->getAccessToken();
    } catch (const KeychainError &e) {
        m_knownAccessToken.reset();
        // An item that is not text is no token; a keyring that cannot be
        // read is said as it is, not taken for a signed-out session.
        if (e.kind() != KeychainErrorKind::invalidData)
            throw;
    }
    std::optional<QString> token = m_knownAccessToken;
    co_return token;
}

QCoro::Task<std::optional<QString>> TokenStore::getRefreshToken()
{
    try {
        co_return co_await m_keychainStore->getRefreshToken();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The refresh token could not be read; going on without one: ") + errorMessage(e));
        co_return std::nullopt;
    }
}

QCoro::Task<void> TokenStore::saveTokens(QString accessToken, QString refreshToken)
{
    const QString saved = accessToken;
    try {
        co_await m_keychainStore->saveTokens(std::move(accessToken), std::move(refreshToken));
    } catch (...) {
        // Which of the two writes failed is not known here.
        m_knownAccessToken.reset();
        throw;
    }
    m_knownAccessToken = saved;
}

QCoro::Task<void> TokenStore::clearTokens()
{
    // Whatever the outcome, the old token no longer names the session.
    m_knownAccessToken.reset();
    co_await m_keychainStore->clearTokens();
}

QCoro::Task<bool> TokenStore::hasAccessToken()
{
    co_return co_await m_keychainStore->hasAccessToken();
}

QCoro::Task<StoredAccessToken> TokenStore::readAccessToken()
{
    StoredAccessToken result;
    try {
        m_knownAccessToken = co_await m_keychainStore->getAccessToken();
        result.stored = m_knownAccessToken.has_value();
    } catch (const KeychainError &e) {
        // An item that is not text exists all the same; a refused read is no item.
        m_knownAccessToken.reset();
        result.stored = e.kind() == KeychainErrorKind::invalidData;
        result.locked = e.kind() == KeychainErrorKind::keyringLocked;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The access token could not be read; taken as not stored: ") + errorMessage(e));
        m_knownAccessToken.reset();
    }
    result.token = m_knownAccessToken;
    co_return result;
}

} // namespace tandro
