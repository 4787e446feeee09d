// The embeddings exchange: the texts to embed, and one vector of 32-bit floats per text.
#pragma once

#include "wire/CreditUsage.h"
#include "wire/Usage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tandro {

// The texts to embed; without a model the backend chooses one.
struct EmbeddingsRequest {
    QStringList texts;
    std::optional<QString> model;

    bool operator==(const EmbeddingsRequest &) const = default;
    QJsonObject toJson() const;
    static EmbeddingsRequest fromJson(const QJsonObject &object);
};

// One vector per text of the request (not checked), each element a 32-bit float.
struct EmbeddingsResponse {
    QList<QList<float>> embeddings;
    std::optional<QString> model;
    std::optional<Usage> usage;
    std::optional<CreditUsage> creditUsage; // "credit_usage"

    bool operator==(const EmbeddingsResponse &) const = default;
    QJsonObject toJson() const;
    static EmbeddingsResponse fromJson(const QJsonObject &object);
    static EmbeddingsResponse parse(const QByteArray &body);
};

} // namespace tandro
