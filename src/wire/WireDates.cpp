// Reading internet dates and reference-date seconds inside records, failing with the date's text.
#include "wire/WireDates.h"

#include "base/Json.h"

namespace tandro::wire {

QString cannotDecodeDateText(const QString &text)
{
    return QStringLiteral("Cannot decode date: ") + text;
}

QDateTime readInternetDate(const QString &text, dates::Fraction fraction)
{
    if (auto date = dates::parseRfc3339(text, fraction))
        return *date;
    json::fail(cannotDecodeDateText(text));
}

QDateTime ReferenceDate::read(double seconds, const QString &key)
{
    QDateTime date = dates::fromReferenceSeconds(seconds);
    if (!date.isValid())
        json::fail(QStringLiteral("Key \"%1\" is not a date").arg(key));
    return date;
}

} // namespace tandro::wire
