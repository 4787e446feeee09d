// Defines the tandro.apply logging category.
#include "apply/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcApply, "tandro.apply", QtInfoMsg)

} // namespace tandro
