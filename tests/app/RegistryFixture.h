// A service registry for tests, with the keychain in memory and the store in the test's own home.
#pragma once

// A service registry for tests: the keychain in memory (also for the legacy
// items the key store migrates from) and the store in the test's own home.

#include "access/KeychainStore.h"
#include "app/ServiceRegistry.h"
#include "base/AppPaths.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"

#include <memory>

namespace tandro::test {

struct RegistryFixture {
    std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
    std::shared_ptr<InMemoryKeychainService> keychain = std::make_shared<InMemoryKeychainService>();
    std::shared_ptr<InMemoryKeychainService> legacyKeychain = std::make_shared<InMemoryKeychainService>();
    int keychainBuilds = 0;
    int keyStoreBuilds = 0;

    RegistryFixture()
    {
        registry->keychainService().registerBuilder([this](ServiceRegistry &) {
            ++keychainBuilds;
            return std::shared_ptr<KeychainServiceProtocol>(keychain);
        });
        registry->keychainStore().registerBuilder([this](ServiceRegistry &r) {
            ++keyStoreBuilds;
            return runSync(KeychainStore::create(r.keychainService().resolve(), legacyKeychain,
                                                 appPaths::openPreferences()));
        });
    }
};

} // namespace tandro::test
