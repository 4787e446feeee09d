// The memory an apply and its Undo take beside the file they write: a change
// set that rewrites one file of 25 and of 100 MB, run as the chat runs it
// (snapshot into the store, the write, the record of what it wrote), then
// undone. The baseline is the file's size; `ratio` is the highest resident
// memory the step added over it (goal: at most 3). The change's new text is
// made before the step is measured: it is the change set the apply is given.
#include "apply/CodeFileApplier.h"
#include "apply/FileCheckpointService.h"
#include "store/SwiftDataContainer.h"
#include "support/Sync.h"

#include "BenchMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>

using namespace tandro;

namespace {

// A line of /proc/self/status, in kB.
qint64 statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ':';
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}

// Starts the high-water mark afresh from what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QByteArray lines(qint64 bytes, char letter)
{
    QByteArray out;
    out.reserve(bytes);
    for (qint64 i = 0; out.size() < bytes; ++i)
        out += "let value" + QByteArray::number(i) + " = \"" + QByteArray(40, letter) + "\"\n";
    out.truncate(bytes);
    return out;
}

void ApplyAndUndo(benchmark::State &state)
{
    const qint64 size = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    {
        QFile file(project + QStringLiteral("/Big.swift"));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the project file");
        file.write(lines(size, 'a'));
    }
    auto opened = SwiftDataContainer::open(dir.filePath(QStringLiteral("store")));
    if (!opened.container)
        qFatal("%s", qPrintable(opened.fatalMessage));
    FileCheckpointService checkpoints(opened.container->mainContext());

    double applyRatio = 0;
    double undoRatio = 0;
    for (auto _ : state) {
        const QUuid changeSet = QUuid::createUuid();
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.fileName = QStringLiteral("Big.swift");
        change.filePath = QStringLiteral("Big.swift");
        change.suggestionType = QStringLiteral("rewrite");
        change.codeSnippet = QString::fromLatin1(lines(size, 'b'));

        resetPeak();
        const qint64 before = statusKb("VmRSS");
        test::runSync(checkpoints.createCheckpoint(changeSet, {change.filePath}, project));
        CodeFileApplier applier(project, nullptr, nullptr);
        test::runSync(applier.apply(change));
        test::runSync(checkpoints.recordApplied(changeSet, project));
        applyRatio = double(statusKb("VmHWM") - before) * 1024 / double(size);

        change = {};
        resetPeak();
        const qint64 beforeUndo = statusKb("VmRSS");
        if (!test::runSync(checkpoints.restoreCheckpoint(changeSet, project)).succeeded())
            qFatal("the undo failed");
        undoRatio = double(statusKb("VmHWM") - beforeUndo) * 1024 / double(size);
    }
    state.counters["ratio"] = applyRatio;
    state.counters["undoRatio"] = undoRatio;
}

} // namespace

BENCHMARK(ApplyAndUndo)->Arg(25)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

TANDRO_BENCH_MAIN()
