// Defines the tandro.ui.models logging category.
#include "ui/models/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcUiModels, "tandro.ui.models", QtInfoMsg)

} // namespace tandro
