// grep_project's search beside ripgrep on the same tree and expressions.
//
// Four trees: the folder named by TANDRO_BENCH_TREE, or 50,000 generated source
// files; one 1 GiB text file beside 1,000 small ones; 150,000 small files of
// five lines (a tree of installed packages); and 1,000,000 such files (about
// 4 GB of disk), each written into a temporary folder when its first case runs
// and removed when the program ends.
// Each expression runs once through our search, bounded as the tool bounds its
// listing (the entries past it are counted, not kept), and once through
// `rg -i -n`, whose output is read through a pipe and counted (ripgrep stops at
// the first match when its output is the null device). Both must report the
// same number of matching lines, listed and left out, or the case fails. Counters: `ratio`, our time over
// ripgrep's (goal: at most 2; at most 1.2 on the 150,000 small files, against
// `rg --no-ignore` there, which reads every file as we do, and on the
// 1,000,000 files), `peak_mb`, the growth of this process's peak resident
// memory during our search (goal: under 64 MB on the big file), and `cores`,
// the processors this process may run on: run it under `taskset` to compare
// (bench/README.md), our time must not grow with the cores.
#include "agent/tools/ProjectSearch.h"
#include "agent/tools/ToolExecutor.h"

#include "BenchMain.h"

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

#include <sched.h>

using namespace tandro;

namespace {

// Source-like text: `lines` lines of six words in four indentations, common
// keywords, generated identifiers, numbers, and now and then the words the
// expressions look for.
QByteArray sourceText(std::mt19937 &random, int lines)
{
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
    QByteArray text;
    for (int line = 0; line < lines; ++line) {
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
    return text;
}

// 50,000 files of 40 lines in 500 folders, two levels deep.
QString generatedTree()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return dir->path();
    dir = std::make_unique<QTemporaryDir>();
    std::mt19937 random(42);
    for (int folder = 0; folder < 500; ++folder) {
        const QString path = dir->path() + QStringLiteral("/Module%1/Sources%2").arg(folder / 20).arg(folder % 20);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile out(path + QStringLiteral("/File%1.swift").arg(file));
            if (out.open(QIODevice::WriteOnly))
                out.write(sourceText(random, 40));
        }
    }
    return dir->path();
}

// One 1 GiB log of source-like lines (an 8 MiB block written 128 times) beside
// 1,000 files of 40 lines in 10 folders.
QString bigFileTree()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return dir->path();
    dir = std::make_unique<QTemporaryDir>();
    std::mt19937 random(7);
    for (int folder = 0; folder < 10; ++folder) {
        const QString path = dir->path() + QStringLiteral("/Sources%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile out(path + QStringLiteral("/File%1.swift").arg(file));
            if (out.open(QIODevice::WriteOnly))
                out.write(sourceText(random, 40));
        }
    }
    QByteArray block;
    while (block.size() < 8 * 1024 * 1024)
        block += sourceText(random, 1000);
    block.truncate(block.lastIndexOf('\n') + 1);
    QFile log(dir->path() + QStringLiteral("/build.log"));
    if (log.open(QIODevice::WriteOnly)) {
        for (qint64 written = 0; written < (qint64(1) << 30); written += block.size())
            log.write(block);
    }
    return dir->path();
}

// `folders` folders of 100 files of 5 lines, three levels deep
// (packages/package<n>/lib<m>/src, `libs` libraries to a package).
std::unique_ptr<QTemporaryDir> packagesTree(int folders, int libs, unsigned seed)
{
    auto dir = std::make_unique<QTemporaryDir>();
    std::mt19937 random(seed);
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = dir->path() + QStringLiteral("/packages/package%1/lib%2/src")
                                               .arg(folder / libs)
                                               .arg(folder % libs);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile out(path + QStringLiteral("/index%1.js").arg(file));
            if (out.open(QIODevice::WriteOnly))
                out.write(sourceText(random, 5));
        }
    }
    return dir;
}

