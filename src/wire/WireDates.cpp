#include "wire/WireDates.h"

#include "base/Json.h"

namespace tandro::wiredates {

QString cannotDecodeDateText(const QString &text)
{
    return QStringLiteral("Cannot decode date: ") + text;
}

std::optional<QDateTime> optionalDate(const QJsonObject &object, const QString &key, dates::Fraction fraction)
{
    const std::optional<QString> text = json::optional<QString>(object, key);
    if (!text)
        return std::nullopt;
    if (auto date = dates::parseRfc3339(*text, fraction))
        return date;
    json::fail(cannotDecodeDateText(*text));
}

} // namespace tandro::wiredates
