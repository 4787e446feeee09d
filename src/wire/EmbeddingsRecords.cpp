#include "wire/EmbeddingsRecords.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

namespace tandro {

QJsonObject EmbeddingsRequest::toJson() const
{
    QJsonObject out{{QStringLiteral("texts"), jsonlist::toArray(texts)}};
    json::putOptional(out, QStringLiteral("model"), model);
    return out;
}

EmbeddingsRequest EmbeddingsRequest::fromJson(const QJsonObject &object)
{
    EmbeddingsRequest r;
    r.texts = jsonlist::requiredTexts(object, QStringLiteral("texts"));
    r.model = json::optional<QString>(object, QStringLiteral("model"));
    return r;
}

QJsonObject EmbeddingsResponse::toJson() const
{
    QJsonArray vectors;
    for (const QList<float> &vector : embeddings) {
        QJsonArray values;
        for (float v : vector)
            values.append(double(v));
        vectors.append(values);
    }
    QJsonObject out{{QStringLiteral("embeddings"), vectors}};
    json::putOptional(out, QStringLiteral("model"), model);
    if (usage)
        out.insert(QStringLiteral("usage"), usage->toJson());
    if (creditUsage)
        out.insert(QStringLiteral("credit_usage"), creditUsage->toJson());
    return out;
}

EmbeddingsResponse EmbeddingsResponse::fromJson(const QJsonObject &object)
{
    const QString key = QStringLiteral("embeddings");
    EmbeddingsResponse r;
    for (const QJsonValue &v : json::required<QJsonArray>(object, key)) {
        const auto vector = json::as<QJsonArray>(v);
        if (!vector)
            jsonlist::failElement(key, json::kindName<QJsonArray>());
        QList<float> values;
        values.reserve(vector->size());
        for (double d : jsonlist::values<double>(*vector, key))
            values.append(float(d));
        r.embeddings.append(std::move(values));
    }
    r.model = json::optional<QString>(object, QStringLiteral("model"));
    if (auto u = json::optional<QJsonObject>(object, QStringLiteral("usage")))
        r.usage = Usage::fromJson(*u);
    if (auto c = json::optional<QJsonObject>(object, QStringLiteral("credit_usage")))
        r.creditUsage = CreditUsage::fromJson(*c);
    return r;
}

EmbeddingsResponse EmbeddingsResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
