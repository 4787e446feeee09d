// An answer of 100 KB (prose paragraphs and Swift code blocks) streamed in
// 10-character pieces into a chat of 500 messages, one redraw of the list
// per piece: updating the rows, laying out and painting the visible end
// through the window's backing store, as on screen.
// Reports the longest frame (goal: under 16 ms) and the work per kilobyte
// for a 50 KB and a 100 KB answer (equal when the work is linear in the
// answer: `linearity` is the 100 KB figure over the 50 KB one).
#include "ui/chat/ChatMessageList.h"
#include "apply/MarkdownCache.h"
#include "base/Clock.h"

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
    QList<ChatMessage> messages;
    for (int i = 0; i < kHistory; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.isFromUser = i % 2 == 0;
        m.content = {MessageContent::text(m.isFromUser ? QStringLiteral("Question %1 about @View.swift").arg(i)
                                                       : QStringLiteral("Answer %1 with *some* text.\n\nAnd a second paragraph.").arg(i))};
        messages.append(m);
    }
    return messages;
}

struct StreamRun {
    double longestFrameMs = 0;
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
        messages.last().content = {MessageContent::text(text.first(end))};
        list->setMessages(messages, true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        // Paint through the window's backing store, as a shown window does
        // (a render() into an image would walk every row of the chat).
        area.viewport()->update();
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        run.longestFrameMs = std::max(run.longestFrameMs, ms);
        run.totalMs += ms;
    }
    return run;
}

void BM_StreamAnswerIntoLongChat(benchmark::State &state)
{
    StreamRun half;
    StreamRun full;
    for (auto _ : state) {
        half = streamInto(50 * 1024);
        full = streamInto(100 * 1024);
    }
    state.counters["longest_frame_ms"] = full.longestFrameMs;
    state.counters["total_ms_100kb"] = full.totalMs;
    state.counters["ms_per_kb_50kb"] = half.totalMs / 50;
    state.counters["ms_per_kb_100kb"] = full.totalMs / 100;
    state.counters["linearity"] = (full.totalMs / 100) / (half.totalMs / 50);
}
BENCHMARK(BM_StreamAnswerIntoLongChat)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
