// An answer of 10,000 small code blocks (a line of prose and a one-line
// Swift block each, about 400 KB) in a chat of 20 messages, through the
// message list and its rows as the window shows them: streamed in pieces of
// 8 KB, one redraw of the list per piece, then reopened (a new list given
// the whole chat, shown at its end, as History opens it) and scrolled from
// end to top. A 1 ms heartbeat on the main thread measures the longest stall
// of each (`longest_busy_ms` is the longest on the main thread's processor
// time, which a busy machine does not stretch). Goals: `stream_stall_ms`,
// `reopen_stall_ms` and `scroll_stall_ms` under 100 ms. `ratio` is the longest stall of the 10,000 blocks over that
// of the same road with 100 blocks, run in the same process: near 1 when the
// cost does not grow with the number of blocks.
#include "ui/chat/ChatMessageList.h"
#include "agent/StreamingResponseHandler.h"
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

constexpr int kHistory = 20;
constexpr qsizetype kPerFrame = 8 * 1024;

QString blocksAnswer(int blocks)
{
    QString text;
    for (int i = 0; i < blocks; ++i)
        text += QStringLiteral("Step %1:\n```swift\nlet value%1 = %1\n```\n").arg(i);
    return text;
}

QList<ChatMessage> history()
{
    return bench::chatHistory(kHistory, QStringLiteral("Question %1"),
                              QStringLiteral("Answer %1 with *some* text."));
}

struct Stalls {
    double stream = 0;
    double reopen = 0;
    double scroll = 0;
    double busy = 0; // the longest on the main thread's processor time
    double streamBusy = 0;
    double reopenBusy = 0;
    double longest() const { return std::max({stream, reopen, scroll}); }
};

Stalls runBlocks(int blocks)
{
    MarkdownCache::shared().clearCache();
    const QString text = blocksAnswer(blocks);
    Stalls stalls;
    QList<ChatMessage> messages = history();
    {
        bench::ChatListWindow window;
        window.startAnswer(messages);
        MainThreadHeartbeat heartbeat;
        heartbeat.start();
        GrowingText streamed;
        for (qsizetype start = 0; start < text.size(); start += kPerFrame) {
            streamed.append(QStringView(text).sliced(start, std::min(kPerFrame, text.size() - start)));
            window.showAnswer(messages, streamed.text(), true);
        }
        window.list->setMessages(messages, false);
        window.toEnd();
        heartbeat.stop();
        stalls.stream = heartbeat.figures().longestStallMs;
        stalls.busy = heartbeat.figures().longestBusyMs;
        stalls.streamBusy = stalls.busy;
    }
    MarkdownCache::shared().clearCache();
    bench::ChatListWindow window;
    MainThreadHeartbeat heartbeat;
    heartbeat.start();
    window.list->setMessages(messages, false);
    for (int i = 0; i < 5; ++i)
        window.toEnd();
    window.area.grab();
    heartbeat.stop();
    stalls.reopen = heartbeat.figures().longestStallMs;
    stalls.reopenBusy = heartbeat.figures().longestBusyMs;
    stalls.busy = std::max(stalls.busy, stalls.reopenBusy);

    MainThreadHeartbeat scrolling;
    scrolling.start();
    QScrollBar *bar = window.area.verticalScrollBar();
    for (int value = bar->maximum(); value > 0; value -= bench::kListScreen / 2) {
        bar->setValue(value);
        window.area.viewport()->update();
        QCoreApplication::processEvents();
    }
    scrolling.stop();
    stalls.scroll = scrolling.figures().longestStallMs;
    stalls.busy = std::max(stalls.busy, scrolling.figures().longestBusyMs);
    return stalls;
}

void BM_TenThousandCodeBlocks(benchmark::State &state)
{
    Stalls small;
    Stalls big;
    runBlocks(100); // the first window, fonts and styles are made once
    for (auto _ : state) {
        small = runBlocks(100);
        big = runBlocks(10000);
    }
    state.counters["stream_stall_ms"] = big.stream;
    state.counters["reopen_stall_ms"] = big.reopen;
    state.counters["scroll_stall_ms"] = big.scroll;
    state.counters["longest_busy_ms"] = big.busy;
    state.counters["stream_busy_ms"] = big.streamBusy;
    state.counters["reopen_busy_ms"] = big.reopenBusy;
    state.counters["baseline_stall_ms"] = small.longest();
    state.counters["ratio"] = big.longest() / std::max(small.longest(), 1.0);
}
BENCHMARK(BM_TenThousandCodeBlocks)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
