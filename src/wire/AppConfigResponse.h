// AppConfigResponse: the per-user configuration document: account, credit counters and offered models.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tandro {

// The per-user configuration document: account, credit counters and the models
// the service offers. Dates read as internet date-time with or without
// fractional seconds and are written without them.
struct AppConfigResponse {
    struct UserConfig {
        QString id;                  // "id" (plain text here, not a UUID)
        QString email;               // "email"
        std::optional<QString> name; // "name"
        bool isActive = false;       // "is_active"
        bool isVerified = false;     // "is_verified"
        bool operator==(const UserConfig &) const = default;
    };

    // The amounts are decimal numbers sent as JSON strings, kept as received.
    struct CreditsConfig {
        QString monthlyRemaining;             // "monthly_remaining"
        QString purchasedRemaining;           // "purchased_remaining"
        QString totalRemaining;               // "total_remaining"
        std::optional<QDateTime> resetDate;   // "reset_date"
        bool operator==(const CreditsConfig &) const = default;
    };

    struct ModelConfig {
        QString id;
        QString name;
        std::optional<QString> description;
        bool operator==(const ModelConfig &) const = default;
    };

    UserConfig user;
    CreditsConfig credits;
    QList<ModelConfig> models;

    bool operator==(const AppConfigResponse &) const = default;

    QJsonObject toJson() const;
    static AppConfigResponse fromJson(const QJsonObject &object);
    static AppConfigResponse parse(const QByteArray &body);
};

} // namespace tandro
