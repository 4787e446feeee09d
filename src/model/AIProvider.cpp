// Each user-key provider's display name, description, key page, key placeholder and custom-model support.
#include "model/AIProvider.h"

#include "base/CaseNames.h"

namespace tandro {

QString rawValue(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return QStringLiteral("OpenAI");
    case AIProvider::anthropic:
        return QStringLiteral("Anthropic");
    case AIProvider::gemini:
        return QStringLiteral("Gemini");
    case AIProvider::openRouter:
        return QStringLiteral("OpenRouter");
    case AIProvider::custom:
        return QStringLiteral("Custom Models");
    }
    return {};
}

std::optional<AIProvider> aiProviderFromRawValue(const QString &text)
{
    return caseNamed(allAIProviders, text, [](AIProvider provider) { return rawValue(provider); });
}

bool supportsCustomModels(AIProvider provider)
{
    return provider == AIProvider::openRouter || provider == AIProvider::custom;
}

QString providerDescription(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return QStringLiteral("Access GPT-4, GPT-3.5, and other OpenAI models");
    case AIProvider::anthropic:
        return QStringLiteral("Access Claude 3 and other Anthropic models");
    case AIProvider::gemini:
        return QStringLiteral("Access Gemini Pro and other Google models");
    case AIProvider::openRouter:
        return QStringLiteral("Access multiple AI models through OpenRouter");
    case AIProvider::custom:
        return QStringLiteral("Add custom models compatible with OpenAI API format");
    }
    return {};
}

std::optional<QString> apiKeyPageURL(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return QStringLiteral("https://platform.openai.com/api-keys");
    case AIProvider::anthropic:
        return QStringLiteral("https://console.anthropic.com/settings/keys");
    case AIProvider::gemini:
        return QStringLiteral("https://aistudio.google.com/app/apikey");
    case AIProvider::openRouter:
        return QStringLiteral("https://openrouter.ai/keys");
    case AIProvider::custom:
        return std::nullopt;
    }
    return std::nullopt;
}

QString apiKeyPlaceholder(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return QStringLiteral("sk-proj-...");
    case AIProvider::anthropic:
        return QStringLiteral("sk-ant-...");
    case AIProvider::gemini:
        return QStringLiteral("AIza...");
    case AIProvider::openRouter:
        return QStringLiteral("sk-or-v1-...");
    case AIProvider::custom:
        return QStringLiteral("optional");
    }
    return {};
}

} // namespace tandro
