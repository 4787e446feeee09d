// Defines the tandro.store logging category.
#include "store/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcStore, "tandro.store", QtInfoMsg)

} // namespace tandro
