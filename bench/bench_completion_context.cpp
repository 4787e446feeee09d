// Building the text of one inline-completion request in a 1 MB Swift file:
// the lines after the cursor, the outline of the whole file and the stop
// sequences. It runs on the main thread after every typing pause, so it must
// stay well under a frame (goal: 5 ms). The counter goal_ratio is the time
// per request over 5 ms (below 1 meets the goal).
#include "services/SwiftCodeCondenser.h"
#include "xcode/AutocompleteService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

using namespace tandro;

namespace {

const QString &completionBenchSource()
{
    static const QString text = [] {
        static const char *const shapes[] = {
            "struct Model%1 {",
            "    var name: String = \"model %1\"",
            "    private var cache: [String: Int] = [:]",
            "    func total(_ values: [Int]) -> Int {",
            "        let sum = values.reduce(0, +) // adds them up",
            "        return sum * %1",
            "    }",
            "    var label: String {",
            "        get { \"label %1\" }",
            "    }",
            "}",
            "",
        };
        QString out;
        for (int i = 0; out.size() < 1024 * 1024; ++i)
            out += QString::fromLatin1(shapes[i % 12]).arg(i) + QLatin1Char('\n');
        return out;
    }();
    return text;
}

void BM_RequestContextOf1MBFile(benchmark::State &state)
{
    const QString &source = completionBenchSource();
    const QStringList lines = source.split(QLatin1Char('\n'));
    const qsizetype lineIndex = lines.size() / 2;
    CodeContext context;
    context.currentLine = lines.at(lineIndex);
    context.numberCurrentLine = lineIndex + 1;
    context.cursorPosition = context.currentLine.size() / 2;
    context.previousLines = lines.mid(lineIndex - 20, 20);
    context.fileContent = source;
    const SwiftCodeCondenser condenser(AutocompleteService::maxOutlineCharacters);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        AutocompleteRequestContext request = AutocompleteService::buildRequestContext(context, condenser);
        benchmark::DoNotOptimize(request);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["goal_ratio"] = benchmark::Counter(seconds / 5e-3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RequestContextOf1MBFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
