// The JSON fields of the backend's model list and its parse.
#include "wire/ModelsResponse.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Maps the model list and its entries to and from JSON through one table per struct, which toJson
// and fromJson share, so a key is spelled once for both directions.
constexpr wire::Field<ModelData> modelFields[] = {
    wire::field<&ModelData::id>(u"id"),
    wire::field<&ModelData::name>(u"name"),
    wire::field<&ModelData::description>(u"description"),
    wire::field<&ModelData::pricingMultiplier>(u"pricing_multiplier"),
};

// Nothing here compares total_count with the list: a body with three models and a total_count of
// 10 gives both figures unchanged.
constexpr wire::Field<ModelsResponse> modelsFields[] = {
    wire::field<&ModelsResponse::models>(u"models"),
    wire::field<&ModelsResponse::total_count>(u"total_count"),
};

} // namespace

QJsonObject ModelData::toJson() const { return wire::toJson(modelFields, *this); }
ModelData ModelData::fromJson(const QJsonObject &object) { return wire::read(modelFields, object); }

QJsonObject ModelsResponse::toJson() const { return wire::toJson(modelsFields, *this); }
ModelsResponse ModelsResponse::fromJson(const QJsonObject &object) { return wire::read(modelsFields, object); }

ModelsResponse ModelsResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
