// A token store over an in-memory keychain, optionally holding a signed-in pair of tokens.
#pragma once

#include "access/KeychainStore.h"
#include "access/TokenStore.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"

#include <memory>
#include <optional>

namespace tandro::test {

// A token store over an in-memory keychain (and an empty one for the legacy
// items), optionally holding a signed-in pair of tokens.
inline std::shared_ptr<TokenStore> tokenStoreInMemory(std::shared_ptr<InMemoryKeychainService> keychain,
                                                  std::optional<QString> accessToken = std::nullopt,
                                                  std::optional<QString> refreshToken = std::nullopt)
{
    auto store = std::make_shared<KeychainStore>(std::move(keychain), std::make_shared<InMemoryKeychainService>());
    auto tokens = std::make_shared<TokenStore>(store);
    if (accessToken && refreshToken)
        runSync(tokens->saveTokens(*accessToken, *refreshToken));
    return tokens;
}

} // namespace tandro::test