// 150,000 files in 1,500 folders.
QString smallFilesTree()
{
    static std::unique_ptr<QTemporaryDir> dir = packagesTree(1500, 15, 11);
    return dir->path();
}

// 1,000,000 files in 10,000 folders.
QString manyFilesTree()
{
    static std::unique_ptr<QTemporaryDir> dir = packagesTree(10000, 100, 13);
    return dir->path();
}

// The processors this process may run on.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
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

// ripgrep's matching lines: one per line of its output.
qint64 runRipgrep(const QString &rg, const QStringList &arguments)
{
    QProcess process;
    process.setReadChannel(QProcess::StandardOutput);
    process.start(rg, arguments);
    qint64 lines = 0;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (!process.bytesAvailable())
            process.waitForReadyRead(-1);
        const QByteArray chunk = process.readAll();
        lines += chunk.count('\n');
    }
    return lines;
}

void grepBesideRipgrep(benchmark::State &state, QString (*makeTree)(), const char *expression, bool noIgnore = false)
{
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    if (rg.isEmpty()) {
        state.SkipWithError("rg not found: run scripts/setup");
        return;
    }
    const QString tree = makeTree();
    QStringList rgArguments{QStringLiteral("-i"), QStringLiteral("-n"), QStringLiteral("--no-messages")};
    if (noIgnore)
        rgArguments << QStringLiteral("--no-ignore");
    rgArguments << QStringLiteral("-e") << QString::fromUtf8(expression) << tree;
    runRipgrep(rg, rgArguments); // both read from a warm file cache

    ProjectGrepOptions options;
    options.limit = 1'000'000'000;
    options.timeBudget = std::chrono::minutes(10);
    options.listingLimitBytes = ToolExecutor::resultLimitBytes - 1024; // as grep_project's
    for (auto _ : state) {
        bench::resetPeakMemory();
        const qint64 before = bench::statusBytes("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const ProjectGrepResult result = grepProject(tree, {QString::fromUtf8(expression)}, options);
        const auto ours = std::chrono::steady_clock::now() - start;
        const qint64 peak = bench::statusBytes("VmHWM:") - before;
        const qint64 matches = qint64(result.count) + qint64(result.leftOut);
        benchmark::DoNotOptimize(matches);

        const auto rgStart = std::chrono::steady_clock::now();
        const qint64 rgLines = runRipgrep(rg, rgArguments);
        const auto theirs = std::chrono::steady_clock::now() - rgStart;

        state.SetIterationTime(seconds(ours));
        state.counters["matches"] = double(matches);
        state.counters["listed"] = double(result.count);
        state.counters["rg_matches"] = double(rgLines);
        state.counters["ours_s"] = seconds(ours);
        state.counters["rg_s"] = seconds(theirs);
        state.counters["ratio"] = seconds(ours) / seconds(theirs);
        state.counters["peak_mb"] = double(peak) / (1024 * 1024);
        state.counters["cores"] = usableCores();
        if (rgLines != matches || result.endedEarly) {
            const std::string why = "ours and ripgrep differ: " + std::to_string(matches) + " against " +
                                    std::to_string(rgLines) + " matching lines " + result.note.toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
}

} // namespace

BENCHMARK_CAPTURE(grepBesideRipgrep, literal, benchTree, "needleLiteral")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, word, benchTree, "\\bconfig\\b")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, no_literal, benchTree, "[a-z]+[0-9]{4}\\b")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, big_file_literal, bigFileTree, "needleLiteral")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, big_file_word, bigFileTree, "\\bconfig\\b")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, small_files_literal, smallFilesTree, "needleLiteral", true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, small_files_word, smallFilesTree, "\\bconfig\\b", true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, many_files_literal, manyFilesTree, "needleLiteral", true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grepBesideRipgrep, many_files_word, manyFilesTree, "\\bconfig\\b", true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
