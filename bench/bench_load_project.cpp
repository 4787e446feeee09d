// A project of 100,000 files: the project walk of the file tree, the grep
// and the file-name rules (hidden entries, build products, dependencies and
// images skipped by fixed rules), beside a bare recursive listing of the same
// folder with std::filesystem in the same run. Counter `ratio`: the walk's
// time over the bare listing's. The files are empty, so the figure is the
// walk and its rules, not reading; bench_grep_project measures the search.
#include "agent/tools/ProjectWalk.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

using namespace tandro;

namespace {

constexpr int loadProjectFiles = 100000;

// 100,000 files in 1,000 folders three levels deep; one folder in ten is a
// build product, dependency or hidden folder the rules skip, and one file in
// twenty is an image.
QString loadProjectTree()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return dir->path();
    dir = std::make_unique<QTemporaryDir>();
    const char *const skipped[] = {"build", "DerivedData", "Pods", "node_modules", ".git"};
    int files = 0;
    for (int folder = 0; files < loadProjectFiles; ++folder) {
        QString path = dir->path() + QStringLiteral("/Module%1/Group%2").arg(folder / 100).arg(folder / 10 % 10);
        path += folder % 10 == 9 ? QStringLiteral("/") + QLatin1String(skipped[folder / 10 % std::size(skipped)])
                                 : QStringLiteral("/Sources%1").arg(folder % 10);
        QDir().mkpath(path);
        for (int file = 0; file < 100 && files < loadProjectFiles; ++file, ++files) {
            QFile f(path + (file % 20 == 0 ? QStringLiteral("/Image%1.png") : QStringLiteral("/File%1.swift")).arg(file));
            if (!f.open(QIODevice::WriteOnly))
                qFatal("cannot create the project's files");
        }
    }
    return dir->path();
}

std::size_t bareListing(const QString &root)
{
    std::size_t count = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root.toStdString()))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

void projectWalk100k(benchmark::State &state)
{
    const auto rules = static_cast<WalkRules>(state.range(0));
    const QString root = loadProjectTree();
    double ours = 0;
    double bare = 0;
    std::size_t walked = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        walked = walkProject(root, rules).size();
        const qint64 t1 = timer.nsecsElapsed();
        const std::size_t listed = bareListing(root);
        const qint64 t2 = timer.nsecsElapsed();
        if (listed != std::size_t(loadProjectFiles) || walked == 0 || walked >= listed)
            qFatal("the walk did not skip what its rules skip");
        ours += double(t1);
        bare += double(t2 - t1);
        state.SetIterationTime(double(t1) / 1e9);
    }
    state.counters["files"] = double(walked);
    state.counters["bare_ms"] = bare / 1e6 / double(state.iterations());
    state.counters["ratio"] = ours / bare;
}

} // namespace

BENCHMARK(projectWalk100k)
    ->ArgName("rules")
    ->Arg(int(WalkRules::fileTree))
    ->Arg(int(WalkRules::grep))
    ->Arg(int(WalkRules::fileNames))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

TANDRO_BENCH_MAIN()
