// One answer with a large code-block directive between ordinary text, streamed
// in 10-character text deltas through the stream handler, beside a plain copy
// of the same deltas into one string. Reported per size: the total, and the
// 99th percentile and the longest time of one delta. The handler's time must
// grow with the answer, not with its square: each delta is counted and
// scanned, never the whole text again.
#include "agent/StreamingResponseHandler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

using namespace tandro;

namespace {

constexpr qsizetype deltaLength = 10;

// About 4 KB of text, a directive with `codeBytes` of code, 4 KB of text.
QString answerText(qsizetype codeBytes)
{
    const QString prose = QStringLiteral("Here is what I changed and why, with a caf\u00e9 note \u2713. ");
    const QString line = QStringLiteral("    let value\u00e9 = compute(index: 42) // keeps the \u2728 count\n");
    QString text = prose.repeated(4096 / prose.size() + 1);
    text += QStringLiteral("\n```@tandro:edit(/Users/dev/App/Sources/Model.swift)\n");
    text += line.repeated(codeBytes / line.size() + 1);
    text += QStringLiteral("```@tandro:end\n");
    text += prose.repeated(4096 / prose.size() + 1);
    return text;
}

QList<StreamChunk> deltas(const QString &text)
{
    QList<StreamChunk> out;
    for (qsizetype at = 0; at < text.size(); at += deltaLength) {
        StreamChunk chunk;
        chunk.type = QStringLiteral("content_block_delta");
        chunk.delta = StreamChunk::Delta{};
        chunk.delta->type = QStringLiteral("text_delta");
        chunk.delta->text = text.mid(at, deltaLength);
        out.append(chunk);
    }
    return out;
}

struct Timing {
    QElapsedTimer clock;
    const StreamingResponseHandler *handler = nullptr;
    qsizetype lastSize = -1;
    QList<qint64> deltaEnds; // when each delta's last update was made
};

QCoro::Task<void> consume(StreamingResponseHandler *handler, Channel<StreamChunk> channel, Timing *timing)
{
    auto onUpdate = [timing](const QUuid &, const QList<MessageContent> &) {
        const qint64 now = timing->clock.nsecsElapsed();
        const qsizetype size = timing->handler->streamedContent().size();
        if (size != timing->lastSize) {
            timing->lastSize = size;
            timing->deltaEnds.append(now);
        } else {
            timing->deltaEnds.last() = now;
        }
    };
    auto onComplete = [](const QUuid &, const QList<QueuedCodeBlock> &queue, const QString &) {
        if (queue.size() != 1 || queue.first().code.isEmpty())
            qFatal("the directive was not detected");
    };
    co_await handler->processStream(std::move(channel), QUuid::createUuid(), onUpdate, onComplete);
}

void streamHandler(benchmark::State &state)
{
    const QString text = answerText(state.range(0) * 1024);
    const QList<StreamChunk> events = deltas(text);
    QList<qint64> perDelta;
    for (auto _ : state) {
        state.PauseTiming();
        auto [writer, channel] = makeChannel<StreamChunk>();
        for (const auto &e : events)
            writer.push(e);
        writer.finish();
        StreamingResponseHandler handler{CodeBlockDetector()};
        Timing timing;
        timing.handler = &handler;
        state.ResumeTiming();

        timing.clock.start();
        QCoro::waitFor(consume(&handler, std::move(channel), &timing));

        state.PauseTiming();
        if (handler.streamedContent() != text)
            qFatal("the answer was not streamed whole");
        for (qsizetype i = 1; i < timing.deltaEnds.size(); ++i)
            perDelta.append(timing.deltaEnds[i] - timing.deltaEnds[i - 1]);
        state.ResumeTiming();
    }
    std::sort(perDelta.begin(), perDelta.end());
    const auto at = [&](double q) { return perDelta.isEmpty() ? 0.0 : double(perDelta[qsizetype(q * double(perDelta.size() - 1))]); };
    state.counters["deltas"] = double(events.size());
    state.counters["p99_us"] = at(0.99) / 1000.0;
    state.counters["max_us"] = at(1.0) / 1000.0;
    state.counters["chars"] = double(text.size());
}

void plainCopy(benchmark::State &state)
{
    const QString text = answerText(state.range(0) * 1024);
    const QList<StreamChunk> events = deltas(text);
    for (auto _ : state) {
        QString copy;
        for (const auto &e : events)
            copy.append(*e.delta->text);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["deltas"] = double(events.size());
}

} // namespace

BENCHMARK(streamHandler)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(plainCopy)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
