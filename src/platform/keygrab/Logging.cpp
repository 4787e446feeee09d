// Defines the tandro.platform.keygrab logging category.
#include "platform/keygrab/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcPlatformKeygrab, "tandro.platform.keygrab", QtInfoMsg)

} // namespace tandro
