// Defines the tandro.platform.sqlite logging category.
#include "platform/sqlite/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcPlatformSqlite, "tandro.platform.sqlite", QtInfoMsg)

} // namespace tandro
