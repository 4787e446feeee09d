// Defines the tandro.platform.desktop logging category.
#include "platform/desktop/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcPlatformDesktop, "tandro.platform.desktop", QtInfoMsg)

} // namespace tandro
