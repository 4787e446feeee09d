// Defines the tandro.app logging category.
#include "app/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcApp, "tandro.app", QtInfoMsg)

} // namespace tandro
