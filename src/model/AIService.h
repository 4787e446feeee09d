// AIService: one model the user can chat with, equal to another exactly when their ids are.
#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace tandro {

// One model the user can chat with: a backend model, a custom or provider model
// used with the user's own key, or a Copilot model. Entries are the same entry
// exactly when their ids are: equality and hashing look at `id` alone.
struct AIService {
    QString id;
    QString name;
    QString description;
    bool isRecommended = false;
    bool hasLongWaits = false;
    QString provider;
    bool isCopilot = false;
    std::optional<double> pricingMultiplier;

    bool operator==(const AIService &other) const { return id == other.id; }

    // The entry that stands for "no model selected" (empty id).
    static const AIService &placeholder();
};

inline size_t qHash(const AIService &service, size_t seed = 0) noexcept
{
    return qHash(service.id, seed);
}

} // namespace tandro
