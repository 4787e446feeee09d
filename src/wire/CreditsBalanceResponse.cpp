#include "wire/CreditsBalanceResponse.h"

#include "base/Json.h"
#include "wire/WireDates.h"

namespace tandro {

QJsonObject CreditsBalanceResponse::toJson() const
{
    QJsonObject out{{QStringLiteral("total_remaining"), totalRemaining},
                    {QStringLiteral("monthly_remaining"), monthlyRemaining},
                    {QStringLiteral("purchased_remaining"), purchasedRemaining}};
    if (lastUpdated)
        out.insert(QStringLiteral("last_updated"), dates::formatRfc3339(*lastUpdated, false));
    return out;
}

CreditsBalanceResponse CreditsBalanceResponse::fromJson(const QJsonObject &object)
{
    CreditsBalanceResponse r;
    r.totalRemaining = json::required<QString>(object, QStringLiteral("total_remaining"));
    r.monthlyRemaining = json::required<QString>(object, QStringLiteral("monthly_remaining"));
    r.purchasedRemaining = json::required<QString>(object, QStringLiteral("purchased_remaining"));
    r.lastUpdated = wiredates::optionalDate(object, QStringLiteral("last_updated"), dates::Fraction::forbidden);
    return r;
}

CreditsBalanceResponse CreditsBalanceResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
