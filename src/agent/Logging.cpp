// Defines the tandro.agent logging category.
#include "agent/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcAgent, "tandro.agent", QtInfoMsg)

} // namespace tandro
