// grep_project's search beside ripgrep on the same tree and expressions.
//
// The tree is the folder named by TANDRO_BENCH_TREE, or 50,000 generated
// source files. Each expression runs once through our search and once through
// `rg -i -n`; the counter `ratio` is our time over ripgrep's (goal: at most 1.5).
#include "agent/tools/ProjectSearch.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

using namespace tandro;

namespace {

// 50,000 source-like files of 40 lines in 500 folders, two levels deep: common
// keywords, generated identifiers, numbers, and now and then the words the
// expressions look for.
QString generatedTree()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return dir->path();
    dir = std::make_unique<QTemporaryDir>();
    std::mt19937 random(42);
    const char *const keywords[] = {"let", "var", "func", "return", "self", "if", "guard", "else", "struct", "case"};
    const char *const syllables[] = {"view", "model", "state", "data", "item", "list", "cell", "load", "save", "user",
                                     "name", "count", "index", "value", "result", "error", "store", "cache"};
    auto identifier = [&] {
        QByteArray word = syllables[random() % std::size(syllables)];
        const int parts = 1 + int(random() % 3);
        for (int i = 1; i < parts; ++i) {
            QByteArray next = syllables[random() % std::size(syllables)];
            next[0] = char(next[0] - 'a' + 'A');
            word += next;
        }
        if (random() % 400 == 0)
            word += QByteArray::number(1000 + int(random() % 9000));
        return word;
    };
    for (int folder = 0; folder < 500; ++folder) {
        const QString path = dir->path() + QStringLiteral("/Module%1/Sources%2").arg(folder / 20).arg(folder % 20);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QByteArray text;
            for (int line = 0; line < 40; ++line) {
                text += QByteArray(4 * int(random() % 4), ' ');
                for (int w = 0; w < 6; ++w) {
                    const auto roll = random() % 1000;
                    if (roll == 0)
                        text += "needleLiteral";
                    else if (roll < 3)
                        text += "config";
                    else if (roll < 400)
                        text += keywords[random() % std::size(keywords)];
                    else
                        text += identifier();
                    text += w == 5 ? "\n" : " ";
                }
            }
            QFile out(path + QStringLiteral("/File%1.swift").arg(file));
            if (out.open(QIODevice::WriteOnly))
                out.write(text);
        }
    }
    return dir->path();
}

QString benchTree()
{
    const QByteArray named = qgetenv("TANDRO_BENCH_TREE");
    return named.isEmpty() ? generatedTree() : QString::fromLocal8Bit(named);
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void grepBesideRipgrep(benchmark::State &state, const char *expression)
{
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    if (rg.isEmpty()) {
        state.SkipWithError("rg not found: run scripts/setup");
        return;
    }
    const QString tree = benchTree();
    const QStringList rgArguments{QStringLiteral("-i"), QStringLiteral("-n"), QStringLiteral("--no-messages"),
                                  QStringLiteral("-e"), QString::fromUtf8(expression), tree};
    auto runRipgrep = [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(rg, rgArguments);
        process.waitForFinished(-1);
    };
    runRipgrep(); // both read from a warm file cache

    ProjectGrepOptions options;
    options.limit = 1'000'000'000;
    options.timeBudget = std::chrono::minutes(10);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ProjectGrepResult result = grepProject(tree, {QString::fromUtf8(expression)}, options);
        const auto ours = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(result.count);

        const auto rgStart = std::chrono::steady_clock::now();
        runRipgrep();
        const auto theirs = std::chrono::steady_clock::now() - rgStart;

        state.SetIterationTime(seconds(ours));
        state.counters["matches"] = double(result.count);
        state.counters["ours_s"] = seconds(ours);
        state.counters["rg_s"] = seconds(theirs);
        state.counters["ratio"] = seconds(ours) / seconds(theirs);
    }
}

} // namespace

BENCHMARK_CAPTURE(grepBesideRipgrep, literal, "needleLiteral")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, word, "\\bconfig\\b")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, no_literal, "[a-z]+[0-9]{4}\\b")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
