// How the project pages format file sizes, relative times and memory tags.
#include "ui/models/ProjectSettingsFormat.h"


#include <cmath>
#include <iterator>

namespace tandro::ui {

namespace {

// Turns raw values into display text and splits typed tags. File sizes pick a unit by decimal
// thresholds and go through one number formatter. Relative times scan a table of units from
// largest to smallest. Tag parsing and joining work on a comma-separated line. The functions share
// no mutable state, so they can be called in any order.
QString decimalSizeText(double value, int decimals, const char *unit)
{
    // Trailing zeros go: "2 MB", not "2.0 MB".
    QString number = QString::number(value, 'f', decimals);
    // Without this check whole numbers would lose real zeros: "10" from the KB branch would become
    // "1".
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(unit);
}

struct RelativeUnit {
    qint64 seconds;
    const char *abbreviated; // "min."
    const char *singular;    // "minute"
    const char *plural;      // "minutes"
    const char *abbreviatedPlural;
};

// Must stay in descending order, because the first unit that fits wins. Months count as 30 days
// and years as 365, so 360 days reads "12 mo.", not a year.
constexpr RelativeUnit relativeUnits[] = {
    {365LL * 86400, "yr.", "year", "years", "yr."},
    {30LL * 86400, "mo.", "month", "months", "mo."},
    {7LL * 86400, "wk.", "week", "weeks", "wk."},
    {86400, "day", "day", "days", "days"},
    {3600, "hr.", "hour", "hours", "hr."},
    {60, "min.", "minute", "minutes", "min."},
    {1, "sec.", "second", "seconds", "sec."},
};

// Separator_Space also covers the no-break space; line feeds are control characters and therefore
// stay.
bool isTagTrimmed(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

} // namespace

QString fileSizeText(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");
    // The unit is chosen before rounding, so 999,999 bytes gives "1000 KB" rather than "1 MB".
    if (bytes < 1000 * 1000)
        return decimalSizeText(std::round(double(bytes) / 1e3), 0, "KB");
    if (bytes < qint64(1000) * 1000 * 1000)
        return decimalSizeText(double(bytes) / 1e6, 1, "MB");
    return decimalSizeText(double(bytes) / 1e9, 2, "GB");
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now, RelativeUnitsStyle style)
{
    const qint64 delta = now.secsTo(date);
    const qint64 distance = delta < 0 ? -delta : delta;
    // Starts at seconds so that a distance of 0, which no table entry matches, still has a unit
    // and reads "0 sec. ago".
    const RelativeUnit *unit = &relativeUnits[std::size(relativeUnits) - 1];
    for (const RelativeUnit &candidate : relativeUnits) {
        if (distance >= candidate.seconds) {
            unit = &candidate;
            break;
        }
    }
    // Integer division drops the remainder: 45 days is 1 month, and 119 seconds is 1 minute.
    const qint64 count = distance / unit->seconds;
    const char *name = style == RelativeUnitsStyle::full ? (count == 1 ? unit->singular : unit->plural)
                                                         : (count == 1 ? unit->abbreviated : unit->abbreviatedPlural);
    const QString amount = QString::number(count) + QLatin1Char(' ') + QLatin1String(name);
    return delta > 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QStringList parseMemoryTags(const QString &text)
{
    QStringList tags;
    // " a b ,, c" gives "a b" and "c": inner spaces survive, and pieces of blanks alone are
    // dropped below.
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && isTagTrimmed(piece.at(start)))
            ++start;
        while (end > start && isTagTrimmed(piece.at(end - 1)))
            --end;
        if (end > start)
            tags.append(piece.mid(start, end - start));
    }
    return tags;
}

QString joinMemoryTags(const QStringList &tags) { return tags.join(QStringLiteral(", ")); }

} // namespace tandro::ui
