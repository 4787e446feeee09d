// JSON forms shared by records and domain values: record failures, text enums, single-key unions.
#pragma once

#include "base/Json.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// JSON forms shared by the backend records and the domain values: failures
// inside a record, text-valued enumerations and single-key tagged unions.
namespace tandro::jsonform {

// Key "k" holds an element that is not <kind>.
[[noreturn]] void failElement(const QString &key, const QString &kind);
// Key "k" has an unknown value "v".
[[noreturn]] void failUnknownValue(const QString &key, const QString &raw);

// Reads the enumeration text under `key` with `fromRaw` (raw value → case).
// A text outside the enumeration fails: Key "k" has an unknown value "v".
template <class E>
E requiredEnum(const QJsonObject &object, const QString &key, std::optional<E> (*fromRaw)(QStringView))
{
    const QString raw = json::required<QString>(object, key);
    if (auto value = fromRaw(raw))
        return *value;
    failUnknownValue(key, raw);
}

// The text of a single-key tagged union: {"case": {…}}. Only `knownKeys` count;
// other keys are ignored. Unless exactly one known key is present this fails
// with "Invalid number of keys found, expected one.".
QString unionCase(const QJsonObject &object, const QStringList &knownKeys);

// The fixed text of a malformed single-key tagged union.
QString invalidKeyCountText();

// `value` as an object; anything else fails with "<what> is not an object".
QJsonObject requiredObjectValue(const QJsonValue &value, const QString &what);

} // namespace tandro::jsonform
