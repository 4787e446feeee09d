// BYOKKeychainManager: the keychain items of the user's provider keys and custom base URLs.
#pragma once

#include "access/BYOKConfiguration.h"
#include "platform/keychain/KeychainService.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// The keychain items of the user's provider keys: "byok_<raw value>" holds the
// key, "byok_<raw value>_baseurl" a base URL that differs from the provider's
// default (absent when the default applies). Writes and deletes; readers go to
// the keychain service directly. Main thread only. Every operation passes the
// keychain service's errors on.
class BYOKKeychainManager {
public:
    explicit BYOKKeychainManager(std::shared_ptr<KeychainServiceProtocol> keychainService);

    static QString apiKeyAccount(BYOKProviderType type);
    static QString baseURLAccount(BYOKProviderType type);

    QCoro::Task<void> saveAPIKey(QString key, BYOKProviderType type);
    QCoro::Task<void> saveBaseURL(QString baseURL, BYOKProviderType type);
    // A missing item is no failure.
    QCoro::Task<void> deleteAPIKey(BYOKProviderType type);
    QCoro::Task<void> deleteBaseURL(BYOKProviderType type);

    // The key; then the base URL, or, when it is exactly the provider's
    // default, the removal of a stored one (whose failure is ignored). The
    // custom headers are not stored: readers add the provider's headers anew.
    QCoro::Task<void> saveConfiguration(BYOKConfiguration configuration);
    // The key item; then the base URL item, whose failure is ignored.
    QCoro::Task<void> deleteConfiguration(BYOKProviderType type);

    KeychainServiceProtocol &keychainService() { return *m_keychainService; }
    const std::shared_ptr<KeychainServiceProtocol> &sharedKeychainService() const { return m_keychainService; }

private:
    std::shared_ptr<KeychainServiceProtocol> m_keychainService;
};

} // namespace tandro
