// The backend's credit counts read from their decimal texts in one place, for the profile and billing pages.
#pragma once

#include "wire/CreditsBalanceResponse.h"

#include <QString>

#include <optional>

// Credit counts arrive from the backend as decimal texts. They are read here,
// in one place, for the profile and the billing pages.
namespace tandro::ui {

// The number a credit text holds when the whole text is a decimal literal:
// an optional sign, digits with an optional fraction, an optional exponent.
// Blanks, hexadecimal, "inf", "nan" and anything else give nullopt. A literal
// too large for a double reads as an infinity of its sign.
std::optional<double> parseCreditsDecimal(const QString &text);

// value truncated toward zero, clamped to the 64-bit range first (so an
// infinity reads as the largest or smallest 64-bit number, and not a number
// as 0), in decimal digits without grouping.
QString wholeCreditsText(double value);

// A credit text as a whole number, "0" when it is not a number.
QString wholeCreditsText(const QString &text);

enum class CreditsStatusLevel { good, most, low };

// What the billing card shows, derived from the three balance texts.
struct BillingFigures {
    double total = 0;
    double monthly = 0;
    double purchased = 0;
    double capacity = 0;
    bool noData = false;
    double remainingFraction = 0;   // 0 to 1
    double usedFraction = 1;
    CreditsStatusLevel status = CreditsStatusLevel::low;
    qint64 percent = 0;             // of the remaining fraction, truncated

    static BillingFigures from(const CreditsBalanceResponse &balance);
};

// "Credits running low — consider topping up", "You've used most of your
// credits", "Credits in good standing".
QString creditsStatusText(CreditsStatusLevel level);

} // namespace tandro::ui
