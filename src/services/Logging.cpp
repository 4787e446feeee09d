// Defines the tandro.services logging category.
#include "services/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcServices, "tandro.services", QtInfoMsg)

} // namespace tandro
