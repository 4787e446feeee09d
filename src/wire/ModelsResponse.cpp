#include "wire/ModelsResponse.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

namespace tandro {

QJsonObject ModelData::toJson() const
{
    QJsonObject out{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    json::putOptional(out, QStringLiteral("description"), description);
    json::putOptional(out, QStringLiteral("pricing_multiplier"), pricingMultiplier);
    return out;
}

ModelData ModelData::fromJson(const QJsonObject &object)
{
    ModelData m;
    m.id = json::required<QString>(object, QStringLiteral("id"));
    m.name = json::required<QString>(object, QStringLiteral("name"));
    m.description = json::optional<QString>(object, QStringLiteral("description"));
    m.pricingMultiplier = json::optional<QString>(object, QStringLiteral("pricing_multiplier"));
    return m;
}

QJsonObject ModelsResponse::toJson() const
{
    return {{QStringLiteral("models"), jsonlist::toArray(models, [](const ModelData &m) { return m.toJson(); })},
            {QStringLiteral("total_count"), total_count}};
}

ModelsResponse ModelsResponse::fromJson(const QJsonObject &object)
{
    const QString key = QStringLiteral("models");
    ModelsResponse r;
    r.models = jsonlist::objects<ModelData>(json::required<QJsonArray>(object, key), key, ModelData::fromJson);
    r.total_count = json::required<qint64>(object, QStringLiteral("total_count"));
    return r;
}

ModelsResponse ModelsResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
