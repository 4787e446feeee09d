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
constexpr int kWidth = 440;
constexpr int kScreen = 700;

QString streamedAnswer(qsizetype size)
{
    const QString paragraph = QStringLiteral(
        "The view keeps its **state** in a `@State` property, and the body reads it on every update. "
        "When the user taps the button the count grows by one, and *SwiftUI* draws the text again. "
        "See [the guide](https://example.com/guide) for more on state and bindings.\n\n");
    const QString block = QStringLiteral(
        "```swift\nstruct CounterView: View {\n    @State private var count = 0\n\n"
        "    var body: some View {\n        Button(\"Tapped \\(count) times\") { count += 1 }\n"
        "            .padding(.horizontal, 12)\n    }\n}\n```\n\n");
    QString text;
    int i = 0;
    while (text.size() < size)
        text += (++i % 4 == 0) ? block : paragraph;
    text.truncate(size);
    return text;
}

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
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *list = new ChatMessageList(nullptr, Clock::system());
    area.setWidget(list);
    area.resize(kWidth, kScreen);
    area.show();
    QList<ChatMessage> messages = history();
    ChatMessage answer;
    answer.id = QUuid::createUuid();
    answer.content = {MessageContent::text(QString())};
    messages.append(answer);
    list->setMessages(messages, true);
    QCoreApplication::processEvents();
    // The window shows the end of the conversation when the answer starts
    // (the question was just sent): settle there before timing frames.
    for (int i = 0; i < 3; ++i) {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }

    const QString text = streamedAnswer(answerSize);
    StreamRun run;
    QElapsedTimer clock;
    for (qsizetype end = kDelta; end <= text.size(); end += kDelta) {
        clock.start();
        const qint64 cpuStart = MainThreadHeartbeat::threadCpuNs();
        messages.last().content = {MessageContent::text(text.first(end))};
        list->setMessages(messages, true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        // Paint through the window's backing store, as a shown window does
        // (a render() into an image would walk every row of the chat).
        area.viewport()->update();
        QCoreApplication::processEvents();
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
