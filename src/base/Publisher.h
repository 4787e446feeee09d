// Publisher: a synchronous announcement to subscribers for non-QObject interfaces, with safe unsubscribe.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A synchronous value announcement that any number of observers subscribe to,
// for interfaces that are not QObjects (the editor observer's project changes,
// the Copilot model list). publish() calls every subscriber in the order they
// subscribed, on the publishing thread. A subscription ends when its
// Subscription handle is destroyed or reset, also from inside a callback; a
// subscriber that ends during a publish is not called after that.
namespace tandro {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    bool isActive() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template <class T>
class Publisher {
public:
    using Handler = std::function<void(const T &)>;

    Publisher() = default;
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    [[nodiscard]] Subscription subscribe(Handler handler)
    {
        const quint64 id = ++m_registry->nextId;
        m_registry->entries.push_back({id, std::make_shared<Handler>(std::move(handler))});
        std::weak_ptr<Registry> weak = m_registry;
        return Subscription([weak, id] {
            if (auto registry = weak.lock())
                std::erase_if(registry->entries, [id](const Entry &e) { return e.id == id; });
        });
    }

    void publish(const T &value) const
    {
        // A copy, so callbacks may subscribe or unsubscribe while it runs.
        const std::vector<Entry> snapshot = m_registry->entries;
        const std::weak_ptr<Registry> weak = m_registry;
        for (const Entry &entry : snapshot) {
            auto registry = weak.lock();
            if (!registry)
                return; // the publisher went away inside a callback
            const bool stillSubscribed = std::any_of(registry->entries.begin(), registry->entries.end(),
                                                     [&entry](const Entry &e) { return e.id == entry.id; });
            if (stillSubscribed)
                (*entry.handler)(value);
        }
    }

    std::size_t subscriberCount() const { return m_registry->entries.size(); }

private:
    struct Entry {
        quint64 id;
        std::shared_ptr<Handler> handler;
    };
    struct Registry {
        quint64 nextId = 0;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace tandro
