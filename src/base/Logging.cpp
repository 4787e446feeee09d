// Defines the tandro.base logging category.
#include "base/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcBase, "tandro.base", QtInfoMsg)

} // namespace tandro
