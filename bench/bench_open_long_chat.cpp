// Opening a chat of 1,000 messages (from the history, or a reload) in the
// message list of a shown window, to its first painted frame at the end of
// the conversation; beside opening a chat of 10 messages in the same run.
// Then scrolling the long chat from its end to its top in steps of 120
// points, one step per 16 ms frame, as a quick wheel does.
// Goals: `ratio`, the long chat's opening time over the short one's, at most
// 2; `longest_scroll_frame_ms`, the longest time the main thread was busy
// (its own processor time between two beats of a 1 ms heartbeat) while
// scrolling, under 16 ms. `longest_scroll_stall_ms` is the same on the wall
// clock, which also counts other processes on a busy machine.
#include "ui/chat/ChatMessageList.h"
#include "apply/MarkdownCache.h"
#include "base/Clock.h"

#include "BenchMain.h"
#include "MainThreadHeartbeat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

using namespace tandro;
using namespace tandro::ui;

namespace {

constexpr int kOpenWidth = 440;
constexpr int kOpenScreen = 700;
constexpr int kScrollStep = 120;
constexpr int kOpenRepeats = 5;

// A conversation as chats go: questions, prose answers, now and then a
// code block.
QList<ChatMessage> conversation(int count)
{
    const QString prose = QStringLiteral(
        "The view keeps its **state** in a `@State` property, and the body reads it on every update. "
        "When the user taps the button the count grows by one, and the text is drawn again.\n\n"
        "See [the guide](https://example.com/guide) for more on state and bindings.");
    const QString code = QStringLiteral(
        "Here is the change:\n\n```swift\nstruct CounterView: View {\n    @State private var count = 0\n\n"
        "    var body: some View {\n        Button(\"Tapped \\(count) times\") { count += 1 }\n    }\n}\n```\n"
        "It keeps the count across updates.");
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.isFromUser = i % 2 == 0;
        m.content = {MessageContent::text(m.isFromUser ? QStringLiteral("Question %1: why does the count reset?").arg(i)
                                                       : (i % 6 == 1 ? code : prose))};
        messages.append(m);
    }
    return messages;
}

// Paints of a widget, counted.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The window: notes when it has painted a frame in which the list was
// drawn, once that frame is done (the list's own paint comes before its
// rows'; what the event loop runs after the frame is not the frame's).
class FramedArea final : public QScrollArea {
public:
    const PaintCounter *painted = nullptr;
    int paintsBefore = 0;
    const QElapsedTimer *timer = nullptr;
    double frameDoneMs = -1;

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::UpdateRequest && timer && frameDoneMs < 0 && painted->paints != paintsBefore)
            frameDoneMs = static_cast<double>(timer->nsecsElapsed()) / 1e6;
        return handled;
    }
};

struct OpenWindow {
    FramedArea area;
    ChatMessageList *list;
    PaintCounter painted;

    OpenWindow() : list(new ChatMessageList(nullptr, Clock::system()))
    {
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(kOpenWidth, kOpenScreen);
        area.show();
        list->installEventFilter(&painted);
        area.painted = &painted;
        QCoreApplication::processEvents();
    }
};

// Milliseconds from handing the list the conversation to the end of the
// first frame painted at its end.
double openToFirstFrame(OpenWindow &window, const QList<ChatMessage> &messages)
{
    MarkdownCache::shared().clearCache();
    const int paintsBefore = window.painted.paints;
    QElapsedTimer timer;
    window.area.paintsBefore = paintsBefore;
    window.area.frameDoneMs = -1;
    window.area.timer = &timer;
    timer.start();
    window.list->setMessages(messages, false);
    QScrollBar *bar = window.area.verticalScrollBar();
    bar->setValue(bar->maximum());
    window.list->update();
    while (window.painted.paints == paintsBefore && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    window.area.timer = nullptr;
    // A frame painted outside an update request (an expose) ends with the
    // turn of the event loop that painted it.
    return window.area.frameDoneMs >= 0 ? window.area.frameDoneMs : elapsed;
}

double medianOpen(const QList<ChatMessage> &messages)
{
    std::vector<double> times;
    for (int i = 0; i < kOpenRepeats; ++i) {
        OpenWindow window;
        times.push_back(openToFirstFrame(window, messages));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_OpenLongChat(benchmark::State &state)
{
    const QList<ChatMessage> shortChat = conversation(10);
    const QList<ChatMessage> longChat = conversation(1000);
    double shortMs = 0;
    double longMs = 0;
    for (auto _ : state) {
        shortMs = medianOpen(shortChat);
        longMs = medianOpen(longChat);
    }
    state.counters["open_10_ms"] = shortMs;
    state.counters["open_1000_ms"] = longMs;
    state.counters["ratio"] = longMs / shortMs;

    // From the end to the top, one step per frame.
    OpenWindow window;
    openToFirstFrame(window, longChat);
    QCoreApplication::processEvents();
    QScrollBar *bar = window.area.verticalScrollBar();
    MainThreadHeartbeat heartbeat;
    QEventLoop loop;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(16);
    int frameCount = 0;
    int settled = 0;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        ++frameCount;
        if (bar->value() == 0 && ++settled > 10)
            loop.quit();
        bar->setValue(std::max(0, bar->value() - kScrollStep));
        window.area.viewport()->update();
    });
    heartbeat.start();
    frames.start();
    loop.exec();
    heartbeat.stop();
    MainThreadHeartbeat::Figures figures = heartbeat.figures();
    state.counters["scroll_frames"] = frameCount;
    state.counters["longest_scroll_frame_ms"] = figures.longestBusyMs;
    state.counters["longest_scroll_stall_ms"] = figures.longestStallMs;
    if (!window.list->row(longChat.first().id)->isBuilt())
        state.SkipWithError("the top of the chat was never built");
}
BENCHMARK(BM_OpenLongChat)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
