// Reads the backend's credit texts strictly as decimal literals, and turns them into whole counts.
#include "ui/models/AccountCredits.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tandro::ui {

// Turns the backend's credit texts into numbers, and those into the billing figures and their
// wording. Each text must match the literal pattern as a whole before strtod reads it; the callers
// here count a rejected text as 0. BillingFigures::from builds its values in sequence, from
// capacity to remaining fraction, then used fraction, status and percent, so the order of its
// steps matters.
std::optional<double> parseCreditsDecimal(const QString &text)
{
    static const QRegularExpression decimalLiteral(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (!decimalLiteral.match(text).hasMatch())
        return std::nullopt;
    // The pattern admits only ASCII, so the C locale's reading is exact.
    const QByteArray ascii = text.toLatin1();
    return std::strtod(ascii.constData(), nullptr);
}

QString wholeCreditsText(double value)
{
    // 2^63 is exact as a double, while the largest qint64 is not, hence the comparison with >=.
    // Casting a value outside the range would be undefined, so 1e19 is clamped before the cast.
    constexpr double limit = 9223372036854775808.0;   // 2^63
    qint64 whole = 0;
    if (std::isnan(value))
        whole = 0;
    else if (value >= limit)
        whole = std::numeric_limits<qint64>::max();
    else if (value <= -limit)
        whole = std::numeric_limits<qint64>::min();
    else
        whole = static_cast<qint64>(std::trunc(value));
    return QString::number(whole);
}

QString wholeCreditsText(const QString &text)
{
    return wholeCreditsText(parseCreditsDecimal(text).value_or(0));
}

BillingFigures BillingFigures::from(const CreditsBalanceResponse &balance)
{
    BillingFigures f;
    f.total = parseCreditsDecimal(balance.totalRemaining).value_or(0);
    f.monthly = parseCreditsDecimal(balance.monthlyRemaining).value_or(0);
    f.purchased = parseCreditsDecimal(balance.purchasedRemaining).value_or(0);
    // A negative monthly count adds nothing: monthly -5 and purchased 20 give a capacity of 20.
    f.capacity = (f.monthly >= 0 ? f.monthly : 0) + f.purchased;
    f.noData = f.capacity == 0 && f.total == 0;
    if (f.noData) {
        f.remainingFraction = 0;
    } else if (f.capacity > 0) {
        // Total 30, monthly 40 and purchased 20 give 30 / 60 = 0.5, so 50 percent and good
        // standing. Infinity over infinity is not a number and counts as 0.
        const double quotient = f.total / f.capacity;
        f.remainingFraction = (std::isnan(quotient) || quotient < 0) ? 0 : std::min(quotient, 1.0);
    } else {
        f.remainingFraction = f.total > 0 ? 1 : 0;
    }
    f.usedFraction = 1 - f.remainingFraction;
    // The higher threshold is tested first, since a used fraction of 0.95 exceeds both. With
    // noData the used fraction is 1, so the status is low.
    f.status = f.usedFraction > 0.9   ? CreditsStatusLevel::low
               : f.usedFraction > 0.7 ? CreditsStatusLevel::most
                                      : CreditsStatusLevel::good;
    f.percent = static_cast<qint64>(f.remainingFraction * 100);
    return f;
}

QString creditsStatusText(CreditsStatusLevel level)
{
    switch (level) {
    case CreditsStatusLevel::low: return QStringLiteral("Credits running low — consider topping up");
    case CreditsStatusLevel::most: return QStringLiteral("You've used most of your credits");
    case CreditsStatusLevel::good: return QStringLiteral("Credits in good standing");
    }
    return {};
}

} // namespace tandro::ui
