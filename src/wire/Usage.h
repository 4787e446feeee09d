// Usage: the token counts reported with a streamed answer and with embeddings.
#pragma once

#include <QJsonObject>

#include <optional>

namespace tandro {

// Token counts reported with a streamed answer (and with embeddings).
struct Usage {
    std::optional<qint64> input_tokens;
    qint64 output_tokens = 0;
    std::optional<qint64> cached_tokens;
    std::optional<qint64> reasoning_tokens;

    bool operator==(const Usage &) const = default;

    QJsonObject toJson() const;
    static Usage fromJson(const QJsonObject &object);
};

} // namespace tandro
