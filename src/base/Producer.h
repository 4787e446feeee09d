// startProducer(): runs a stream producer as a task of its own and gives the consumer's end of its channel.
#pragma once

#include "base/Async.h"
#include "base/Channel.h"
#include "base/Error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>

namespace tandro {

namespace detail {

template <typename T>
QCoro::Task<void> feedChannel(QCoro::Task<void> work, ChannelWriter<T> writer)
{
    try {
        co_await std::move(work);
        writer.finish();
    } catch (const CancelledError &) {
        writer.finish();
    } catch (...) {
        writer.fail(std::current_exception());
    }
}

} // namespace detail

// Starts a stream producer in a task of its own and returns the consumer's
// end. producer(writer) gives the task that fills the stream; the stream
// finishes when that task returns or is cancelled, and fails with any other
// error it throws.
//
//   return startProducer<StreamChunk>(QStringLiteral("Chat stream"), [&](ChannelWriter<StreamChunk> writer) {
//       return serve(shared, std::move(request), std::move(writer));
//   });
template <typename T, typename Producer>
Channel<T> startProducer(QString label, Producer &&producer)
{
    auto [writer, channel] = makeChannel<T>();
    QCoro::Task<void> work = std::forward<Producer>(producer)(writer);
    spawn(detail::feedChannel<T>(std::move(work), std::move(writer)), std::move(label));
    return std::move(channel);
}

} // namespace tandro
