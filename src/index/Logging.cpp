// Defines the tandro.index logging category.
#include "index/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcIndex, "tandro.index", QtInfoMsg)

} // namespace tandro
