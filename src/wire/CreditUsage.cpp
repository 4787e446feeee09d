// The JSON fields of the credits charged for one answer.
#include "wire/CreditUsage.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Members and keys are spelled differently and paired by hand. All five members are QString, so
// two swapped amounts would compile and read without a failure; check each pair when editing.
constexpr wire::Field<CreditUsage> creditUsageFields[] = {
    wire::field<&CreditUsage::creditDeducted>(u"credit_deducted"),
    wire::field<&CreditUsage::amountDeducted>(u"amount_deducted"),
    wire::field<&CreditUsage::remainingBalance>(u"remaining_balance"),
    wire::field<&CreditUsage::monthlyRemaining>(u"monthly_remaining"),
    wire::field<&CreditUsage::purchasedRemaining>(u"purchased_remaining"),
};

} // namespace

QJsonObject CreditUsage::toJson() const { return wire::toJson(creditUsageFields, *this); }
CreditUsage CreditUsage::fromJson(const QJsonObject &object) { return wire::read(creditUsageFields, object); }

} // namespace tandro
