// assignProperty(): a QObject property setter that emits its notify signal on change or on every set.
#pragma once

#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

// Observable state of QObject properties. A property setter assigns its member
// and emits the property's NOTIFY signal under one of two rules:
//
//   class Session : public QObject {
//       Q_OBJECT
//       Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
//   public:
//       void setUserId(QString v) { assignProperty(this, m_userId, std::move(v), &Session::userIdChanged); }
//       void setTick(int v) { assignProperty(this, m_tick, v, &Session::tickChanged, NotifyRule::everyAssignment); }
//   Q_SIGNALS:
//       void userIdChanged();
//       void tickChanged(int tick);   // a signal may also carry the new value
//   ...
//
// Use everyAssignment where observers must see each write, even of an equal
// value (for example a counter that views animate on); otherwise whenChanged.
namespace tandro {

enum class NotifyRule {
    whenChanged,     // emit only when the new value differs (operator==)
    everyAssignment, // emit on every assignment
};

// Assigns value to member and emits signal (with no argument, or with the new
// value) as the rule says. Returns whether it emitted.
template <class Owner, class T, class U, class Signal>
bool assignProperty(Owner *owner, T &member, U &&value, Signal signal,
                    NotifyRule rule = NotifyRule::whenChanged)
{
    static_assert(std::is_base_of_v<QObject, Owner>);
    if (rule == NotifyRule::whenChanged && member == value)
        return false;
    member = std::forward<U>(value);
    if constexpr (std::is_invocable_v<Signal, Owner *>)
        Q_EMIT std::invoke(signal, owner);
    else
        Q_EMIT std::invoke(signal, owner, member);
    return true;
}

} // namespace tandro
