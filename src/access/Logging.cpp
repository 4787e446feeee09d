// Defines the tandro.access logging category.
#include "access/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcAccess, "tandro.access", QtInfoMsg)

} // namespace tandro
