#pragma once

#include "base/Dates.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// Dates inside backend records: internet date-time text (RFC 3339).
namespace tandro::wiredates {

// The date under `key`, absent when the key is missing or null. A text that does
// not fit `fraction` fails the record with "Cannot decode date: " + the text.
std::optional<QDateTime> optionalDate(const QJsonObject &object, const QString &key, dates::Fraction fraction);

// "Cannot decode date: " + text.
QString cannotDecodeDateText(const QString &text);

} // namespace tandro::wiredates
