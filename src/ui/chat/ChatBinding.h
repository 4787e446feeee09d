// A two-way binding handed to a chat component: it reads the owner's value and writes changes back.
#pragma once

#include <functional>

namespace tandro::ui {

// A two-way binding handed to a chat component: it reads the owner's value
// and writes changes back to it. The owner tells the component to refresh
// when the value changes on its side.
template <typename T>
struct ChatBinding {
    std::function<T()> get;
    std::function<void(T)> set;

    T operator()() const { return get ? get() : T{}; }
    void write(T value) const
    {
        if (set)
            set(std::move(value));
    }
};

} // namespace tandro::ui
