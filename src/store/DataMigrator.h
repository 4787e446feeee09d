// The launch migration: makes sure the one application settings row exists.
#pragma once

#include "platform/sqlite/ModelContext.h"

#include <qcoro/qcorotask.h>

namespace tandro {

// The launch migration: makes sure the one application settings row exists.
class DataMigrator {
public:
    DataMigrator() = delete;

    static inline const QString firstLaunchModelId = QStringLiteral("claude-3-5-sonnet-20241022");
    static inline const QString firstLaunchModelName = QStringLiteral("Claude 3.5 Sonnet");

    // On the context's (main) thread. When the store holds no AppSettingsEntity,
    // inserts one with the first-launch values and saves; otherwise changes
    // nothing. A fetch or save error is thrown; after a failed save the new row
    // stays pending in the context.
    static QCoro::Task<void> migrate(ModelContext *context);
};

} // namespace tandro
