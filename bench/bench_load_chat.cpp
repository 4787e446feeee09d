// A chat of 10,000 messages: saved to the local store, the history read back,
// and the messages rendered for the model (payloads written as one request
// body); beside a bare baseline in the same run that writes the same messages'
// payloads as one JSON document to a file, reads it back and writes it again.
// Counters: the three steps' times, and `ratio`, their sum over the baseline.
#include "model/ChatMessage.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"
#include "wire/CompletionRequest.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace tandro;

namespace {

// Sets the length of the built chat and is checked again after the read back. With 10,000 messages
// the index ends at 9999, which divides by 3, so the chat closes on a user message that has no
// answer.
constexpr int loadChatMessages = 10000;

// Returns one constant id, so saving and reading back ask for the same user in every iteration.
class LoadChatUser final : public CurrentUserProviderProtocol {
public:
    std::optional<QString> currentUserId() const override { return QStringLiteral("user-1"); }
};

// The user asks, the model answers with text and a tool call, the tool answers.
ChatSession loadChatSession()
{
    // A fixed UTC start keeps the timestamps equal from run to run; the ids are still random.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC);
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = QStringLiteral("A long chat");
    session.createdAt = start;
    for (int i = 0; i < loadChatMessages; ++i) {
        // Each message is one millisecond later than the one before, so no two share a timestamp.
        // The flag is true for the user's messages only, and the empty content is filled in by the
        // branch below.
        ChatMessage m{QUuid::createUuid(), {}, i % 3 == 0, start.addMSecs(i), std::nullopt, std::nullopt};
        if (i % 3 == 0) {
            m.content = {MessageContent::text(QStringLiteral("Please keep the selection when the rows refresh (%1).").arg(i))};
        } else if (i % 3 == 1) {
            // The call id carries the message's own index and the next message answers it with i -
            // 1: message 4 makes call_4 and message 5 returns the result for call_4.
            const ToolCall call{QStringLiteral("call_%1").arg(i), QStringLiteral("function"),
                                {QStringLiteral("read_files"), QStringLiteral("{\"file_paths\":[\"/p/Main.swift\"]}")}};
            m.content = {MessageContent::text(QStringLiteral("Let me read the list first.")),
                         MessageContent::toolCall(call)};
            // The same call stands both in the content and in this list, so the two must carry the
            // same id.
            m.toolCalls = QList<ToolCall>{call};
        } else {
            m.content = {MessageContent::toolResult(
                QStringLiteral("struct Row: View { var body: some View { Text(item.name) } }\n").repeated(6),
                QStringLiteral("call_%1").arg(i - 1))};
        }
        session.messages.append(std::move(m));
    }
    // One millisecond past the last message, which sits at start + 9999 ms.
    session.lastMessageAt = start.addMSecs(loadChatMessages);
    return session;
}

QByteArray renderForModel(const QList<ChatMessage> &messages)
{
    CompletionRequest request;
    request.model = QStringLiteral("claude");
    request.messages.reserve(messages.size());
    for (const ChatMessage &m : messages)
        request.messages.append(m.toMessagePayload());
    return request.toBytes();
}

// The payloads are turned into JSON values before the timer starts, so the baseline pays for
// writing, reading and parsing the document but not for the conversion from messages.
double bareSeconds(const QList<ChatMessage> &messages, const QString &file)
{
    QJsonArray payloads;
    for (const ChatMessage &m : messages)
        payloads.append(m.toMessagePayload().toJson());
    QElapsedTimer timer;
    timer.start();
    {
        // The scope closes the file, which flushes its buffer; without it the read below could
        // find the document cut short.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the baseline file");
        out.write(QJsonDocument(payloads).toJson(QJsonDocument::Compact));
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot read the baseline file");
    const QJsonDocument back = QJsonDocument::fromJson(in.readAll());
    const QByteArray written = QJsonDocument(back).toJson(QJsonDocument::Compact);
    benchmark::DoNotOptimize(written.constData());
    return double(timer.nsecsElapsed()) / 1e9;
}

void chat10000Messages(benchmark::State &state)
{
    // Built once, so every iteration saves the same chat under the same id. The check for exactly
    // one chat in the history therefore also requires that a repeated save adds no second copy.
    const ChatSession session = loadChatSession();
    // Declared before the container, so it is destroyed after it and the folder outlives the open
    // store.
    QTemporaryDir dir;
    auto opened = SwiftDataContainer::open(dir.filePath(QStringLiteral("Tandro")));
    if (!opened.container)
        qFatal("%s", qUtf8Printable(opened.fatalMessage));
    LoadChatUser user;
    ChatSwiftDataStorage storage(opened.container->mainContext(), user);
    double save = 0, reload = 0, render = 0, bare = 0;
    for (auto _ : state) {
        // One timer runs through all three steps, and each step is the difference of two readings:
        // at 50, 80 and 100 ms the save took 50, the reload 30 and the rendering 20.
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(storage.saveChatSession(session));
        const qint64 t1 = timer.nsecsElapsed();
        const QList<ChatSession> history = QCoro::waitFor(storage.getChatHistory());
        const qint64 t2 = timer.nsecsElapsed();
        // Must come before the rendering, since first() needs a list that is not empty. It
        // compares two sizes only, so its cost within the rendering's share is negligible.
        if (history.size() != 1 || history.first().messages.size() != loadChatMessages)
            qFatal("the chat did not come back whole");
        const QByteArray body = renderForModel(history.first().messages);
        const qint64 t3 = timer.nsecsElapsed();
        benchmark::DoNotOptimize(body.constData());
        save += double(t1) / 1e9;
        reload += double(t2 - t1) / 1e9;
        render += double(t3 - t2) / 1e9;
        // Runs after the last reading, so the baseline stays out of the iteration's time.
        bare += bareSeconds(session.messages, dir.filePath(QStringLiteral("bare.json")));
        state.SetIterationTime(double(t3) / 1e9);
    }
    const double n = double(state.iterations());
    state.counters["save_ms"] = save / n * 1000;
    state.counters["reload_ms"] = reload / n * 1000;
    state.counters["render_ms"] = render / n * 1000;
    state.counters["bare_ms"] = bare / n * 1000;
    // Both sums cover the same iterations, so the ratio needs no division by n.
    state.counters["ratio"] = (save + reload + render) / bare;
}

} // namespace

// Manual time makes the library report what SetIterationTime was given, without the baseline that
// runs inside the same loop.
BENCHMARK(chat10000Messages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

TANDRO_BENCH_MAIN()
