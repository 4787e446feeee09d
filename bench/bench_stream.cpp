// A streamed chat answer of 100,000 events (about 20 MB) read three ways: a
// bare loop that splits the bytes into lines and parses each data line; the
// completion stream's reader over the same bytes in memory; and the whole road
// through APIService::streamCompletion from a fake backend on loopback, whose
// server runs on a thread of its own. The last one also reports the longest
// time the main thread could not serve its event loop.
#include "access/APIService.h"
#include "access/CompletionStream.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "wire/StreamChunk.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <ctime>

using namespace tandro;

namespace {

constexpr int eventCount = 100000;

// 100,000 events of about 200 bytes each: mostly text deltas, as in real answers.
const QByteArray &answerBody()
{
    static const QByteArray body = [] {
        QByteArray out;
        out.reserve(21 * 1024 * 1024);
        const QByteArray text = QByteArray("Streaming text of a typical answer, with a few words per delta ")
                                    .repeated(2)
                                    .left(120);
        for (int i = 0; i < eventCount - 1; ++i) {
            out += "event: content_block_delta\n";
            out += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text +
                   "\"}}\n\n";
        }
        out += "data: {\"type\":\"message_stop\"}\n\n";
        return out;
    }();
    return body;
}

// The fake backend on a thread of its own, so that its writing does not count
// against the main thread.
class ServerThread : public QThread {
public:
    ~ServerThread() override
    {
        quit();
        wait();
    }

    QString url()
    {
        while (!m_ready.load())
            QThread::msleep(1);
        return m_url;
    }

protected:
    void run() override
    {
        test::FakeHttpServer server;
        QList<QByteArray> pieces;
        const QByteArray &body = answerBody();
        for (qsizetype at = 0; at < body.size(); at += 64 * 1024)
            pieces.append(body.mid(at, 64 * 1024));
        server.on("POST", QStringLiteral("/api/v1/ai/completions"), test::FakeHttpServer::sse(pieces));
        m_url = server.url();
        m_ready.store(true);
        exec();
    }

private:
    QString m_url;
    std::atomic<bool> m_ready{false};
};

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QCoro::Task<void> drain(Channel<StreamChunk> channel, int *events, QString *error, bool *done)
{
    try {
        while (std::optional<StreamChunk> chunk = co_await channel.next())
            ++*events;
    } catch (const Error &e) {
        *error = e.message();
    }
    *done = true;
}

void bareSplitAndParse(benchmark::State &state)
{
    const QByteArray &body = answerBody();
    for (auto _ : state) {
        int events = 0;
        qsizetype start = 0;
        while (start < body.size()) {
            const qsizetype end = body.indexOf('\n', start);
            const QByteArrayView line = QByteArrayView(body).sliced(start, end - start);
            start = end + 1;
            if (line.startsWith("data: ") && line.sliced(6) != "[DONE]") {
                StreamChunk chunk = StreamChunk::parse(line.sliced(6).toByteArray());
                benchmark::DoNotOptimize(chunk);
                ++events;
            }
        }
        if (events != eventCount)
            state.SkipWithError("wrong event count");
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(eventCount), benchmark::Counter::kIsIterationInvariantRate);
}

void readerInMemory(benchmark::State &state)
{
    const QByteArray &body = answerBody();
    for (auto _ : state) {
        int events = 0;
        CompletionStreamReader reader;
        const CompletionStreamReader::Deliver deliver = [&events](StreamChunk &&chunk) {
            benchmark::DoNotOptimize(chunk);
            ++events;
        };
        for (qsizetype at = 0; at < body.size(); at += 64 * 1024)
            reader.feed(QByteArrayView(body).sliced(at, std::min<qsizetype>(64 * 1024, body.size() - at)), deliver);
        if (events != eventCount)
            state.SkipWithError("wrong event count");
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(eventCount), benchmark::Counter::kIsIterationInvariantRate);
}

void throughStreamCompletion(benchmark::State &state)
{
    ServerThread server;
    server.start();
    auto keychain = std::make_shared<InMemoryKeychainService>();
    auto tokens = std::make_shared<TokenStore>(
        std::make_shared<KeychainStore>(keychain, std::make_shared<InMemoryKeychainService>()));
    test::runSync(tokens->saveTokens(QStringLiteral("A"), QStringLiteral("R")));
    APIService api(server.url(), tokens);

    // A 1 ms heartbeat on the main thread: the longest gap between two beats,
    // less the millisecond, is the longest stall of the event loop. Measured
    // twice: on the wall clock (which also counts time the system gave to other
    // processes) and on the main thread's own processor time (what our code spent).
    QElapsedTimer clock;
    qint64 lastBeat = 0;
    qint64 lastBeatCpu = 0;
    qint64 longestGap = 0;
    qint64 longestGapCpu = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longestGap = std::max(longestGap, now - lastBeat);
        longestGapCpu = std::max(longestGapCpu, cpu - lastBeatCpu);
        lastBeat = now;
        lastBeatCpu = cpu;
    });

    MessagePayload message;
    message.role = QStringLiteral("user");
    message.content = MessagePayloadContent::string(QStringLiteral("Hi"));
    for (auto _ : state) {
        int events = 0;
        QString error;
        bool done = false;
        clock.start();
        lastBeat = 0;
        lastBeatCpu = threadCpuNs();
        heartbeat.start();
        auto task = drain(api.streamCompletion(QStringLiteral("tandro-codex"), {message}), &events, &error, &done);
        test::spinUntil([&] { return done; }, 120000);
        heartbeat.stop();
        if (!error.isEmpty() || events != eventCount)
            state.SkipWithError(qPrintable(QStringLiteral("%1 events, %2").arg(events).arg(error)));
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(eventCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["longest_stall_ms"] = double(std::max<qint64>(0, longestGap - 1000000)) / 1e6;
    state.counters["longest_busy_ms"] = double(longestGapCpu) / 1e6;
}

} // namespace

BENCHMARK(bareSplitAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(readerInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(throughStreamCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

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
