// A provider's key kind, default endpoint and model type; a record's fresh, configured and masked forms.
#include "ui/models/ProviderRecords.h"

#include "base/Text.h"

#include <algorithm>

namespace tandro::ui {

// Maps providers to the kinds used by key storage and custom models, and derives what the page
// shows from a provider's record. The endpoint lookup goes through the key kind, so both follow
// the same mapping. Records are plain values whose state is computed from their fields on request.
BYOKProviderType byokProviderType(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return BYOKProviderType::openAI;
    case AIProvider::anthropic:
        return BYOKProviderType::anthropic;
    case AIProvider::gemini:
        return BYOKProviderType::gemini;
    case AIProvider::openRouter:
        return BYOKProviderType::openRouter;
    case AIProvider::custom:
        return BYOKProviderType::local;
    }
    // Reached only by a value outside the listed enumerators.
    return BYOKProviderType::local;
}

QString defaultBaseURL(AIProvider provider) { return byok::defaultBaseURL(byokProviderType(provider)); }

CustomModelProviderType customModelProviderType(AIProvider provider)
{
    return provider == AIProvider::openRouter ? CustomModelProviderType::openRouter : CustomModelProviderType::custom;
}

AIModelConfiguration AIModelConfiguration::fresh()
{
    AIModelConfiguration configuration;
    // Equality compares the id too, so two fresh models are not equal.
    configuration.id = QUuid::createUuid();
    return configuration;
}

AIModelConfiguration AIModelConfiguration::fromEntity(const CustomModelEntity &entity, const QString &apiKey)
{
    // Filled by position: the order must match the struct's fields. A missing base URL becomes
    // empty text.
    return {entity.id, entity.name, entity.modelId, entity.baseURL.value_or(QString()), apiKey,
            entity.maxOutputTokens};
}

ProviderConfig ProviderConfig::fresh(AIProvider provider)
{
    ProviderConfig config;
    config.provider = provider;
    return config;
}

bool ProviderConfig::isConfigured() const
{
    if (provider == AIProvider::custom)
        return !modelConfigurations.isEmpty();
    return !apiKey.isEmpty();
}

// Stricter than isConfigured for all but the custom provider: OpenRouter with a key but no model
// is configured yet not active. The verified flag counts only for OpenAI, Anthropic and Gemini.
bool ProviderConfig::isActive() const
{
    switch (provider) {
    case AIProvider::custom:
        return !modelConfigurations.isEmpty();
    case AIProvider::openRouter:
        return !apiKey.isEmpty() && !modelConfigurations.isEmpty();
    case AIProvider::openAI:
    case AIProvider::anthropic:
    case AIProvider::gemini:
        return !apiKey.isEmpty() && isVerified;
    }
    return false;
}

QString ProviderConfig::maskedApiKey() const
{
    if (apiKey.isEmpty())
        return {};
    // A 12-character key shows 4, a 30-character key 8 instead of 10, and a 2-character key none.
    // Counting graphemes keeps a combined character whole.
    const int shown = std::min(text::graphemeCount(apiKey) / 3, 8);
    return text::graphemePrefix(apiKey, shown) + QString(12, QChar(0x2022));
}

} // namespace tandro::ui
