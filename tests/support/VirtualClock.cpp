// How the virtual clock keeps its timers and runs those that fall due as the test advances it.
#include "support/VirtualClock.h"

#include <QCoreApplication>

#include <algorithm>

namespace tandro::test {

// Pending callbacks sit in an unsorted list with absolute due times, in milliseconds since the
// start. Time moves only inside advance(), which looks for the earliest entry afresh each round,
// so a callback may add or cancel others. For example, a timer at 100 that schedules another 50
// later has both run within advance(200), which ends at 200.
VirtualClock::VirtualClock(QDateTime start) : m_start(std::move(start)) {}

QDateTime VirtualClock::now() const
{
    return m_start.addMSecs(m_elapsedMs);
}

Clock::TimerId VirtualClock::callAfter(Duration delay, std::function<void()> fn)
{
    const TimerId id = ++m_next;
    m_timers.push_back({m_elapsedMs + std::max<qint64>(0, delay.count()), id, std::move(fn)});
    return id;
}

void VirtualClock::cancel(TimerId id)
{
    std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
}

void VirtualClock::advance(Duration by)
{
    const qint64 target = m_elapsedMs + by.count();
    QCoreApplication::processEvents();
    for (;;) {
        auto due = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer &a, const Timer &b) {
            // Equal due times run in the order they were scheduled.
            return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.id < b.id;
        });
        if (due == m_timers.end() || due->dueMs > target)
            break;
        m_elapsedMs = std::max(m_elapsedMs, due->dueMs);
        // Taken out of the list before it runs, since the callback may itself change the list and
        // invalidate the iterator.
        auto fn = std::move(due->fn);
        m_timers.erase(due);
        fn();
        QCoreApplication::processEvents();
    }
    m_elapsedMs = target;
    QCoreApplication::processEvents();
}

bool VirtualClock::advanceToNext()
{
    if (m_timers.empty())
        return false;
    const auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                      [](const Timer &a, const Timer &b) { return a.dueMs < b.dueMs; });
    advance(Duration(std::max<qint64>(0, due->dueMs - m_elapsedMs)));
    return true;
}

} // namespace tandro::test
