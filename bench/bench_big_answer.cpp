// Answers of 1, 2, 4 and 8 MB streamed through the message list and its
// views, a frame's worth of text per frame (8 KB, as a fast server sends
// it), each frame updating the rows, laying out and painting the end of the
// chat through the window's backing store, as on screen. Two answers: plain
// text of 72-byte lines without a paragraph break (the worst case for
// rendering only what changed), and prose paragraphs with code blocks.
// Goals: `longest_stretch_ms`, the most processor time the main thread spent
// on one frame of the 8 MB answer (the end of the answer included), under
// 50 ms (`longest_stretch_wall_ms` is the same on the wall clock); and
// `linearity` at most 1.1: the work per frame does not grow with what came
// before it. It is the exponent of a fit of the total work over the four
// sizes (bench/BenchMain.h). `input_wait_ms` is the longest a click or key
// press (Stop, Quit) that arrives as a frame begins waits to be handled: at
// most one frame's work, so under 50 ms too.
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

enum class AnswerShape { plainLines, proseAndCode };

// 72 bytes with its line break.
QString plainLine(int i)
{
    QString line = QStringLiteral("Line %1 of the answer, plain text that goes on and on").arg(i, 7, 10, QLatin1Char('0'));
    line = line.leftJustified(71, u'.');
    line += u'\n';
    return line;
}

QString bigAnswer(AnswerShape shape, qsizetype size)
{
    if (shape == AnswerShape::proseAndCode)
        return bench::proseAndCodeAnswer(size);
    QString text;
    text.reserve(size + 1024);
    for (int i = 1; text.size() < size; ++i)
        text += plainLine(i);
    text.truncate(size);
    return text;
}

QList<ChatMessage> history()
{
    return bench::chatHistory(kHistory, QStringLiteral("Question %1 about @View.swift"),
                              QStringLiteral("Answer %1 with *some* text.\n\nAnd a second paragraph."));
}

// Stands for Stop and Quit: an input event posted as a frame's work begins
// (the click or key press arriving while the answer streams), and the time
// it waits until the event loop hands it over.
class InputProbe final : public QObject {
public:
    static constexpr QEvent::Type kInput = QEvent::User;
    void post()
    {
        m_posted.start();
        QCoreApplication::postEvent(this, new QEvent(kInput));
    }
    double longestWaitMs = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != kInput)
            return QObject::event(event);
        longestWaitMs = std::max(longestWaitMs, static_cast<double>(m_posted.nsecsElapsed()) / 1e6);
        return true;
    }

private:
    QElapsedTimer m_posted;
};

struct StreamRun {
    double longestStretchMs = 0;
    double longestStretchWallMs = 0;
    double inputWaitMs = 0;
    double totalMs = 0;
};

StreamRun streamBigAnswer(AnswerShape shape, qsizetype answerSize)
{
    MarkdownCache::shared().clearCache();
    bench::ChatListWindow window;
    QList<ChatMessage> messages = history();
    window.startAnswer(messages);

    const QString text = bigAnswer(shape, answerSize);
    // The streamed text grows as the stream handler's does: into a string no
    // copy holds, the message sharing the characters of the last one.
    GrowingText streamed;
    StreamRun run;
    InputProbe input;
    QElapsedTimer clock;
    const auto frame = [&](bool sending) {
        clock.start();
        const qint64 cpuStart = MainThreadHeartbeat::threadCpuNs();
        input.post();
        window.showAnswer(messages, streamed.text(), sending);
        const double ms = static_cast<double>(MainThreadHeartbeat::threadCpuNs() - cpuStart) / 1e6;
        run.longestStretchMs = std::max(run.longestStretchMs, ms);
        run.longestStretchWallMs = std::max(run.longestStretchWallMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        run.totalMs += ms;
    };
    for (qsizetype start = 0; start < text.size(); start += kPerFrame) {
        streamed.append(QStringView(text).sliced(start, std::min(kPerFrame, text.size() - start)));
        frame(true);
    }
    frame(false); // the answer ends
    QCoreApplication::sendPostedEvents(&input);
    run.inputWaitMs = input.longestWaitMs;
    return run;
}

void streamBigAnswers(benchmark::State &state, AnswerShape shape)
{
    bench::Growth growth;
    StreamRun full;
    for (auto _ : state) {
        for (const int megabytes : {1, 2, 4, 8}) {
            const StreamRun run = streamBigAnswer(shape, qsizetype(megabytes) * 1024 * 1024);
            growth.add(megabytes, run.totalMs);
            if (megabytes == 8)
                full = run;
        }
    }
    state.counters["longest_stretch_ms"] = full.longestStretchMs;
    state.counters["longest_stretch_wall_ms"] = full.longestStretchWallMs;
    state.counters["total_ms_8mb"] = full.totalMs;
    state.counters["input_wait_ms"] = full.inputWaitMs;
    state.counters["linearity"] = growth.exponent();
}

void BM_StreamBigPlainAnswer(benchmark::State &state) { streamBigAnswers(state, AnswerShape::plainLines); }
BENCHMARK(BM_StreamBigPlainAnswer)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StreamBigAnswerWithCode(benchmark::State &state) { streamBigAnswers(state, AnswerShape::proseAndCode); }
BENCHMARK(BM_StreamBigAnswerWithCode)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
