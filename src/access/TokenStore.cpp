#include "access/TokenStore.h"

namespace tandro {

TokenStore::TokenStore(std::shared_ptr<KeychainStore> keychainStore) : m_keychainStore(std::move(keychainStore)) {}

QCoro::Task<std::optional<QString>> TokenStore::getAccessToken()
{
    try {
        co_return co_await m_keychainStore->getAccessToken();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> TokenStore::getRefreshToken()
{
    try {
        co_return co_await m_keychainStore->getRefreshToken();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> TokenStore::saveTokens(QString accessToken, QString refreshToken)
{
    co_await m_keychainStore->saveTokens(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<void> TokenStore::clearTokens()
{
    co_await m_keychainStore->clearTokens();
}

QCoro::Task<bool> TokenStore::hasAccessToken()
{
    co_return co_await m_keychainStore->hasAccessToken();
}

} // namespace tandro
