// KeychainStore: the two session tokens in the keychain, and their migration from older versions' places.
#pragma once

#include "base/Gate.h"
#include "platform/keychain/KeychainService.h"

#include <QSettings>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// The two session tokens under fixed account names of the keychain service,
// and the one-time moves of tokens from the places older versions kept them:
// the preferences store, and an older keychain service.
class KeychainStore {
public:
    static QString legacyServiceName() { return QStringLiteral("com.tandro.app"); }

    const QString accessTokenKey = QStringLiteral("access_token");
    const QString refreshTokenKey = QStringLiteral("refresh_token");
    const QString oldAccessTokenKey = QStringLiteral("pcfyom_lrhrnc_yjddu");
    const QString oldRefreshTokenKey = QStringLiteral("tandro_refresh_token");
    const QString migrationCompleteKey = QStringLiteral("tokensMigratedToKeychain");
    const QString valetMigrationCompleteKey = QStringLiteral("tokensMigratedToValet");
    // Present while the two tokens are being written: a save that did not
    // finish leaves it behind.
    const QString tokensWritePendingKey = QStringLiteral("tokens_write_pending");

    // keychain is the service of the current items; legacyKeychain the older
    // service (legacyServiceName()) that the second migration empties.
    KeychainStore(std::shared_ptr<KeychainServiceProtocol> keychain,
                  std::shared_ptr<KeychainServiceProtocol> legacyKeychain);

    // Builds the store and runs both migrations (preferences first, then the
    // older keychain service) before handing it out. A session whose tokens
    // were not written together (see saveTokens) is then dropped: the user
    // signs in again.
    static QCoro::Task<std::shared_ptr<KeychainStore>> create(std::shared_ptr<KeychainServiceProtocol> keychain,
                                                              std::shared_ptr<KeychainServiceProtocol> legacyKeychain,
                                                              std::shared_ptr<QSettings> preferences);

    // The same store, handed out at once: the migrations and the check for a
    // half-written session run when a token is first asked for (or prepare()
    // is called), and every token operation waits for them. Nothing here
    // touches the keychain, so the first window never waits on a locked one.
    static std::shared_ptr<KeychainStore> deferred(std::shared_ptr<KeychainServiceProtocol> keychain,
                                                   std::shared_ptr<KeychainServiceProtocol> legacyKeychain,
                                                   std::shared_ptr<QSettings> preferences);
    // Runs the deferred preparation once (later callers wait for the first);
    // returns at once for a store made any other way. Never throws.
    QCoro::Task<void> prepare();

    // Writes the access token, then the refresh token, between the setting
    // and the removal of the write-pending item, so a pair that was not
    // written together is known as such at the next launch. A failure is
    // thrown (KeychainError); after a failed write nothing further is tried.
    QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken);
    // Deletes the access-token item, then the refresh-token item; throws the
    // first failure, and a failure of the first stops the second.
    QCoro::Task<void> clearTokens();

    // When an earlier save of the tokens did not finish, the tokens are
    // cleared (with a log line saying why) and the pending item goes with
    // them. Until they are cleared (or a save succeeds) the store holds no
    // session for this run, whatever the keychain still has. Never throws.
    QCoro::Task<void> discardHalfWrittenSession();

    // Pass the keychain service's errors on.
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<bool> hasAccessToken();

    // Tokens in the preferences store move to the keychain. Once the flag is
    // set no token is left in the preferences: a lone token without its pair
    // cannot be migrated and is removed. When writing the keychain fails,
    // nothing is removed and the flag stays unset, so the next launch tries again.
    QCoro::Task<void> migrateFromUserDefaultsIfNeeded(std::shared_ptr<QSettings> preferences);
    // Tokens of the older keychain service move to the current one; the old
    // items are deleted once written. The flag is set only once they were
    // read (or found absent): a failed read or write leaves them and the flag
    // unset, for the next launch, unless a session is saved meanwhile.
    QCoro::Task<void> migrateFromValetIfNeeded(std::shared_ptr<QSettings> preferences);

    // Deletes the older service's item; failures are ignored.
    QCoro::Task<void> deleteLegacyKeychainItem(QString key);

    KeychainServiceProtocol &keychainService() { return *m_keychain; }

private:
    QCoro::Task<void> writeTokens(QString accessToken, QString refreshToken);
    QCoro::Task<void> runPreparation(std::shared_ptr<QSettings> preferences);

    std::shared_ptr<KeychainServiceProtocol> m_keychain;
    std::shared_ptr<KeychainServiceProtocol> m_legacyKeychain;
    // A half-written session that could not be cleared is ignored.
    bool m_sessionIgnored = false;
    // The preferences of a deferred preparation not yet started.
    std::shared_ptr<QSettings> m_unpreparedPreferences;
    // Set while the older keychain's items are still to be carried over
    // (they could not be read or written at this start): a saved session
    // marks them done there.
    std::shared_ptr<QSettings> m_valetPreferences;
    std::unique_ptr<Gate> m_prepared = std::make_unique<Gate>(true);
};

} // namespace tandro
