// Saving, reading and clearing the session tokens (a half-written pair discarded), and their one-time moves.
#include "access/KeychainStore.h"
#include "base/AppPaths.h"
#include "access/Logging.h"

#include "base/Log.h"

#include <utility>

namespace tandro {

namespace {

// Keeps the session tokens usable only as a pair, across failed writes and moves from two older
// places. The start-up work has a fixed order: old preferences, older keychain, then the check for
// a half-written pair. It runs inside create(), or on the first prepare() of a deferred store.
// Saving, reading and clearing await prepare() first, so they act on its result. writeTokens()
// sets a pending item around the two writes, and discardHalfWrittenSession() looks for it.
// m_sessionIgnored hides a broken pair that could not be removed.
std::optional<QString> stringPreference(QSettings &preferences, const QString &key)
{
    const QVariant value = preferences.value(key);
    // An absent key yields an invalid QVariant, whose toString() is an empty string; without this
    // test it would pass for a stored token.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

void logMigrationFailure(const QString &from, const std::exception &e)
{
    logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
            QStringLiteral("Moving the session tokens from %1 failed, will retry next launch: %2")
                .arg(from, errorMessage(e)));
}

} // namespace

KeychainStore::KeychainStore(std::shared_ptr<KeychainServiceProtocol> keychain,
                             std::shared_ptr<KeychainServiceProtocol> legacyKeychain)
    : m_keychain(std::move(keychain)), m_legacyKeychain(std::move(legacyKeychain))
{
}

QCoro::Task<std::shared_ptr<KeychainStore>> KeychainStore::create(
    std::shared_ptr<KeychainServiceProtocol> keychain, std::shared_ptr<KeychainServiceProtocol> legacyKeychain,
    std::shared_ptr<QSettings> preferences)
{
    auto store = std::make_shared<KeychainStore>(std::move(keychain), std::move(legacyKeychain));
    co_await store->migrateFromUserDefaultsIfNeeded(preferences);
    co_await store->migrateFromValetIfNeeded(preferences);
    // Comes last because a move that fails midway leaves the pending item behind: the partial copy
    // is cleared here, while the source keeps its tokens for the next start.
    co_await store->discardHalfWrittenSession();
    co_return store;
}

std::shared_ptr<KeychainStore> KeychainStore::deferred(std::shared_ptr<KeychainServiceProtocol> keychain,
                                                      std::shared_ptr<KeychainServiceProtocol> legacyKeychain,
                                                      std::shared_ptr<QSettings> preferences)
{
    auto store = std::make_shared<KeychainStore>(std::move(keychain), std::move(legacyKeychain));
    // Replaces the open gate that other stores start with. It stays closed until runPreparation()
    // ends, which holds back the callers that did not start the preparation.
    store->m_prepared = std::make_unique<Gate>(false);
    store->m_unpreparedPreferences = std::move(preferences);
    return store;
}

QCoro::Task<void> KeychainStore::prepare()
{
    // The exchange empties the member before the first suspension, so a second caller arriving
    // during the preparation finds null and waits at the gate instead of running the migrations
    // twice.
    if (auto preferences = std::exchange(m_unpreparedPreferences, nullptr))
        co_await runPreparation(std::move(preferences));
    else
        co_await m_prepared->wait();
}

QCoro::Task<void> KeychainStore::runPreparation(std::shared_ptr<QSettings> preferences)
{
    try {
        co_await migrateFromUserDefaultsIfNeeded(preferences);
        co_await migrateFromValetIfNeeded(preferences);
        co_await discardHalfWrittenSession();
    } catch (const std::exception &e) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("Preparing the session tokens failed: ") + errorMessage(e));
    }
    // Reached after a caught failure too; if the gate stayed closed, callers waiting in prepare()
    // would never resume.
    m_prepared->open();
}

QCoro::Task<void> KeychainStore::saveTokens(QString accessToken, QString refreshToken)
{
    // Without this wait, a migration still running could write old tokens over the pair saved
    // here.
    co_await prepare();
    co_await writeTokens(std::move(accessToken), std::move(refreshToken));
    // A session saved now is newer than the older keychain's: a later start
    // must not carry those over it.
    if (const std::shared_ptr<QSettings> preferences = std::exchange(m_valetPreferences, nullptr))
        appPaths::writePreference(*preferences, valetMigrationCompleteKey, true);
}

// The migrations call this directly, not saveTokens(): that one awaits prepare(), which in a
// deferred store waits for the very migration that is calling. If the second token's write throws,
// the new access token may sit beside an old refresh token, and the pending item left behind
// records it.
QCoro::Task<void> KeychainStore::writeTokens(QString accessToken, QString refreshToken)
{
    co_await m_keychain->store(QStringLiteral("1"), tokensWritePendingKey);
    co_await m_keychain->store(accessToken, accessTokenKey);
    co_await m_keychain->store(refreshToken, refreshTokenKey);
    // Both tokens are in place by now, so reads may resume even if removing the pending item
    // throws. In that case the next start still finds the item and drops the pair.
    m_sessionIgnored = false;
    co_await m_keychain->remove(tokensWritePendingKey);
}

