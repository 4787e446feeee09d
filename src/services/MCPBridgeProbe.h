// Whether the editor's command-line tools include the bridge to its own tool server.
#pragma once

#include "base/Clock.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace tandro {

// Whether the editor's command-line tools include the bridge to its own tool
// server: "/usr/bin/xcrun --find mcpbridge" exits with 0. The child's output
// is not read; a child still running after 3 s is ended and counts as no.
// Never fails, and never blocks its caller's thread while the child runs.
QCoro::Task<bool> probeMCPBridge();

// The same probe with another program (an absolute path) and clock.
QCoro::Task<bool> probeMCPBridge(QString program, Clock &clock);

inline constexpr auto mcpBridgeProbeLimit = std::chrono::seconds(3);

} // namespace tandro
