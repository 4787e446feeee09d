// A streamed chat answer of 100,000 events (about 20 MB) read three ways: a
// bare loop that splits the bytes into lines and parses each data line; the
// completion stream's reader over the same bytes in memory; and the whole road
// through APIService::streamCompletion from a fake backend on loopback, whose
// server runs on a thread of its own. The last one also reports the longest
// time the main thread could not serve its event loop, and runs the bare loop
// over the same bytes, with the same parse, in each of its iterations.
// Goals: `ratio` (the road's time over the bare loop's) at most 2, and
// `longest_busy_ms` under 16. The road runs ten times: with three, the same
// build's ratio ranged from 1.7 to 2.5 on one quiet machine, the road's three
// threads sharing the processors with whatever else runs.
#include "MainThreadHeartbeat.h"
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

// The bare loop: the body's lines split as bytes, each data line parsed in
// place. Gives the number of events.
int splitAndParse(const QByteArray &body)
{
    int events = 0;
    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype end = body.indexOf('\n', start);
        const QByteArrayView line = QByteArrayView(body).sliced(start, end - start);
        start = end + 1;
        if (line.startsWith("data: ") && line.sliced(6) != "[DONE]") {
            const QByteArrayView payload = line.sliced(6);
            StreamChunk chunk = StreamChunk::parse(QByteArray::fromRawData(payload.data(), payload.size()));
            benchmark::DoNotOptimize(chunk);
            ++events;
        }
    }
    return events;
}

void bareSplitAndParse(benchmark::State &state)
{
    const QByteArray &body = answerBody();
    for (auto _ : state) {
        if (splitAndParse(body) != eventCount)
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

    MainThreadHeartbeat heartbeat;

    MessagePayload message;
    message.role = QStringLiteral("user");
    message.content = MessagePayloadContent::string(QStringLiteral("Hi"));
    double road = 0;
    double bare = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (splitAndParse(answerBody()) != eventCount)
            state.SkipWithError("wrong event count");
        bare += double(timer.nsecsElapsed()) / 1e9;

        int events = 0;
        QString error;
        bool done = false;
        heartbeat.start();
        timer.restart();
        auto task = drain(api.streamCompletion(QStringLiteral("tandro-codex"), {message}), &events, &error, &done);
        test::spinUntil([&] { return done; }, 120000);
        road += double(timer.nsecsElapsed()) / 1e9;
        heartbeat.stop();
        if (!error.isEmpty() || events != eventCount)
            state.SkipWithError(qPrintable(QStringLiteral("%1 events, %2").arg(events).arg(error)));
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(eventCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bare_ms"] = bare / double(state.iterations()) * 1000;
    state.counters["ratio"] = road / bare;
    heartbeat.report(state);
}

} // namespace

BENCHMARK(bareSplitAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(readerInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(throughStreamCompletion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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
