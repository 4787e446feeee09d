#include "store/AppConfigRepository.h"

#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProvider.h"

namespace tandro {

using namespace persistence;

std::optional<AppConfigCacheEntity> AppConfigSwiftDataRepository::storedRow(const QString &key)
{
    const auto rows = m_context.fetch<AppConfigCacheEntity>({equals("id", key), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void AppConfigSwiftDataRepository::store(const AppConfigFetchResult &answer)
{
    const auto userId = m_session.currentUserId();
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
    if (!forceRefresh) {
        // A store failure here reaches the caller as it is.
        const auto row = storedRow(AppConfigCacheEntity::cacheKey(m_session.currentUserId()));
        if (row && !row->isExpired(m_clock.now())) {
            if (auto config = row->configData())
                co_return *config;
        }
    }

    QString failure;
    try {
        const AppConfigFetchResult answer = co_await m_api.getAppConfig();
        store(answer);
        co_return answer.config;
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }

    // The stored copy, whatever its age; the key is taken afresh.
    std::optional<AppConfigResponse> fallback;
    try {
        if (const auto row = storedRow(AppConfigCacheEntity::cacheKey(m_session.currentUserId())))
            fallback = row->configData();
    } catch (const std::exception &) {
        // The error of the fetch or the save is the one reported.
    }
    if (fallback)
        co_return *fallback;
    throw AppConfigError::fetchFailed(failure);
}

QCoro::Task<void> AppConfigSwiftDataRepository::invalidateCache()
{
    const auto row = storedRow(AppConfigCacheEntity::cacheKey(m_session.currentUserId()));
    if (!row)
        co_return;
    m_context.remove(*row);
    m_context.save();
}

} // namespace tandro
