// A streamed answer of 10 MB (text around code-block directives, in
// 100-character text deltas) through the stream handler, which builds the
// message parts and runs the directive detector on every delta; beside a
// plain copy of the same deltas into one string, in the same run. Goal:
// `linearity` at most 1.1, the exponent of a fit of the handler's time over
// answers of 1.25, 2.5, 5 and 10 MB (1 when the work grows with the answer,
// 2 if it grew with its square; bench/BenchMain.h). `ratio`, the handler's
// time over the copy's at 10 MB, is reported beside it.
//
// Every timed run works in memory the process has touched before: each size
// goes through the handler and the copy once, untimed, and memory freed stays
// with the process. Otherwise the allocator hands the largest answer's text
// (a buffer of 32 MB, past what it ever keeps) fresh pages from the system
// on every run while the smaller answers reuse pages already in place; on a
// virtual machine the first touch of a page costs over 10 us, about 70 ms for
// the 10 MB answer, and the fit then shows the machine's page faults rather
// than the handler's work (the plain copy grows the same way).
#include "agent/StreamingResponseHandler.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace tandro;

namespace {

constexpr qsizetype loadDeltaLength = 100;

// Prose and directives of 20 KB of code, repeated to `bytes` characters.
QString loadAnswerText(qsizetype bytes)
{
    const QString prose = QStringLiteral("Here is what I changed and why, with a caf\u00e9 note \u2713. ").repeated(40);
    const QString line = QStringLiteral("    let value\u00e9 = compute(index: 42) // keeps the \u2728 count\n");
    QString unit = prose;
    unit += QStringLiteral("\n```@tandro:edit(/Users/dev/App/Sources/Model.swift)\n");
    unit += line.repeated(20 * 1024 / line.size());
    unit += QStringLiteral("```@tandro:end\n");
    QString text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    return text;
}

QList<StreamChunk> loadDeltas(const QString &text)
{
    QList<StreamChunk> out;
    for (qsizetype at = 0; at < text.size(); at += loadDeltaLength) {
        StreamChunk chunk;
        chunk.type = QStringLiteral("content_block_delta");
        chunk.delta = StreamChunk::Delta{};
        chunk.delta->type = QStringLiteral("text_delta");
        chunk.delta->text = text.mid(at, loadDeltaLength);
        out.append(chunk);
    }
    return out;
}

QCoro::Task<void> consumeLoad(StreamingResponseHandler *handler, Channel<StreamChunk> channel, qsizetype *blocks)
{
    auto onUpdate = [](const QUuid &, const QList<MessageContent> &) {};
    auto onComplete = [blocks](const QUuid &, const QList<QueuedCodeBlock> &queue, const QString &) {
        *blocks = queue.size();
    };
    co_await handler->processStream(std::move(channel), QUuid::createUuid(), onUpdate, onComplete);
}

// Seconds the handler takes over the deltas.
double handlerSeconds(const QList<StreamChunk> &events, const QString &text)
{
    auto [writer, channel] = makeChannel<StreamChunk>();
    for (const auto &e : events)
        writer.push(e);
    writer.finish();
    StreamingResponseHandler handler{CodeBlockDetector()};
    qsizetype blocks = 0;
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(consumeLoad(&handler, std::move(channel), &blocks));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (handler.streamedContent() != text || blocks == 0)
        qFatal("the answer was not streamed whole");
    return seconds;
}

double copySeconds(const QList<StreamChunk> &events)
{
    QElapsedTimer timer;
    timer.start();
    QString copy;
    for (const auto &e : events)
        copy.append(*e.delta->text);
    benchmark::DoNotOptimize(copy);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Freed memory stays with the process: large blocks come from the heap
// instead of mappings of their own, and the heap is never trimmed.
void keepFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

void streamedAnswer10MB(benchmark::State &state)
{
    keepFreedMemory();
    struct Size {
        QString text;
        QList<StreamChunk> events;
    };
    std::vector<Size> sizes;
    for (const qsizetype kilobytes : {1280, 2560, 5120, 10240}) {
        QString text = loadAnswerText(kilobytes * 1024);
        QList<StreamChunk> events = loadDeltas(text);
        sizes.push_back({std::move(text), std::move(events)});
    }
    const Size &large = sizes.back();
    for (const Size &size : sizes) {
        handlerSeconds(size.events, size.text);
        copySeconds(size.events);
    }
    bench::Growth growth;
    double ours = 0;
    double copy = 0;
    for (auto _ : state) {
        for (const Size &size : sizes) {
            const double t = handlerSeconds(size.events, size.text);
            growth.add(double(size.text.size()), t);
            if (&size == &large) {
                ours += t;
                state.SetIterationTime(t);
            }
        }
        copy += copySeconds(large.events);
    }
    const double n = double(state.iterations());
    state.counters["chars"] = double(large.text.size());
    state.counters["copy_ms"] = copy / n * 1000;
    state.counters["ratio"] = ours / copy;
    state.counters["linearity"] = growth.exponent();
}

} // namespace

BENCHMARK(streamedAnswer10MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

TANDRO_BENCH_MAIN()
