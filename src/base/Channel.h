// Channel: a stream one producer fills while one consumer awaits it; dropping it stops the producer.
#pragma once

#include "base/Error.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tandro {

// A stream that a producer fills on its own while one consumer reads it:
// the chat stream, tool-server and language-server messages.
//
//   auto [writer, channel] = makeChannel<Event>();
//   // producer (any thread):  writer.push(e); ... writer.finish(); or writer.fail(ptr);
//   // consumer (its thread):  while (auto e = co_await channel.next()) { ... }
//
// The buffer is unbounded. next() gives nullopt once the producer finished and
// the buffer is drained, or rethrows the producer's error. When the consumer
// drops the Channel, writer.stopToken() is triggered so the producer can stop
// (abort its reply, end its process). The consumer is always resumed from its
// own event loop, never from inside push(). next(stop) gives up its wait with
// CancelledError when the consumer's own stop token fires, from any thread.
template <typename T>
class ChannelWriter;
template <typename T>
class Channel;

namespace detail {

// A channel's buffer: items in a vector, read from a moving head. Once the
// consumer has caught up the vector is emptied and keeps its capacity (up to
// a few megabytes), so a channel read about as fast as it is filled
// allocates nothing per item; a deque allocates a block for every item
// larger than a few hundred bytes, as a stream event is.
template <typename T>
class ChannelQueue {
public:
    bool empty() const { return m_head == m_items.size(); }
    void push(T value) { m_items.push_back(std::move(value)); }
    // The oldest item; the queue must not be empty.
    T take()
    {
        T value = std::move(m_items[m_head]);
        ++m_head;
        if (m_head == m_items.size()) {
            clearKeepingRoom();
        } else if (m_head >= 64 && m_head * 2 >= m_items.size()) {
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        return value;
    }
    void clear()
    {
        std::vector<T>().swap(m_items);
        m_head = 0;
    }

private:
    static constexpr std::size_t keptBytes = 4 * 1024 * 1024;

    void clearKeepingRoom()
    {
        if (m_items.capacity() * sizeof(T) > keptBytes)
            std::vector<T>().swap(m_items);
        else
            m_items.clear();
        m_head = 0;
    }

    std::vector<T> m_items;
    std::size_t m_head = 0;
};

template <typename T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
    QMutex mutex;
    ChannelQueue<T> buffer;
    bool finished = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    QPointer<QObject> waiterContext;
    std::stop_source consumerGone;

    // The consumer's own stop token for the wait in progress and its
    // registration (consumer thread only).
    std::stop_token waitStop;
    std::optional<std::stop_callback<std::function<void()>>> onWaitStop;

    // Called with the mutex held; hands the waiting consumer over to its event loop.
    void wakeLocked()
    {
        if (!waiter)
            return;
        auto handle = std::exchange(waiter, {});
        QPointer<QObject> context = waiterContext;
        if (!context)
            return;
        std::weak_ptr<ChannelState> weak = this->weak_from_this();
        QMetaObject::invokeMethod(
            context.data(),
            [handle, weak] {
                // The writer keeps the state alive on its own, so a live state
                // proves nothing: the consumer's frame lives only as long as
                // its Channel, and releasing the Channel sets consumerGone.
                const std::shared_ptr<ChannelState> state = weak.lock();
                if (state && !state->consumerGone.stop_requested())
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    // Registers the consumer's stop token for the wait that begins. Runs on the
    // consumer's thread without the mutex; a token already stopped wakes the
    // waiter at once (still through its event loop).
    void watchWaitStop()
    {
        if (!waitStop.stop_possible())
            return;
        ChannelState *self = this;
        onWaitStop.emplace(waitStop, std::function<void()>([self] {
                               QMutexLocker lock(&self->mutex);
                               self->wakeLocked();
                           }));
    }

    // Ends the registration. Never with the mutex held: a callback running on
    // another thread takes it, and this waits for that callback to return.
    void endWaitStop()
    {
        onWaitStop.reset();
        waitStop = {};
    }
};

// One QObject per thread that waits on channels; resumptions are queued to it.
QObject *channelContextForCurrentThread();

} // namespace detail

template <typename T>
class ChannelWriter {
public:
    ChannelWriter() = default;
    explicit ChannelWriter(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    // Ignored after finish/fail or once the consumer is gone.
    void push(T value)
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->finished || m_state->consumerGone.stop_requested())
            return;
        m_state->buffer.push(std::move(value));
        m_state->wakeLocked();
    }
    void finish() { close({}); }
    void fail(std::exception_ptr error) { close(std::move(error)); }
    template <typename E>
    void fail(E error) { close(std::make_exception_ptr(std::move(error))); }

    bool isConsumerGone() const { return m_state->consumerGone.stop_requested(); }
    std::stop_token stopToken() const { return m_state->consumerGone.get_token(); }
    bool isFinished() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->finished;
    }

private:
    void close(std::exception_ptr error)
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->finished)
            return;
        m_state->finished = true;
        m_state->error = std::move(error);
        m_state->wakeLocked();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
class Channel {
public:
    Channel() = default;
    explicit Channel(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Channel(Channel &&) noexcept = default;
    Channel &operator=(Channel &&other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    ~Channel() { release(); }

    bool isValid() const { return m_state != nullptr; }

    // Trivially destructible on purpose: GCC 12 may destroy the temporary of a
    // co_await expression twice. The Channel owns the state while it is awaited,
    // and the state holds the wait's stop token.
    struct NextAwaiter {
        detail::ChannelState<T> *state;

        bool await_ready()
        {
            if (state->waitStop.stop_requested())
                return true;
            QMutexLocker lock(&state->mutex);
            return !state->buffer.empty() || state->finished;
        }
        bool await_suspend(std::coroutine_handle<> h)
        {
            {
                QMutexLocker lock(&state->mutex);
                if (!state->buffer.empty() || state->finished)
                    return false; // filled meanwhile by another thread
                state->waiter = h;
                state->waiterContext = detail::channelContextForCurrentThread();
            }
            state->watchWaitStop();
            return true;
        }
        std::optional<T> await_resume()
        {
            const bool stopped = state->waitStop.stop_requested();
            state->endWaitStop();
            QMutexLocker lock(&state->mutex);
            state->waiter = {};
            if (stopped)
                throw CancelledError();
            if (!state->buffer.empty()) {
                return state->buffer.take();
            }
            if (state->error)
                std::rethrow_exception(state->error);
            return std::nullopt;
        }
    };

    // The next item, or nullopt at the end; rethrows the producer's error.
    // Throws CancelledError when stop is requested before an item arrives
    // (also when it was requested before the call); the channel stays usable.
    NextAwaiter next(std::stop_token stop = {})
    {
        m_state->waitStop = std::move(stop);
        return NextAwaiter{m_state.get()};
    }

    // Items already buffered, without waiting.
    std::optional<T> tryNext()
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->buffer.empty())
            return std::nullopt;
        return m_state->buffer.take();
    }

private:
    void release()
    {
        if (!m_state)
            return;
        m_state->endWaitStop();
        {
            QMutexLocker lock(&m_state->mutex);
            m_state->waiter = {};
            m_state->buffer.clear();
        }
        m_state->consumerGone.request_stop();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<ChannelWriter<T>, Channel<T>> makeChannel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelWriter<T>(state), Channel<T>(state)};
}

// The first `limit` bytes of a body, read up to there and no further (the
// rest is left unread): enough of a failed answer for its reason.
QCoro::Task<QByteArray> readAtMost(Channel<QByteArray> body, qsizetype limit);

} // namespace tandro
