// Defines the tandro.ui.chat logging category.
#include "ui/chat/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcUiChat, "tandro.ui.chat", QtInfoMsg)

} // namespace tandro
