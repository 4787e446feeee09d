// The plain values the user-key providers page edits: one record per provider and one per custom model.
#pragma once

#include "access/BYOKConfiguration.h"
#include "model/AIProvider.h"
#include "store/UserContentEntities.h"

#include <QList>
#include <QString>
#include <QUuid>

// The values the user-key providers page edits: one record per provider and
// one per custom model. Plain values, no services.
namespace tandro::ui {

// The kind under which model access keeps the provider's key and flags.
BYOKProviderType byokProviderType(AIProvider provider);
// The endpoint a provider's key is tested and saved with.
QString defaultBaseURL(AIProvider provider);
// The store's provider type of a provider's custom models.
CustomModelProviderType customModelProviderType(AIProvider provider);

// One custom model of OpenRouter or of the custom provider. Empty text stands
// for no base URL and no key.
struct AIModelConfiguration {
    QUuid id;
    QString name;
    QString modelId;
    QString baseURL;
    QString apiKey;
    qint64 maxOutputTokens = 4096;

    bool operator==(const AIModelConfiguration &) const = default;

    // A new model as the add sheet starts it: a fresh id, empty texts, 4096.
    static AIModelConfiguration fresh();
    // The stored row; its key lives in the keychain and is filled in apart.
    static AIModelConfiguration fromEntity(const CustomModelEntity &entity, const QString &apiKey = {});
};

// The page's editable record of one provider.
struct ProviderConfig {
    AIProvider provider = AIProvider::openAI;
    QString apiKey;
    // Kept for the record's shape; the page has no advanced section.
    bool showAdvanced = false;
    bool showApiKey = false;
    bool isVerified = false;
    QList<AIModelConfiguration> modelConfigurations;

    bool operator==(const ProviderConfig &) const = default;

    // The provider with an empty key, every flag off and no models.
    static ProviderConfig fresh(AIProvider provider);

    // Whether the record can be tested and saved: the custom provider needs a
    // model, every other provider a key.
    bool isConfigured() const;
    // Whether the provider is in use: the custom provider with a model,
    // OpenRouter with a key and a model, the others with a verified key.
    bool isActive() const;
    // The first third of the key's characters (at most 8) and twelve bullets;
    // empty without a key.
    QString maskedApiKey() const;
};

} // namespace tandro::ui
