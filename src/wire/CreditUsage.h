// CreditUsage: the credits charged for one answer, the decimal amounts kept as the texts received.
#pragma once

#include <QJsonObject>
#include <QString>

namespace tandro {

// Credits charged for one answer. The amounts are decimal numbers that the
// backend sends as JSON strings; they are kept as the texts received.
struct CreditUsage {
    QString creditDeducted;     // "credit_deducted"
    QString amountDeducted;     // "amount_deducted"
    QString remainingBalance;   // "remaining_balance"
    QString monthlyRemaining;   // "monthly_remaining"
    QString purchasedRemaining; // "purchased_remaining"

    bool operator==(const CreditUsage &) const = default;

    QJsonObject toJson() const;
    // All five keys are required texts; a number in their place fails.
    static CreditUsage fromJson(const QJsonObject &object);
};

} // namespace tandro
