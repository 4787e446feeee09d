// An answer of 100 KB (prose paragraphs and Swift code blocks) streamed in
// 10-character pieces into a chat of 500 messages, one redraw of the list
// per piece: updating the rows, laying out and painting the visible end
// through the window's backing store, as on screen.
// Goals: `longest_frame_ms`, the most processor time the main thread spent
// on one frame of the 100 KB answer, at most 12 ms (`longest_frame_wall_ms`
// is the same on the wall clock, which also counts other processes); and
// `linearity` 1: the work grows with the answer, not with its square. It is
// the exponent of a fit of the total work over answers of 25, 50, 75 and
// 100 KB (bench/BenchMain.h).
#include "ui/chat/ChatMessageList.h"
#include "apply/MarkdownCache.h"
#include "base/Clock.h"

#include "BenchMain.h"
#include "ChatHistoryFixture.h"
#include "MainThreadHeartbeat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;

namespace {

constexpr int kHistory = 500;
constexpr int kDelta = 10;

QList<ChatMessage> history()
{
    return bench::chatHistory(kHistory, QStringLiteral("Question %1 about @View.swift"),
                              QStringLiteral("Answer %1 with *some* text.\n\nAnd a second paragraph."));
}

struct StreamRun {
    double longestFrameMs = 0;
    double longestFrameWallMs = 0;
    double totalMs = 0;
};

StreamRun streamInto(qsizetype answerSize)
{
    MarkdownCache::shared().clearCache();
    bench::ChatListWindow window;
    QList<ChatMessage> messages = history();
    window.startAnswer(messages);

    const QString text = bench::proseAndCodeAnswer(answerSize);
    StreamRun run;
    QElapsedTimer clock;
    for (qsizetype end = kDelta; end <= text.size(); end += kDelta) {
        clock.start();
        const qint64 cpuStart = MainThreadHeartbeat::threadCpuNs();
        window.showAnswer(messages, text.first(end), true);
        const double ms = static_cast<double>(MainThreadHeartbeat::threadCpuNs() - cpuStart) / 1e6;
        run.longestFrameMs = std::max(run.longestFrameMs, ms);
        run.longestFrameWallMs = std::max(run.longestFrameWallMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        run.totalMs += ms;
    }
    return run;
}

void BM_StreamAnswerIntoLongChat(benchmark::State &state)
{
    bench::Growth growth;
    StreamRun full;
    for (auto _ : state) {
        for (const int kilobytes : {25, 50, 75, 100}) {
            const StreamRun run = streamInto(kilobytes * 1024);
            growth.add(kilobytes, run.totalMs);
            if (kilobytes == 100)
                full = run;
        }
    }
    state.counters["longest_frame_ms"] = full.longestFrameMs;
    state.counters["longest_frame_wall_ms"] = full.longestFrameWallMs;
    state.counters["total_ms_100kb"] = full.totalMs;
    state.counters["ms_per_kb_100kb"] = full.totalMs / 100;
    state.counters["linearity"] = growth.exponent();
}
BENCHMARK(BM_StreamAnswerIntoLongChat)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
