#pragma once

// The entry of a benchmark whose code needs the Qt application object (event
// loop, timers, QCoro): write TANDRO_BENCH_MAIN() once at the end of the file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#define TANDRO_BENCH_MAIN()                                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                        \
            return 1;                                                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
