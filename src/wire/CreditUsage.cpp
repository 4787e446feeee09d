#include "wire/CreditUsage.h"

#include "base/Json.h"

namespace tandro {

QJsonObject CreditUsage::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("credit_deducted"), creditDeducted);
    out.insert(QStringLiteral("amount_deducted"), amountDeducted);
    out.insert(QStringLiteral("remaining_balance"), remainingBalance);
    out.insert(QStringLiteral("monthly_remaining"), monthlyRemaining);
    out.insert(QStringLiteral("purchased_remaining"), purchasedRemaining);
    return out;
}

CreditUsage CreditUsage::fromJson(const QJsonObject &object)
{
    CreditUsage c;
    c.creditDeducted = json::required<QString>(object, QStringLiteral("credit_deducted"));
    c.amountDeducted = json::required<QString>(object, QStringLiteral("amount_deducted"));
    c.remainingBalance = json::required<QString>(object, QStringLiteral("remaining_balance"));
    c.monthlyRemaining = json::required<QString>(object, QStringLiteral("monthly_remaining"));
    c.purchasedRemaining = json::required<QString>(object, QStringLiteral("purchased_remaining"));
    return c;
}

} // namespace tandro
