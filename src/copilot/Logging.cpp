// Defines the tandro.copilot logging category.
#include "copilot/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcCopilot, "tandro.copilot", QtInfoMsg)

} // namespace tandro
