// Defines the tandro.wire logging category.
#include "wire/Logging.h"

namespace tandro {

Q_LOGGING_CATEGORY(lcWire, "tandro.wire", QtInfoMsg)

} // namespace tandro
