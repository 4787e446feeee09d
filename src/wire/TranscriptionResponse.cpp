#include "wire/TranscriptionResponse.h"

#include "base/Json.h"

namespace tandro {

QJsonObject TranscriptionResponse::toJson() const
{
    QJsonObject out{{QStringLiteral("text"), text}};
    json::putOptional(out, QStringLiteral("language"), language);
    json::putOptional(out, QStringLiteral("duration"), duration);
    json::putOptional(out, QStringLiteral("model"), model);
    return out;
}

TranscriptionResponse TranscriptionResponse::fromJson(const QJsonObject &object)
{
    TranscriptionResponse r;
    r.text = json::required<QString>(object, QStringLiteral("text"));
    r.language = json::optional<QString>(object, QStringLiteral("language"));
    r.duration = json::optional<double>(object, QStringLiteral("duration"));
    r.model = json::optional<QString>(object, QStringLiteral("model"));
    return r;
}

TranscriptionResponse TranscriptionResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
