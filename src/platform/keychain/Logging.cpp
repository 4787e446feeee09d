// Defines the tandro.platform.keychain logging category.
#include "platform/keychain/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcPlatformKeychain, "tandro.platform.keychain", QtInfoMsg)

} // namespace tandro
