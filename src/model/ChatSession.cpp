// Keeping a chat's credit figures with it and restoring them as they were saved.
#include "model/ChatSession.h"

namespace tandro {

void ChatSession::setCreditStats(const std::optional<CreditUsage> &lastCreditUsage)
{
    statsCreditDeducted = lastCreditUsage ? std::optional(lastCreditUsage->creditDeducted) : std::nullopt;
    statsRemainingBalance = lastCreditUsage ? std::optional(lastCreditUsage->remainingBalance) : std::nullopt;
}

std::optional<CreditUsage> ChatSession::restoredCreditUsage() const
{
    if (!statsCreditDeducted)
        return std::nullopt;
    CreditUsage usage;
    usage.creditDeducted = *statsCreditDeducted;
    usage.remainingBalance = statsRemainingBalance.value_or(QString());
    return usage;
}

} // namespace tandro
