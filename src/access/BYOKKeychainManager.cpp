// Saving and deleting the user's provider keys and base URLs as keychain items.
#include "access/BYOKKeychainManager.h"

#include "access/Logging.h"
#include "base/Error.h"
#include "base/Log.h"

namespace tandro {

// Turns a provider type into two keychain account names and stores or removes the items under them
// through the shared keychain service. The single-item methods let a failure reach the caller, and
// the two configuration methods chain them, key first. Nothing here calls isValid, so a
// configuration is written as given.
BYOKKeychainManager::BYOKKeychainManager(std::shared_ptr<KeychainServiceProtocol> keychainService)
    : m_keychainService(std::move(keychainService))
{
}

QString BYOKKeychainManager::apiKeyAccount(BYOKProviderType type)
{
    // For openAI this gives "byok_openai"; a changed prefix or raw value would no longer find keys
    // already stored.
    return QStringLiteral("byok_") + byok::rawValue(type);
}

QString BYOKKeychainManager::baseURLAccount(BYOKProviderType type)
{
    return QStringLiteral("byok_") + byok::rawValue(type) + QStringLiteral("_baseurl");
}

QCoro::Task<void> BYOKKeychainManager::saveAPIKey(QString key, BYOKProviderType type)
{
    co_await m_keychainService->store(std::move(key), apiKeyAccount(type));
}

QCoro::Task<void> BYOKKeychainManager::saveBaseURL(QString baseURL, BYOKProviderType type)
{
    co_await m_keychainService->store(std::move(baseURL), baseURLAccount(type));
}

QCoro::Task<void> BYOKKeychainManager::deleteAPIKey(BYOKProviderType type)
{
    co_await m_keychainService->remove(apiKeyAccount(type));
}

QCoro::Task<void> BYOKKeychainManager::deleteBaseURL(BYOKProviderType type)
{
    co_await m_keychainService->remove(baseURLAccount(type));
}

// Taken by value, so the coroutine's own copy outlives each suspension.
QCoro::Task<void> BYOKKeychainManager::saveConfiguration(BYOKConfiguration configuration)
{
    // Outside the try: if this throws, the base URL item is not touched.
    co_await saveAPIKey(configuration.apiKey, configuration.providerType);
    // Compared as exact text, so the default address with a slash added counts as custom and is
    // stored.
    if (configuration.baseURL == byok::defaultBaseURL(configuration.providerType)) {
        try {
            co_await deleteBaseURL(configuration.providerType);
        } catch (const std::exception &e) {
            // The key is saved; a base URL left behind is replaced by the next save.
            logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                    QStringLiteral("A stored base URL could not be removed; it stays until the next save: ") +
                        errorMessage(e));
        }
    } else {
        // Unlike the removal above, a failure here reaches the caller, with the new key already
        // stored.
        co_await saveBaseURL(configuration.baseURL, configuration.providerType);
    }
}

QCoro::Task<void> BYOKKeychainManager::deleteConfiguration(BYOKProviderType type)
{
    // A failure here ends the call before the base URL is touched.
    co_await deleteAPIKey(type);
    try {
        co_await deleteBaseURL(type);
    } catch (const std::exception &e) {
        // The key is gone, which is what disables the provider.
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("A provider's base URL could not be removed; it is left behind without its key: ") +
                    errorMessage(e));
    }
}

} // namespace tandro
