// TokenStore: the backend session's access and refresh tokens as the rest of the system reads them.
#pragma once

#include "access/KeychainStore.h"
#include "store/AuthRepository.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// One read of the stored access token.
struct StoredAccessToken {
    // Whether an item is stored, readable or not (what hasAccessToken says).
    bool stored = false;
    // Its text; nullopt when none is stored or it could not be read.
    std::optional<QString> token;
    // The keyring holding it stayed locked (its unlock prompt dismissed): a
    // token may well be stored, it only cannot be read now.
    bool locked = false;
};

// What the rest of the system holds of the backend session: its access and
// refresh tokens. Reading never throws (a token that cannot be read is absent);
// saving and clearing report their failure, so that a sign-in whose tokens
// could not be kept fails and a sign-out that could not remove them says so.
class TokenStore final : public TokenKeeperProtocol {
public:
    explicit TokenStore(std::shared_ptr<KeychainStore> keychainStore);

    QCoro::Task<std::optional<QString>> getAccessToken();
    // The access token for a request, read from the keychain each time (a
    // keyring that failed and came back serves the next request): nullopt
    // when none is stored; throws KeychainError, with the keyring's reason,
    // when the keychain cannot be read.
    QCoro::Task<std::optional<QString>> accessTokenForRequest();
    QCoro::Task<std::optional<QString>> getRefreshToken() override;
    // Throws KeychainError. A sign-in stores its tokens through
    // saveSignInTokens, which keeps both or neither.
    QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken) override;
    // Throws KeychainError.
    QCoro::Task<void> clearTokens() override;
    // Whether the access-token item exists, without reading it. Never throws.
    QCoro::Task<bool> hasAccessToken();
    // hasAccessToken and getAccessToken in one keychain read. Never throws.
    QCoro::Task<StoredAccessToken> readAccessToken();

    // The access token as this store last read, saved or cleared it; nullopt
    // when none is stored, when it could not be read, or before the first
    // read. Every token change of the process goes through this store, so the
    // session state reads the signed-in user from here without waiting on the
    // keychain. Kept in memory only. A read, save or clear writes it only when
    // no save or clear began after it: a read of the keychain started before a
    // sign-out and finished after it never brings the old token back.
    const std::optional<QString> &knownAccessToken() const { return m_knownAccessToken; }

    KeychainStore &keychainStore() { return *m_keychainStore; }

private:
    // Keeps what a keychain call begun at generation `since` found, unless a
    // save or clear began since.
    void know(quint64 since, std::optional<QString> token);

    std::shared_ptr<KeychainStore> m_keychainStore;
    std::optional<QString> m_knownAccessToken;
    // Counts the saves and clears begun: each makes what earlier calls found stale.
    quint64 m_generation = 0;
};

} // namespace tandro
