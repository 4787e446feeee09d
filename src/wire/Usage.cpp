#include "wire/Usage.h"

#include "base/Json.h"

namespace tandro {

QJsonObject Usage::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("input_tokens"), input_tokens);
    out.insert(QStringLiteral("output_tokens"), output_tokens);
    json::putOptional(out, QStringLiteral("cached_tokens"), cached_tokens);
    json::putOptional(out, QStringLiteral("reasoning_tokens"), reasoning_tokens);
    return out;
}

Usage Usage::fromJson(const QJsonObject &object)
{
    Usage u;
    u.input_tokens = json::optional<qint64>(object, QStringLiteral("input_tokens"));
    u.output_tokens = json::required<qint64>(object, QStringLiteral("output_tokens"));
    u.cached_tokens = json::optional<qint64>(object, QStringLiteral("cached_tokens"));
    u.reasoning_tokens = json::optional<qint64>(object, QStringLiteral("reasoning_tokens"));
    return u;
}

} // namespace tandro
