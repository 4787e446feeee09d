// The cached configuration row's key, making and updating it, and the provider key row's table.
#include "store/ConfigCacheEntities.h"

#include "base/Json.h"
#include "base/Log.h"
#include "store/Logging.h"

namespace tandro {

using persistence::column;

// Caches the backend's configuration as JSON text, one row per user, keyed for example
// "app_config_u1" for user u1 and "app_config" when nobody is given. make() and update() both
// write the text through setConfigData(), and configData() turns it back. Neither direction lets a
// standard exception out: a failure is logged and counts as no configuration. Age is judged apart
// from content, by isExpired().
QString AppConfigCacheEntity::cacheKey(const std::optional<QString> &userId)
{
    return userId ? QStringLiteral("app_config_") + *userId : QStringLiteral("app_config");
}

AppConfigCacheEntity AppConfigCacheEntity::make(const AppConfigResponse &config, const std::optional<QString> &userId,
                                                const std::optional<QString> &etag, std::optional<double> maxAge,
                                                const QDateTime &now)
{
    AppConfigCacheEntity e;
    e.id = cacheKey(userId);
    e.fetchedAt = now;
    e.userId = userId;
    e.etag = etag;
    e.maxAge = maxAge;
    e.setConfigData(config);
    return e;
}

void AppConfigCacheEntity::update(const AppConfigResponse &config, const std::optional<QString> &newEtag,
                                  std::optional<double> newMaxAge, const QDateTime &now)
{
    // id and userId are left alone, so the row stays under the key it was made with.
    setConfigData(config);
    fetchedAt = now;
    // Assigned even when absent, so an ETag from an earlier response never stays beside a newer
    // configuration.
    etag = newEtag;
    maxAge = newMaxAge;
}

std::optional<AppConfigResponse> AppConfigCacheEntity::configData() const
{
    // Empty text is the stored form of no configuration, so it is answered before the parser and
    // logs nothing.
    if (configDataJSON.isEmpty())
        return std::nullopt;
    try {
        return AppConfigResponse::parse(configDataJSON.toUtf8());
    } catch (const std::exception &e) {
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[CONFIG]"),
                QStringLiteral("The cached configuration could not be read, taken as none: ") + errorMessage(e));
        // The unreadable text stays in the row until the next setConfigData() replaces it.
        return std::nullopt;
    }
}

void AppConfigCacheEntity::setConfigData(const std::optional<AppConfigResponse> &config)
{
    if (!config) {
        configDataJSON.clear();
        return;
    }
    try {
        configDataJSON = QString::fromUtf8(json::toBytes(config->toJson()));
    } catch (const std::exception &e) {
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[CONFIG]"),
                QStringLiteral("The configuration could not be written for the cache, none cached: ") +
                    errorMessage(e));
        // A throw above leaves the previous text in place, so it is cleared here; otherwise
        // update() would pair the old configuration with the new ETag and fetch time.
        configDataJSON.clear();
    }
}

bool AppConfigCacheEntity::isExpired(const QDateTime &now) const
{
    // Only an absent max-age falls back to the default; a max-age of 0 is used as it is.
    const double ttl = maxAge.value_or(defaultTimeToLive);
    // Dividing as double keeps the milliseconds: with a limit of 5 seconds, 5000 ms gives 5.0 and
    // is still fresh, 5001 ms gives 5.001 and is expired. If the clock was set back, elapsed is
    // negative and the row counts as fresh for any limit of zero or more.
    const double elapsed = double(fetchedAt.msecsTo(now)) / 1000.0;
    return elapsed > ttl;
}

const persistence::Table<AppConfigCacheEntity> &AppConfigCacheEntity::table()
{
    using E = AppConfigCacheEntity;
    static const persistence::Table<E> t("AppConfigCacheEntity",
                                         {column("id", &E::id), column("configDataJSON", &E::configDataJSON),
                                          column("fetchedAt", &E::fetchedAt), column("userId", &E::userId),
                                          column("etag", &E::etag), column("maxAge", &E::maxAge)},
                                         {"id"});
    return t;
}

const persistence::Table<APIKeyEntity> &APIKeyEntity::table()
{
    using E = APIKeyEntity;
    static const persistence::Table<E> t("APIKeyEntity",
                                         {column("id", &E::id), column("provider", &E::provider),
                                          column("key", &E::key), column("isActive", &E::isActive),
                                          column("createdAt", &E::createdAt), column("userId", &E::userId)},
                                         {"id"});
    return t;
}

} // namespace tandro
