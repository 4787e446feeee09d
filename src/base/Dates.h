// Date and time text forms, all in UTC: strict RFC 3339, reference-date seconds, index timestamps.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Date and time text forms. Every QDateTime returned here is in UTC; every
// function taking one accepts any time spec and converts.
namespace tandro::dates {

// Whether a fraction of a second is accepted when parsing internet date-times.
enum class Fraction {
    optional,  // "…:05Z" and "…:05.678Z" both read
    required,  // only "…:05.678Z"
    forbidden, // only "…:05Z"
};

// Strict internet date-time (RFC 3339):
//   YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
// A date alone, a missing zone, a zone without colon, out-of-range fields or any
// surrounding text give nullopt. The fraction keeps millisecond precision
// (further digits are dropped). 'T' and 'Z' may also be lower case.
std::optional<QDateTime> parseRfc3339(QStringView text, Fraction fraction = Fraction::optional);

// "2024-01-02T03:04:05Z", or with fractionalSeconds "2024-01-02T03:04:05.678Z"
// (always three digits). Always in UTC.
QString formatRfc3339(const QDateTime &dateTime, bool fractionalSeconds);

// Seconds since 2001-01-01 00:00:00 UTC, the form in which stored records keep
// dates. Milliseconds survive a round trip.
double toReferenceSeconds(const QDateTime &dateTime);
// Inverse of toReferenceSeconds, rounded to the millisecond. A non-finite or
// out-of-range number gives an invalid QDateTime.
QDateTime fromReferenceSeconds(double seconds);

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC, e.g. "2024-01-02 03:04:05.006".
QString formatIndexTimestamp(const QDateTime &dateTime);
// Reads exactly that form (as UTC); anything else gives nullopt.
std::optional<QDateTime> parseIndexTimestamp(QStringView text);

} // namespace tandro::dates
