// Defines the tandro.agent.tools logging category.
#include "agent/tools/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcAgentTools, "tandro.agent.tools", QtInfoMsg)

} // namespace tandro
