// How dates are read and written: strict RFC 3339, seconds since 2001, the code index's timestamps.
#include "base/Dates.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace tandro::dates {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceEpochMs = 978307200000LL;

// Callers pass only digits their pattern has matched, four at most, so the sum cannot overflow. An
// empty view gives 0.
int number(QStringView digits)
{
    int n = 0;
    for (const QChar c : digits)
        n = n * 10 + (c.unicode() - u'0');
    return n;
}

// The patterns check only the count of digits; the ranges are checked here. February 30, hour 24
// and second 60 all give nullopt.
std::optional<QDateTime> utcDateTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

std::optional<QDateTime> parseRfc3339(QStringView text, Fraction fraction)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2})"
        "(?:\\.([0-9]+))?(?:([Zz])|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern wants a digit after the dot, so an empty group 7 means there was no fraction.
    const QStringView frac = m.capturedView(7);
    if ((fraction == Fraction::required && frac.isEmpty()) || (fraction == Fraction::forbidden && !frac.isEmpty()))
        return std::nullopt;
    int ms = 0;
    // Padding on the right keeps the place value: "5" becomes "500", 500 ms, and "6789" is cut to
    // 678.
    if (!frac.isEmpty())
        ms = number(frac.left(3).toString().leftJustified(3, u'0'));
    auto dt = utcDateTime(number(m.capturedView(1)), number(m.capturedView(2)), number(m.capturedView(3)),
                          number(m.capturedView(4)), number(m.capturedView(5)), number(m.capturedView(6)), ms);
    if (!dt)
        return std::nullopt;
    // An empty group 8 means no Z matched, so groups 9 to 11 hold a numeric offset.
    if (m.capturedView(8).isEmpty()) {
        const int oh = number(m.capturedView(10));
        const int om = number(m.capturedView(11));
        // Two digits can still say 99, and utcDateTime never sees the offset, so its range is
        // checked here.
        if (oh > 23 || om > 59)
            return std::nullopt;
        // For 12:00+05:30 the offset is 19800 seconds, and subtracting it gives 06:30 UTC. The
        // date may change too.
        const int offset = (oh * 3600 + om * 60) * (m.capturedView(9) == u"-" ? -1 : 1);
        // Local time = UTC + offset, so UTC = local time - offset.
        *dt = dt->addSecs(-offset);
    }
    return dt;
}

QString formatRfc3339(const QDateTime &dateTime, bool fractionalSeconds)
{
    // The Z in both formats is a quoted literal, so the time must be converted before it is
    // written.
    const QDateTime utc = dateTime.toUTC();
    return utc.toString(fractionalSeconds ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                          : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

double toReferenceSeconds(const QDateTime &dateTime)
{
    return static_cast<double>(dateTime.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // The product can land just beside a whole millisecond, and the cast below would cut it to the
    // one before.
    const double ms = std::round(seconds * 1000.0);
    // Well inside the range of QDateTime and of qint64.
    constexpr double limit = 1e17;
    // Tested before the cast, because converting a NaN or an oversized double to qint64 is
    // undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > limit)
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms) + referenceEpochMs, Qt::UTC);
}

QString formatIndexTimestamp(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseIndexTimestamp(QStringView text)
{
    // Exactly three fraction digits are required, so group 7 is the milliseconds without padding:
    // "006" is 6.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})\\z"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return utcDateTime(number(m.capturedView(1)), number(m.capturedView(2)), number(m.capturedView(3)),
                       number(m.capturedView(4)), number(m.capturedView(5)), number(m.capturedView(6)),
                       number(m.capturedView(7)));
}

} // namespace tandro::dates
