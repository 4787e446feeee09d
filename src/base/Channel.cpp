// The per-thread context that resumes a channel's consumer on its own loop, and readAtMost() of a body.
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

namespace tandro {

QCoro::Task<QByteArray> readAtMost(Channel<QByteArray> body, qsizetype limit)
{
    QByteArray bytes;
    while (bytes.size() < limit) {
        std::optional<QByteArray> chunk = co_await body.next();
        if (!chunk)
            break;
        bytes.append(chunk->left(limit - bytes.size()));
    }
    co_return bytes;
}

} // namespace tandro
