// Reading stream events: 100,000 data lines of the kinds a streamed answer
// carries, from message start to credit usage, read one after another.
#include "wire/StreamChunk.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

namespace {

// Gives exactly `count` lines by repeating a weighted round of the kinds below; a count of 0 gives
// an empty list.
QList<QByteArray> recordedLines(int count)
{
    // Each entry pairs by position with its weight below. The loop takes its bound from this array
    // alone, so a kind added here needs a weight at the same place, or the read runs past the
    // weights.
    const QByteArray kinds[] = {
        R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","content":[],"model":"claude-3-5-sonnet-20241022","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":2412,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"The user wants the view model split in two."}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"I will read the files first, then "}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"propose a plan with small steps."}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_01A","name":"read_files"}})",
        R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"file_paths\": [\"/p/App/ChatViewModel.swift\""}})",
        R"({"type":"content_block_stop","index":2})",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":87,"cached_tokens":2048,"reasoning_tokens":12},"credit_usage":{"credit_deducted":"0.42","amount_deducted":"0.0042","remaining_balance":"97.58","monthly_remaining":"47.58","purchased_remaining":"50.00"}})",
        R"({"type":"ping"})",
        R"({"type":"message_stop"})",
    };
    // Mostly deltas, as in real answers.
    const int weights[] = {1, 1, 6, 1, 30, 30, 1, 1, 12, 1, 1, 2, 1};
    QList<QByteArray> lines;
    lines.reserve(count);
    // One round is 88 lines, 78 of them deltas. For 100,000 lines that makes 1,136 full rounds
    // (99,968 lines) and 32 lines of another, which stops within the first text delta. All three
    // loops test the size, so the list never overshoots.
    while (lines.size() < count)
        for (size_t k = 0; k < std::size(kinds) && lines.size() < count; ++k)
            for (int w = 0; w < weights[k] && lines.size() < count; ++w)
                lines.append(kinds[k]);
    return lines;
}

void readStreamEvents(benchmark::State &state)
{
    // Sets both the list's length and the divisor of per_event, so the two stay in step.
    constexpr int events = 100000;
    // Built before the timed loop, so making the lines is not measured.
    const QList<QByteArray> lines = recordedLines(events);
    for (auto _ : state) {
        for (const QByteArray &line : lines) {
            // The chunk dies at the end of each turn, so its destruction is part of the measured
            // time.
            tandro::StreamChunk chunk = tandro::StreamChunk::parse(line);
            // Keeps the compiler from dropping a parse whose result is unused.
            benchmark::DoNotOptimize(chunk);
        }
    }
    // Shown as time per event.
    state.counters["per_event"] =
        benchmark::Counter(double(events), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// The unit is for a whole pass: 200 ms here would mean 2 µs in per_event.
BENCHMARK(readStreamEvents)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
