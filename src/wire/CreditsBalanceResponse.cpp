// The JSON fields of the credit balance and its parse.
#include "wire/CreditsBalanceResponse.h"

#include "base/Json.h"
#include "wire/WireDates.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Balance = CreditsBalanceResponse;

// With Fraction::forbidden, "2024-05-01T10:00:00Z" reads but "2024-05-01T10:00:00.5Z" fails the
// whole balance. The optional member covers a missing date, not a malformed one.
constexpr wire::Field<Balance> balanceFields[] = {
    wire::field<&Balance::totalRemaining>(u"total_remaining"),
    wire::field<&Balance::monthlyRemaining>(u"monthly_remaining"),
    wire::field<&Balance::purchasedRemaining>(u"purchased_remaining"),
    wire::field<&Balance::lastUpdated, wire::InternetDate<dates::Fraction::forbidden>>(u"last_updated"),
};

} // namespace

QJsonObject Balance::toJson() const { return wire::toJson(balanceFields, *this); }
Balance Balance::fromJson(const QJsonObject &object) { return wire::read(balanceFields, object); }

// A failure leaves no partly filled balance behind, since the record is returned by value only
// once reading has finished.
Balance Balance::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
