// AIProvider: the model providers the user-key settings page configures, in the order it shows them.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tandro {

// The public model providers that the user-key settings page configures, in
// the order the page shows them. The provider logos switch over these cases;
// the settings page adds each provider's fixed data (endpoint, key page,
// placeholder) beside it.
enum class AIProvider { openAI, anthropic, gemini, openRouter, custom };

inline constexpr std::array<AIProvider, 5> allAIProviders{
    AIProvider::openAI, AIProvider::anthropic, AIProvider::gemini, AIProvider::openRouter,
    AIProvider::custom};

// The display name, which is also the provider's identity: "OpenAI",
// "Anthropic", "Gemini", "OpenRouter", "Custom Models".
QString rawValue(AIProvider provider);

// Exactly one of the five display names (whole text, case-sensitive); any
// other text gives no provider.
std::optional<AIProvider> aiProviderFromRawValue(const QString &text);

// OpenRouter and the custom provider keep a list of models the user added.
bool supportsCustomModels(AIProvider provider);

// The line a provider's card shows while the provider is not in use.
QString providerDescription(AIProvider provider);

// The provider's web page where the user creates keys; none for the custom
// provider.
std::optional<QString> apiKeyPageURL(AIProvider provider);

// The placeholder of the key field: how the provider's keys begin.
QString apiKeyPlaceholder(AIProvider provider);

} // namespace tandro
