// ModelsResponse: the backend's list of the models it offers, in its order.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tandro {

// One model the backend offers.
struct ModelData {
    QString id;
    QString name;
    std::optional<QString> description;
    // "pricing_multiplier": a decimal in a JSON string, kept as received.
    std::optional<QString> pricingMultiplier;

    bool operator==(const ModelData &) const = default;
    QJsonObject toJson() const;
    static ModelData fromJson(const QJsonObject &object);
};

// The backend's model list, in its order. The count is not checked against it.
struct ModelsResponse {
    QList<ModelData> models;
    qint64 total_count = 0;

    bool operator==(const ModelsResponse &) const = default;
    QJsonObject toJson() const;
    static ModelsResponse fromJson(const QJsonObject &object);
    static ModelsResponse parse(const QByteArray &body);
};

} // namespace tandro
