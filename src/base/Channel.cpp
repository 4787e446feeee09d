#include "base/Channel.h"

#include <QThreadStorage>

namespace tandro::detail {

QObject *channelContextForCurrentThread()
{
    // Owned by the thread-local storage, destroyed when the thread ends.
    static thread_local std::unique_ptr<QObject> context;
    if (!context)
        context = std::make_unique<QObject>();
    return context.get();
}

} // namespace tandro::detail
