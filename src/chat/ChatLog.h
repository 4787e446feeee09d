// The chat driver's diagnostic log lines and the clock its services give.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "chat/ChatServices.h"
#include "chat/Logging.h"

#include <QString>

namespace tandro {

// The chat driver's diagnostic lines.
inline void chatDebugLine(const QString &text)
{
    logLine(lcChat(), QString(), QStringLiteral("[CHAT]"), text);
}

inline Clock &chatClock(const ChatServices &services)
{
    return services.clock ? *services.clock : Clock::system();
}

} // namespace tandro
