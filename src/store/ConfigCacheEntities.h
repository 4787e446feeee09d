// The stored rows of the cached app configuration per user, and the unused provider key row.
#pragma once

#include "platform/sqlite/ModelSchema.h"
#include "wire/AppConfigResponse.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// The last application configuration the backend delivered to one user, with
// the response's ETag and max-age.
struct AppConfigCacheEntity {
    QString id;                      // unique: "app_config_" + user id, or "app_config"
    QString configDataJSON;          // the configuration as JSON text; empty when there is none
    QDateTime fetchedAt;
    std::optional<QString> userId{};
    std::optional<QString> etag{};
    std::optional<double> maxAge{};    // seconds

    // The time-to-live when no max-age came.
    static constexpr double defaultTimeToLive = 5.0;

    static QString cacheKey(const std::optional<QString> &userId);
    static AppConfigCacheEntity make(const AppConfigResponse &config, const std::optional<QString> &userId,
                                     const std::optional<QString> &etag, std::optional<double> maxAge,
                                     const QDateTime &now = QDateTime::currentDateTimeUtc());
    // New configuration, fetchedAt = now, etag and maxAge as given (absent clears).
    void update(const AppConfigResponse &config, const std::optional<QString> &etag, std::optional<double> maxAge,
                const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Decoded from configDataJSON; absent when empty or undecodable.
    std::optional<AppConfigResponse> configData() const;
    // Absent (or a failed encoding) stores the empty text.
    void setConfigData(const std::optional<AppConfigResponse> &config);

    // Older than its time-to-live, strictly.
    bool isExpired(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    friend bool operator==(const AppConfigCacheEntity &a, const AppConfigCacheEntity &b) { return a.id == b.id; }
    static const persistence::Table<AppConfigCacheEntity> &table();
};

// A provider key row. Part of the schema only: nothing reads or writes it (the
// user's keys live in the keychain).
struct APIKeyEntity {
    QUuid id;                        // unique
    QString provider;
    QString key;
    bool isActive = false;
    QDateTime createdAt;
    std::optional<QString> userId{};

    friend bool operator==(const APIKeyEntity &a, const APIKeyEntity &b) { return a.id == b.id; }
    static const persistence::Table<APIKeyEntity> &table();
};

} // namespace tandro
