// The app configuration from the backend, cached in the store per user with its caching headers.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "store/ConfigCacheEntities.h"

#include <qcoro/qcorotask.h>

namespace tandro {

class ModelContext;
class CurrentUserProviderProtocol;

enum class AppConfigErrorKind { fetchFailed };
class AppConfigError : public KindError<AppConfigError, AppConfigErrorKind> {
public:
    using KindError::KindError;
    static AppConfigError fetchFailed(const QString &underlying)
    {
        return {Kind::fetchFailed, QStringLiteral("Failed to fetch app configuration: ") + underlying};
    }
};

// The backend's answer to the configuration request with its caching headers.
struct AppConfigFetchResult {
    AppConfigResponse config;
    std::optional<QString> etag;
    std::optional<double> maxAge;   // seconds, from Cache-Control
};

// The backend's configuration request (the backend client implements it).
// Fails with the backend client's error.
class AppConfigSourceProtocol {
public:
    virtual ~AppConfigSourceProtocol() = default;
    virtual QCoro::Task<AppConfigFetchResult> getAppConfig() = 0;
};

// The signed-in user's app configuration, cached in the store for as long as
// the backend allows (its max-age, else 5 seconds). When the backend or the
// store fails, the stored copy is served whatever its age.
class AppConfigRepository {
public:
    virtual ~AppConfigRepository() = default;
    virtual QCoro::Task<AppConfigResponse> getAppConfig(bool forceRefresh) = 0;
    // Removes the current user's row.
    virtual QCoro::Task<void> invalidateCache() = 0;
};

class AppConfigSwiftDataRepository final : public AppConfigRepository {
public:
    AppConfigSwiftDataRepository(ModelContext &modelContext, AppConfigSourceProtocol &apiService,
                                 CurrentUserProviderProtocol &userSessionManager, Clock &clock = Clock::system())
        : m_context(modelContext), m_api(apiService), m_session(userSessionManager), m_clock(clock)
    {
    }
    QCoro::Task<AppConfigResponse> getAppConfig(bool forceRefresh) override;
    QCoro::Task<void> invalidateCache() override;

private:
    std::optional<AppConfigCacheEntity> storedRow(const QString &key);
    QCoro::Task<AppConfigResponse> fetchAndStore();
    void store(const AppConfigFetchResult &answer, const std::optional<QString> &userId);

    ModelContext &m_context;
    AppConfigSourceProtocol &m_api;
    CurrentUserProviderProtocol &m_session;
    Clock &m_clock;
};

} // namespace tandro
