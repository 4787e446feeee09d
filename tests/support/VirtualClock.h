// A clock whose time moves only when the test advances it, running what falls due in order.
#pragma once

#include "base/Clock.h"

#include <QMap>

namespace tandro::test {

// A clock whose time moves only when the test says so. advance() runs every
// callback that falls due, in time order, then lets queued events run so that
// resumed coroutines make progress.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    qint64 monotonicMs() const override { return m_elapsedMs; }
    TimerId callAfter(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    void advance(Duration by);
    // Advances to the next pending callback and runs it; false when none is pending.
    bool advanceToNext();
    int pendingCount() const { return static_cast<int>(m_timers.size()); }

private:
    struct Timer {
        qint64 dueMs;
        TimerId id;
        std::function<void()> fn;
    };
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
    TimerId m_next = 0;
    std::vector<Timer> m_timers;
};

} // namespace tandro::test
