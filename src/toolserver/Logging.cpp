// Defines the tandro.toolserver logging category.
#include "toolserver/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcToolserver, "tandro.toolserver", QtInfoMsg)

} // namespace tandro
