// Inserting the first-launch settings row when the store holds none.
#include "store/DataMigrator.h"

#include "store/SettingsEntities.h"

#include <QThread>

namespace tandro {

QCoro::Task<void> DataMigrator::migrate(ModelContext *context)
{
    Q_ASSERT_X(QThread::currentThread() == context->thread(), "DataMigrator", "the context is used on its own thread");
    if (!context->fetch<AppSettingsEntity>().isEmpty())
        co_return;
    context->insert(AppSettingsEntity::make(firstLaunchModelId, firstLaunchModelName));
    context->save();
}

} // namespace tandro
