// The saves of a growing answer, through the road the app runs: a chat view
// model over the real store (the chat saved into its file, as the app keeps
// it), the provider routing and the fake backend on loopback, which streams a
// 10 MB answer in 16 KB pieces. The chat's clock (virtual) runs a hundred
// times faster than the wall clock while the answer streams (some tens of KB
// of answer a second, as a fast model writes): the saves made while it
// streams follow their own growing intervals, as in the app. Meanwhile another connection to the store file
// takes its write lock for 1.5 s out of every 2 s, as another program
// reading or repairing the store would.
//
// Counters:
// - `write_ratio`: the bytes this process wrote during the answer (the
//   write calls' bytes, less what the fake server sent on its sockets) over
//   the answer's size, the fold of the log into the store file after it
//   included. Goal: at most 3. `disk_write_ratio` is the same for
//   the bytes that reached the disk's page cache (write_bytes).
// - `locked_stall_ms`: the longest stall of the main thread while the answer
//   streamed with the lock taken by the other connection. Goal: at most 50.
//   `free_stall_ms`, the baseline in the same run: the same answer with
//   nobody else at the store.
#include "agent/StreamingResponseHandler.h"
#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"

#include "BenchMain.h"
#include "MainThreadHeartbeat.h"
#include "StoredChats.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

const QString savesCompletionsPath = QStringLiteral("/api/v1/ai/completions");
constexpr qsizetype kSavedAnswerBytes = 10 * 1024 * 1024;
// The chat's clock runs this much faster than the wall clock while the
// answer streams: the few seconds the stream takes here are minutes of a
// model writing.
constexpr qint64 kVirtualPerReal = 100;

