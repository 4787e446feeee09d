#pragma once

#include "access/KeychainStore.h"
#include "store/AuthRepository.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// What the rest of the system holds of the backend session: its access and
// refresh tokens. Reading never throws (a token that cannot be read is absent);
// saving and clearing report their failure, so that a sign-in whose tokens
// could not be kept fails and a sign-out that could not remove them says so.
class TokenStore final : public TokenKeeper {
public:
    explicit TokenStore(std::shared_ptr<KeychainStore> keychainStore);

    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken() override;
    // Throws KeychainError. A sign-in stores its tokens through
    // saveSignInTokens, which keeps both or neither.
    QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken) override;
    // Throws KeychainError.
    QCoro::Task<void> clearTokens() override;
    // Whether the access-token item exists, without reading it. Never throws.
    QCoro::Task<bool> hasAccessToken();

    KeychainStore &keychainStore() { return *m_keychainStore; }

private:
    std::shared_ptr<KeychainStore> m_keychainStore;
};

} // namespace tandro
