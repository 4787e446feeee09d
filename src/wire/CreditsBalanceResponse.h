// CreditsBalanceResponse: the user's current credit balance, amounts kept as received.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// The user's current credit balance. The amounts are decimal texts, kept as
// received. "last_updated" is internet date-time without fractional seconds;
// a fraction fails the whole answer.
struct CreditsBalanceResponse {
    QString totalRemaining;                // "total_remaining"
    QString monthlyRemaining;              // "monthly_remaining"
    QString purchasedRemaining;            // "purchased_remaining"
    std::optional<QDateTime> lastUpdated;  // "last_updated"

    bool operator==(const CreditsBalanceResponse &) const = default;
    QJsonObject toJson() const;
    static CreditsBalanceResponse fromJson(const QJsonObject &object);
    static CreditsBalanceResponse parse(const QByteArray &body);
};

} // namespace tandro