QByteArray savesEvent(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// Prose with a Swift block after every third paragraph, in events of 200
// characters, cut into pieces of 16 KB.
QList<QByteArray> savedAnswerPieces()
{
    const QString paragraph = QStringLiteral(
        "The view keeps its **state** in a `@State` property, and the body reads it on every update. "
        "When the user taps the button the count grows by one, and *SwiftUI* draws the text again.\n\n");
    const QString block = QStringLiteral("```swift\nstruct CounterView: View {\n    @State private var count = 0\n"
                                         "    var body: some View { Button(\"\\(count)\") { count += 1 } }\n}\n```\n\n");
    QString text;
    for (int i = 1; text.size() < kSavedAnswerBytes; ++i)
        text += i % 4 == 0 ? block : paragraph;
    text.truncate(kSavedAnswerBytes);
    QByteArray body = savesEvent({{"type", "message_start"},
                                  {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"},
                                                          {"content", QJsonArray()}, {"model", "x"}}}});
    body += savesEvent({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    for (qsizetype at = 0; at < text.size(); at += 200)
        body += savesEvent({{"type", "content_block_delta"},
                            {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", text.mid(at, 200)}}}});
    body += savesEvent({{"type", "content_block_stop"}, {"index", 0}});
    body += savesEvent({{"type", "message_delta"},
                        {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                        {"usage", QJsonObject{{"input_tokens", 100}, {"output_tokens", 2500000}}}});
    body += savesEvent({{"type", "message_stop"}});
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size(); at += 16 * 1024)
        pieces.append(body.mid(at, 16 * 1024));
    return pieces;
}

// rchar, wchar, write_bytes … of this process.
qint64 processIo(const QByteArray &field)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    }
    return 0;
}

class AnswerSaves : public test::ProviderRoutingFixture {
public:
    test::ChatFixture chat;
    QTemporaryDir project;
    std::shared_ptr<bench::StoredChats> stored;

    AnswerSaves() { setUpRouting(); }
    ~AnswerSaves() { tearDownRouting(); }

    std::unique_ptr<ChatViewModel> makeChat()
    {
        ChatServices services = chat.services();
        stored = std::make_shared<bench::StoredChats>(m_store->mainContext(), chat.chatRepository);
        services.chatRepository = stored;
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        CodeContext context;
        context.projectPath = project.path();
        chat.observer->context = context;
        auto viewModel = std::make_unique<ChatViewModel>(services);
        test::ChatFixture::settle();
        viewModel->models()->setSelected(
            test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro")));
        return viewModel;
    }
    void serve(const QList<QByteArray> &pieces)
    {
        m_server->on("POST", savesCompletionsPath, test::FakeHttpServer::sse(pieces, 2ms));
    }
    std::string storeFile() const { return m_store->container().database().getFilename(); }
    bool waitForLogFolds() { return m_store->mainContext().waitForLogFolds(std::chrono::seconds(60)); }
};

// Another connection that holds the store's write lock 1.5 s of every 2 s
// until told to stop.
class LockHolder {
public:
    explicit LockHolder(std::string file)
        : m_thread([this, file = std::move(file)] {
              SQLite::Database other(file, SQLite::OPEN_READWRITE, 10000);
              while (!m_stop) {
                  other.exec("BEGIN IMMEDIATE");
                  for (int i = 0; i < 150 && !m_stop; ++i)
                      std::this_thread::sleep_for(10ms);
                  other.exec("COMMIT");
                  std::this_thread::sleep_for(500ms);
              }
          })
    {
    }
    ~LockHolder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct AnswerFigures {
    double writeRatio = 0;
    double diskWriteRatio = 0;
    double stallMs = 0;
    int saves = 0;
};

// Streams the answer once into a fresh store and chat, with or without the
// other connection taking the lock.
AnswerFigures streamAnswer(const QList<QByteArray> &pieces, bool locked)
{
    qint64 served = 0;
    for (const QByteArray &piece : pieces)
        served += piece.size();
    AnswerSaves saves;
    saves.serve(pieces);
    auto viewModel = saves.makeChat();
    const qint64 writtenBefore = processIo("wchar");
    const qint64 diskBefore = processIo("write_bytes");
    MainThreadHeartbeat heartbeat;
    {
        std::optional<LockHolder> other;
        if (locked)
            other.emplace(saves.storeFile());
        heartbeat.start();
        viewModel->setNewMessage(QStringLiteral("Explain the counter, at length"));
        viewModel->sendMessage();
        QElapsedTimer real;
        real.start();
        qint64 advancedMs = 0;
        const bool ended = test::spinUntil(
            [&] {
                const qint64 dueMs = real.elapsed() * kVirtualPerReal;
                saves.chat.clock.advance(std::chrono::milliseconds(dueMs - advancedMs));
                advancedMs = dueMs;
                return !viewModel->isSendingMessage() && !viewModel->hasActiveRequest();
            },
            600000);
        heartbeat.stop();
        if (!ended)
            qFatal("the answer did not end");
    }
    test::ChatFixture::settle();
    // The last save may still be encoding its rows: the store goes with the
    // fixture, so it ends first, as the app's quit waits for it.
    if (!finishBackgroundWork(std::chrono::seconds(60)))
        qFatal("the last save did not end");
    // The fold of the log into the store file after the answer is part of
    // what the answer writes.
    if (!saves.waitForLogFolds())
        qFatal("the log's fold did not end");
    const ChatMessage &last = viewModel->chatMessages().constLast();
    if (last.isFromUser || last.content.isEmpty())
        qFatal("no answer");
    AnswerFigures figures;
    // The socket's bytes (the answer and its headers) are the harness's.
    const qint64 written = processIo("wchar") - writtenBefore - served - 4096;
    figures.writeRatio = double(std::max<qint64>(0, written)) / double(kSavedAnswerBytes);
    figures.diskWriteRatio = double(processIo("write_bytes") - diskBefore) / double(kSavedAnswerBytes);
    figures.stallMs = heartbeat.figures().longestStallMs;
    figures.saves = saves.stored->saves;
    return figures;
}

void BM_TenMegabyteAnswerSaves(benchmark::State &state)
{
    const QList<QByteArray> pieces = savedAnswerPieces();
    AnswerFigures alone;
    AnswerFigures locked;
    for (auto _ : state) {
        alone = streamAnswer(pieces, false);
        locked = streamAnswer(pieces, true);
    }
    state.counters["write_ratio"] = alone.writeRatio;
    state.counters["disk_write_ratio"] = alone.diskWriteRatio;
    // The baseline: the longest stall of the same answer with nobody else
    // at the store (the answer's own work on the main thread).
    state.counters["free_stall_ms"] = alone.stallMs;
    state.counters["locked_stall_ms"] = locked.stallMs;
    state.counters["saves"] = alone.saves;
}
BENCHMARK(BM_TenMegabyteAnswerSaves)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_BENCH_MAIN()
