// Building the keychain service, keychain store, token store and backend client for the service registry.
#include "access/AccessServices.h"

#include "base/AppPaths.h"

namespace tandro {

std::shared_ptr<KeychainServiceProtocol> makeKeychainService()
{
    return std::make_shared<KeychainService>(KeychainService::defaultServiceName());
}

std::shared_ptr<KeychainStore> makeKeychainStore(std::shared_ptr<KeychainServiceProtocol> keychainService)
{
    auto legacy = std::make_shared<KeychainService>(KeychainStore::legacyServiceName());
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    return KeychainStore::deferred(std::move(keychainService), std::move(legacy), std::move(preferences));
}

std::shared_ptr<TokenStore> makeTokenStore(std::shared_ptr<KeychainStore> keychainStore)
{
    return std::make_shared<TokenStore>(std::move(keychainStore));
}

std::shared_ptr<APIService> makeAPIService(std::shared_ptr<TokenStore> tokenStore)
{
    const auto preferences = appPaths::openPreferences();
    APIService::removeLeftStandinAddress(*preferences);
    auto api = std::make_shared<APIService>(APIService::configuredBaseURL(*preferences), std::move(tokenStore));
    if (const std::optional<QByteArray> certificate = APIService::configuredCertificate())
        api->pinCertificate(*certificate);
    return api;
}

} // namespace tandro
