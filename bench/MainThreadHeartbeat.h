// A 1 ms heartbeat on the main thread that measures the event loop's longest stall (wall and CPU time).
#pragma once

// A 1 ms heartbeat on the main thread: the longest gap between two beats, less
// the millisecond, is the longest stall of the event loop. Measured twice: on
// the wall clock (which also counts time the system gave to other processes)
// and on the main thread's own processor time (what our code spent).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

class MainThreadHeartbeat {
public:
    MainThreadHeartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            m_longestGap = std::max(m_longestGap, now - m_lastBeat);
            m_longestGapCpu = std::max(m_longestGapCpu, cpu - m_lastBeatCpu);
            m_lastBeat = now;
            m_lastBeatCpu = cpu;
        });
    }

    void start()
    {
        m_clock.start();
        m_lastBeat = 0;
        m_lastBeatCpu = threadCpuNs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    struct Figures {
        double longestStallMs = 0;
        double longestBusyMs = 0;
    };
    Figures figures() const
    {
        return {double(std::max<qint64>(0, m_longestGap - 1000000)) / 1e6, double(m_longestGapCpu) / 1e6};
    }

    // The counters longest_stall_ms and longest_busy_ms.
    void report(benchmark::State &state) const
    {
        const Figures f = figures();
        state.counters["longest_stall_ms"] = f.longestStallMs;
        state.counters["longest_busy_ms"] = f.longestBusyMs;
    }

    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    qint64 m_lastBeatCpu = 0;
    qint64 m_longestGap = 0;
    qint64 m_longestGapCpu = 0;
};
