// The cached app configuration: served while fresh, else fetched and kept per user, a stale copy on failure.
#include "store/AppConfigRepository.h"

#include "base/Log.h"
#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProviderProtocol.h"
#include "store/Logging.h"

namespace tandro {

using namespace persistence;

std::optional<AppConfigCacheEntity> AppConfigSwiftDataRepository::storedRow(const QString &key)
{
    const auto rows = m_context.fetch<AppConfigCacheEntity>({equals("id", key), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void AppConfigSwiftDataRepository::store(const AppConfigFetchResult &answer, const std::optional<QString> &userId)
{
    ModelContext::OwnChanges own(m_context);
    const QString key = AppConfigCacheEntity::cacheKey(userId);
    if (auto row = storedRow(key)) {
        row->update(answer.config, answer.etag, answer.maxAge, m_clock.now());
        m_context.update(*row);
    } else {
        m_context.insert(AppConfigCacheEntity::make(answer.config, userId, answer.etag, answer.maxAge, m_clock.now()));
    }
    m_context.save();
}

QCoro::Task<AppConfigResponse> AppConfigSwiftDataRepository::getAppConfig(bool forceRefresh)
{
    // The user who asks, read once: the answer belongs to them even when the
    // session changes while the request is on its way.
    const std::optional<QString> userId = m_session.currentUserId();
    if (!forceRefresh) {
        // A store failure here reaches the caller as it is.
        const auto row = storedRow(AppConfigCacheEntity::cacheKey(userId));
        if (row && !row->isExpired(m_clock.now())) {
            if (auto config = row->configData())
                co_return *config;
        }
    }

    QString failure;
    try {
        const AppConfigFetchResult answer = co_await m_api.getAppConfig();
        // Another user signed in or out meanwhile: their cache row is not
        // ours to write, so the answer only goes back to the caller.
        if (m_session.currentUserId() == userId)
            store(answer, userId);
        else
            logLine(lcStore(), QStringLiteral("ℹ️"), QStringLiteral("[CONFIG]"),
                    QStringLiteral("The user changed during the configuration request; the answer is not cached"));
        co_return answer.config;
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }

    // The stored copy of the same user, whatever its age.
    std::optional<AppConfigResponse> fallback;
    try {
        if (const auto row = storedRow(AppConfigCacheEntity::cacheKey(userId)))
            fallback = row->configData();
    } catch (const std::exception &e) {
        // The error of the fetch or the save is the one reported.
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[CONFIG]"),
                QStringLiteral("The stored configuration could not be read in place of the failed fetch; the "
                               "fetch's failure is reported: ") +
                    errorMessage(e));
    }
    if (fallback)
        co_return *fallback;
    throw AppConfigError::fetchFailed(failure);
}

QCoro::Task<void> AppConfigSwiftDataRepository::invalidateCache()
{
    ModelContext::OwnChanges own(m_context);
    const auto row = storedRow(AppConfigCacheEntity::cacheKey(m_session.currentUserId()));
    if (!row)
        co_return;
    m_context.remove(*row);
    m_context.save();
}

} // namespace tandro
