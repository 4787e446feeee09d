#include "model/AIProvider.h"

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
    for (AIProvider provider : allAIProviders) {
        if (rawValue(provider) == text)
            return provider;
    }
    return std::nullopt;
}

} // namespace tandro