QCoro::Task<void> KeychainStore::discardHalfWrittenSession()
{
    bool pending = false;
    try {
        pending = co_await m_keychain->exists(tokensWritePendingKey);
    } catch (const std::exception &e) {
        // An unreadable keychain has no readable session either.
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("Could not check whether the session tokens were saved completely: ") + errorMessage(e));
    }
    // A failed check counts as not pending, so nothing is deleted on a mere read error.
    if (!pending)
        co_return;
    logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
            QStringLiteral("The session tokens were not saved together last time (the keychain failed midway); "
                           "signing out, please sign in again"));
    // Set before the removals, since one of them may fail and leave a token readable. The pending
    // item goes last for the same reason: if removing the refresh token fails, the item survives
    // and the next start tries again.
    m_sessionIgnored = true;
    try {
        co_await m_keychain->remove(accessTokenKey);
        co_await m_keychain->remove(refreshTokenKey);
        co_await m_keychain->remove(tokensWritePendingKey);
    } catch (const std::exception &e) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The half-saved session tokens could not be removed, they are ignored: ") +
                    errorMessage(e));
        co_return;
    }
    m_sessionIgnored = false;
}

QCoro::Task<void> KeychainStore::clearTokens()
{
    co_await prepare();
    co_await m_keychain->remove(accessTokenKey);
    co_await m_keychain->remove(refreshTokenKey);
    co_await m_keychain->remove(tokensWritePendingKey);
}

QCoro::Task<std::optional<QString>> KeychainStore::getAccessToken()
{
    co_await prepare();
    // Tested only after prepare(), which may itself set the flag.
    if (m_sessionIgnored)
        co_return std::nullopt;
    co_return co_await m_keychain->retrieve(accessTokenKey);
}

QCoro::Task<std::optional<QString>> KeychainStore::getRefreshToken()
{
    co_await prepare();
    if (m_sessionIgnored)
        co_return std::nullopt;
    co_return co_await m_keychain->retrieve(refreshTokenKey);
}

QCoro::Task<bool> KeychainStore::hasAccessToken()
{
    co_await prepare();
    if (m_sessionIgnored)
        co_return false;
    co_return co_await m_keychain->exists(accessTokenKey);
}

QCoro::Task<void> KeychainStore::migrateFromUserDefaultsIfNeeded(std::shared_ptr<QSettings> preferences)
{
    if (preferences->value(migrationCompleteKey).toBool())
        co_return;
    const auto oldAccess = stringPreference(*preferences, oldAccessTokenKey);
    // A refresh token is looked up only beside an access token; a lone one of either kind skips
    // the move and goes straight to the clean-up below.
    const auto oldRefresh = oldAccess ? stringPreference(*preferences, oldRefreshTokenKey) : std::nullopt;
    if (oldAccess && oldRefresh) {
        try {
            co_await writeTokens(*oldAccess, *oldRefresh);
        } catch (const KeychainError &e) {
            // Other exception types pass through to runPreparation(), which logs them, or to the
            // caller of create().
            logMigrationFailure(QStringLiteral("the preferences"), e);
            co_return;
        }
    }
    // Whether moved or not (a token without its pair is of no use), no token
    // stays behind in the preferences file.
    preferences->setValue(migrationCompleteKey, true);
    preferences->remove(oldAccessTokenKey);
    preferences->remove(oldRefreshTokenKey);
    appPaths::savePreferences(*preferences);
}

QCoro::Task<void> KeychainStore::migrateFromValetIfNeeded(std::shared_ptr<QSettings> preferences)
{
    if (preferences->value(valetMigrationCompleteKey).toBool())
        co_return;
    // Done only once the older items were read or found absent: a locked
    // keyring or a refused module at this start leaves them for the next
    // one (until a new session is saved, which supersedes them).
    std::optional<QString> oldAccess;
    std::optional<QString> oldRefresh;
    try {
        oldAccess = co_await m_legacyKeychain->retrieve(accessTokenKey);
        if (oldAccess)
            oldRefresh = co_await m_legacyKeychain->retrieve(refreshTokenKey);
    } catch (const std::exception &e) {
        logMigrationFailure(QStringLiteral("the older keychain items (they could not be read)"), e);
        // Kept so that saveTokens() can finish the move: if the user signs in during this run, it
        // sets the flag and the next start returns at the check above.
        m_valetPreferences = preferences;
        co_return;
    }
    if (oldAccess && oldRefresh) {
        try {
            co_await writeTokens(*oldAccess, *oldRefresh);
        } catch (const KeychainError &e) {
            logMigrationFailure(QStringLiteral("the older keychain items"), e);
            m_valetPreferences = preferences;
            co_return;
        }
        // Deleted only after the new pair is completely written, so a failed write still has its
        // source.
        co_await deleteLegacyKeychainItem(accessTokenKey);
        co_await deleteLegacyKeychainItem(refreshTokenKey);
    }
    appPaths::writePreference(*preferences, valetMigrationCompleteKey, true);
}

QCoro::Task<void> KeychainStore::deleteLegacyKeychainItem(QString key)
{
    // An error escaping here would skip setting the flag, and the next start could copy the older
    // tokens over a newer session.
    try {
        co_await m_legacyKeychain->remove(key);
    } catch (const std::exception &e) {
        // Nothing depends on the older item any more.
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("An older keychain item could not be removed; it is left behind: ") + errorMessage(e));
    }
}

} // namespace tandro
