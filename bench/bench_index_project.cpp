// Index Project on a project of 1,000,000 small files, run as the page's
// button runs it: the indexed files view model's indexProject against the
// fake embeddings backend, then the page's new list of every file (built off
// the main thread, its first page read).
//
// Goals: `longest_stretch_ms` ≤ 100 (the main thread's longest busy stretch,
// its own processor time between two beats of a 1 ms heartbeat) and
// `peak_mb` ≤ 200 (the growth of this process's peak resident memory over
// the whole click). Also reported: `run_peak_mb`, the growth up to the end of
// the indexing run itself (before the page lists the files),
// `longest_stall_ms` on the wall clock, `files` indexed and `total_s`.
//
// The tree is generated once in a temporary folder; TANDRO_BENCH_INDEX_FILES
// sets another number of files, TANDRO_BENCH_INDEX_TREE a tree made before
// (the "App" folder of an earlier run) to index instead. The page's own
// list, loaded when the page opens, is loaded before the click is measured.

#include "../tests/xcode/FakeEditorState.h"
#include "BenchMain.h"
#include "MainThreadHeartbeat.h"
#include "access/APIService.h"
#include "index/EmbeddingService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TokenFixture.h"
#include "ui/models/IndexedFilesViewModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace tandro;

namespace {

int benchFileCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("TANDRO_BENCH_INDEX_FILES", &ok);
    return ok && count > 0 ? count : 1'000'000;
}

// `count` small Swift files, 1,000 to a folder, written once.
QString projectTree(int count)
{
    const QString given = qEnvironmentVariable("TANDRO_BENCH_INDEX_TREE");
    if (!given.isEmpty())
        return given;
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return dir->path() + QStringLiteral("/App");
    dir = std::make_unique<QTemporaryDir>();
    const QString root = dir->path() + QStringLiteral("/App");
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/Module%1/Group%2").arg(i / 100'000).arg(i / 1'000 % 100);
        if (i % 1'000 == 0)
            QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/File%1.swift").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            qFatal("cannot write the project's files");
        const QByteArray text = "struct View" + QByteArray::number(i) + " { let a = \"abcd\" }\n";
        if (::write(fd, text.constData(), size_t(text.size())) != text.size())
            qFatal("cannot write the project's files");
        ::close(fd);
    }
    return root;
}

void BM_IndexProjectFromThePage(benchmark::State &state)
{
    const int count = benchFileCount();
    const QString root = projectTree(count);
    QTemporaryDir indexes;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    test::FakeHttpServer server;
    server.on("POST", QStringLiteral("/api/v1/ai/embeddings"), [](const test::RecordedRequest &request) {
        QJsonArray vectors;
        for (const QJsonValue &text : request.json().value(QStringLiteral("texts")).toArray()) {
            const QString t = text.toString();
            vectors.append(QJsonArray{double(t.count(u'a')), double(t.count(u'b')), double(t.size()), 1.0});
        }
        return test::FakeHttpServer::json(200, QJsonObject{{"embeddings", vectors}});
    });
    auto api = std::make_shared<APIService>(
        server.url(), test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(), QStringLiteral("access"),
                                               QStringLiteral("refresh")));
    auto coordinator = std::make_shared<ProjectDatabaseCoordinator>(indexes.path() + QStringLiteral("/Indexes"));
    auto editor = std::make_shared<test::FakeEditorState>();
    CodeContext context;
    context.projectPath = root;
    context.fileName = QStringLiteral("File0.swift");
    editor->context = context;

    for (auto _ : state) {
        auto service = std::make_shared<EmbeddingService>(api, coordinator);
        ui::IndexedFilesViewModel viewModel(service, coordinator, editor);
        // The harness's record of requests is let go as the run goes.
        QObject::connect(service.get(), &EmbeddingService::progressChanged, &server,
                         [&server] { server.clearRequests(); });
        qint64 runPeak = 0;
        MainThreadHeartbeat::Figures runFigures;
        MainThreadHeartbeat heartbeat;
        QObject::connect(service.get(), &EmbeddingService::isIndexingChanged, &server,
                         [&runPeak, &runFigures, &heartbeat, &service] {
                             if (!service->isIndexing()) {
                                 runPeak = bench::statusBytes("VmHWM:");
                                 runFigures = heartbeat.figures();
                             }
                         });

        // The page opened: its list is loaded before the click.
        if (!test::spinUntilSpawnedTasksEnd(3'600'000))
            return state.SkipWithError("the page's list did not load");

        bench::resetPeakMemory();
        const qint64 before = bench::statusBytes("VmRSS:");
        heartbeat.start();
        const auto started = std::chrono::steady_clock::now();
        QCoro::waitFor(viewModel.indexProject());
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        heartbeat.stop();
        const qint64 peak = bench::statusBytes("VmHWM:") - before;

        if (viewModel.indexingResult().kind != ui::IndexingResult::Kind::success)
            return state.SkipWithError("the run did not succeed");
        const MainThreadHeartbeat::Figures figures = heartbeat.figures();
        state.SetIterationTime(total);
        state.counters["longest_stretch_ms"] = figures.longestBusyMs;
        state.counters["longest_stall_ms"] = figures.longestStallMs;
        state.counters["peak_mb"] = double(peak) / (1024 * 1024);
        state.counters["run_peak_mb"] = double(runPeak - before) / (1024 * 1024);
        state.counters["run_stretch_ms"] = runFigures.longestBusyMs;
        state.counters["files"] = double(viewModel.indexingResult().indexed);
        state.counters["total_s"] = total;
    }
}

} // namespace

BENCHMARK(BM_IndexProjectFromThePage)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

TANDRO_BENCH_MAIN()
