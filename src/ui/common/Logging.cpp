// Defines the tandro.ui.common logging category.
#include "ui/common/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcUiCommon, "tandro.ui.common", QtInfoMsg)

} // namespace tandro
