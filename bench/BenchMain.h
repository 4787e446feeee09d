// The benchmarks' entry with a Qt application object, and the figures they share (medians, growth).
#pragma once

// The entry of a benchmark whose code needs the Qt application object (event
// loop, timers, QCoro): write TANDRO_BENCH_MAIN() once at the end of the file.
// And the figures benchmarks share: medians and the growth of a cost with
// the size of its input. Both entries set the allocator as the program does
// (keepLargeBlocksMapped), so that a benchmark grows its buffers as the app does.
#include "base/FreedMemory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#define TANDRO_BENCH_MAIN()                                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        tandro::keepLargeBlocksMapped();                                                                               \
        QCoreApplication app(argc, argv);                                                                              \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                        \
            return 1;                                                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }

// The same for a benchmark that shows widgets: a QApplication, offscreen
// unless QT_QPA_PLATFORM says otherwise. Needs <QApplication>.
#define TANDRO_WIDGETS_BENCH_MAIN()                                                                                    \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        tandro::keepLargeBlocksMapped();                                                                               \
        QApplication app(argc, argv);                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                            \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }

namespace tandro::bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// How a cost grows with the size of its input, from every (size, cost)
// measured in one run: the median cost of each size, then the slope of a
// least-squares line through log(cost) over log(size). The counter
// `linearity` is that exponent: 1 when the cost grows with the size, 2 when
// it grows with its square. One slow sample on a busy machine moves a median
// little and a fit over several sizes less than a quotient of two figures.
class Growth {
public:
    void add(double size, double cost) { m_costs[size].push_back(cost); }

    double exponent() const
    {
        std::vector<std::pair<double, double>> points;
        for (const auto &[size, costs] : m_costs)
            points.emplace_back(std::log(size), std::log(median(costs)));
        if (points.size() < 2)
            return 0;
        double meanX = 0;
        double meanY = 0;
        for (const auto &[x, y] : points) {
            meanX += x;
            meanY += y;
        }
        meanX /= double(points.size());
        meanY /= double(points.size());
        double covariance = 0;
        double variance = 0;
        for (const auto &[x, y] : points) {
            covariance += (x - meanX) * (y - meanY);
            variance += (x - meanX) * (x - meanX);
        }
        return variance > 0 ? covariance / variance : 0;
    }

    // The median cost measured at one size.
    double medianAt(double size) const
    {
        const auto it = m_costs.find(size);
        return it == m_costs.end() ? 0 : median(it->second);
    }

private:
    std::map<double, std::vector<double>> m_costs;
};

// A figure of this process's from /proc/self/status in bytes ("VmRSS:" its
// resident memory, "VmHWM:" the peak of it so far), or 0.
inline qint64 statusBytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Starts a new peak: the kernel sets the peak resident size to the current one.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace tandro::bench
