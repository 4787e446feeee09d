// Dates inside records as field codecs: internet date-time text and seconds since 2001.
#pragma once

#include "base/Dates.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// Dates inside records, as field codecs (see wire/WireRecord.h).
namespace tandro::wire {

// "Cannot decode date: " + text.
QString cannotDecodeDateText(const QString &text);

// Internet date-time text (RFC 3339), read with or without fractional seconds
// as `fraction` allows and written without them. A text that does not fit
// fails the record with "Cannot decode date: " + the text.
template <dates::Fraction fraction>
struct InternetDate {
    using Value = QDateTime;
    using Json = QString;
    static QDateTime read(const QString &text, const QString &key);
    static QJsonValue toJson(const QDateTime &date) { return dates::formatRfc3339(date, false); }
};

QDateTime readInternetDate(const QString &text, dates::Fraction fraction);

template <dates::Fraction fraction>
QDateTime InternetDate<fraction>::read(const QString &text, const QString &)
{
    return readInternetDate(text, fraction);
}

// Seconds since 2001-01-01 00:00:00 UTC as a JSON number; one that gives no
// date fails with Key "k" is not a date.
struct ReferenceDate {
    using Value = QDateTime;
    using Json = double;
    static QDateTime read(double seconds, const QString &key);
    static QJsonValue toJson(const QDateTime &date) { return dates::toReferenceSeconds(date); }
};

} // namespace tandro::wire
