// Defines the tandro.chat logging category.
#include "chat/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcChat, "tandro.chat", QtInfoMsg)

} // namespace tandro
