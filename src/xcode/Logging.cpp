// Defines the tandro.xcode logging category.
#include "xcode/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcXcode, "tandro.xcode", QtInfoMsg)

} // namespace tandro
