// The chat modes' names as stored, and reading a stored name back exactly.
#include "chat/ChatTypes.h"

namespace tandro {

QString rawValue(ChatMode mode)
{
    return mode == ChatMode::plan ? QStringLiteral("plan") : QStringLiteral("agent");
}

std::optional<ChatMode> chatModeFromRaw(const QString &raw)
{
    if (raw == QLatin1String("agent"))
        return ChatMode::agent;
    if (raw == QLatin1String("plan"))
        return ChatMode::plan;
    return std::nullopt;
}

} // namespace tandro
