// The tandro.index logging category: this module's lines, filtered by QT_LOGGING_RULES.
#pragma once

#include "base/Log.h"

#include <QLoggingCategory>

namespace tandro {

// Info lines on by default, debug lines off ("tandro.index.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcIndex)

} // namespace tandro
