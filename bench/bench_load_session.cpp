// Memory over a simulated hour of chatting through the chat window: the
// window (ChatView: message list, markdown, tool rows) over one chat, the real
// routing, the real store (the chat is saved into its file) and the fake
// backend on loopback, a virtual clock advanced one minute per exchange.
// Every minute the user sends a message and the model streams back text,
// markdown and a code fence; every fifth minute the model first searches the
// project with grep_project (a tool row, a real search of a small project).
// The chat's saves and debounces run on the virtual clock. What the harness
// itself keeps is let go every minute (the fake server's record of requests,
// the recorded analytics), so the figure is the app's. The resident set is
// read after a warm-up of five minutes (the baseline, same run) and after
// sixty, each once the app is idle. Goal: `ratio`, the later over the
// earlier, at most 1.3. Under AddressSanitizer run it with
// ASAN_OPTIONS=quarantine_size_mb=0: the quarantine keeps freed memory
// resident and would be measured instead.
#include "agent/StreamingResponseHandler.h"
#include "chat/ChatViewModel.h"
#include "store/ChatRepository.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"

#include "BenchMain.h"
#include "ChatWindowBench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

const QString sessionCompletionsPath = QStringLiteral("/api/v1/ai/completions");

QByteArray sessionEvent(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// A streamed answer of about 6 KB in many small deltas.
QByteArray sessionAnswer(int minute)
{
    QByteArray body = sessionEvent({{"type", "message_start"},
                                    {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"},
                                                            {"content", QJsonArray()}, {"model", "x"}}}});
    body += sessionEvent({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    const QString text = QStringLiteral("Minute %1: here is **the change** with `code` and a list:\n- one\n- two\n"
                                        "```swift\nstruct Row%1: View { var body: some View { Text(\"x\") } }\n```\n")
                             .arg(minute)
                             .repeated(30);
    for (qsizetype at = 0; at < text.size(); at += 40)
        body += sessionEvent({{"type", "content_block_delta"},
                              {"index", 0},
                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", text.mid(at, 40)}}}});
    body += sessionEvent({{"type", "content_block_stop"}, {"index", 0}});
    body += sessionEvent({{"type", "message_delta"},
                          {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                          {"usage", QJsonObject{{"input_tokens", 100 + minute}, {"output_tokens", 1500}}}});
    body += sessionEvent({{"type", "message_stop"}});
    return body;
}

// The model's turn that searches the project first.
QByteArray sessionSearch(int minute)
{
    QByteArray body = sessionEvent({{"type", "message_start"},
                                    {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"},
                                                            {"content", QJsonArray()}, {"model", "x"}}}});
    body += sessionEvent({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    body += sessionEvent({{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", QJsonObject{{"type", "text_delta"}, {"text", "Looking for the views."}}}});
    body += sessionEvent({{"type", "content_block_stop"}, {"index", 0}});
    body += sessionEvent({{"type", "content_block_start"},
                          {"index", 1},
                          {"content_block", QJsonObject{{"type", "tool_use"},
                                                        {"id", QStringLiteral("call-%1").arg(minute)},
                                                        {"name", "grep_project"}}}});
    body += sessionEvent({{"type", "content_block_delta"},
                          {"index", 1},
                          {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", "{\"pattern\":\"View\"}"}}}});
    body += sessionEvent({{"type", "content_block_stop"}, {"index", 1}});
    body += sessionEvent({{"type", "message_delta"},
                          {"delta", QJsonObject{{"stop_reason", "tool_use"}}},
                          {"usage", QJsonObject{{"input_tokens", 100 + minute}, {"output_tokens", 20}}}});
    body += sessionEvent({{"type", "message_stop"}});
    return body;
}

class SimulatedSession : public bench::RoutedChatBench {
public:
    SimulatedSession()
    {
        // A small project for the searches: 200 Swift files.
        for (int i = 0; i < 200; ++i) {
            QDir(project.path()).mkpath(QStringLiteral("Sources/Part%1").arg(i / 20));
            QFile file(project.path() + QStringLiteral("/Sources/Part%1/View%2.swift").arg(i / 20).arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray("import SwiftUI\n\nstruct View").append(QByteArray::number(i)) +
                           ": View {\n    var body: some View { Text(\"x\") }\n}\n");
        }
    }
    std::unique_ptr<ChatViewModel> makeChat()
    {
        return makeStoredChat();
    }

    // One minute: a message, its streamed answer, then the clock moves on.
    void minute(ChatViewModel &viewModel, int n)
    {
        if (n % 5 == 0)
            m_server->on("POST", sessionCompletionsPath,
                         test::FakeHttpServer::sequence({test::FakeHttpServer::sse({sessionSearch(n)}),
                                                         test::FakeHttpServer::sse({sessionAnswer(n)})}));
        else
            m_server->on("POST", sessionCompletionsPath, test::FakeHttpServer::sse({sessionAnswer(n)}));
        viewModel.setNewMessage(QStringLiteral("Change number %1, please").arg(n));
        viewModel.sendMessage();
        if (!test::spinUntil([&viewModel] { return !viewModel.isSendingMessage() && !viewModel.hasActiveRequest(); },
                             15000))
            qFatal("the answer of minute %d did not end", n);
        chat.clock.advance(60s);
        m_clock->advance(60s);
        test::ChatFixture::settle();
        // The harness's own records are not the app's memory.
        m_server->clearRequests();
        chat.analytics->events.clear();
    }
};

void simulatedHour(benchmark::State &state)
{
    qint64 warm = 0;
    qint64 end = 0;
    for (auto _ : state) {
        SimulatedSession session;
        auto viewModel = session.makeChat();
        bench::ShownChatWindow window(*viewModel, session.project.path(), session.chat.clock);
        for (int n = 1; n <= 60; ++n) {
            session.minute(*viewModel, n);
            if (n == 5)
                warm = bench::residentBytes();
        }
        end = bench::residentBytes();
        if (viewModel->chatMessages().size() < 120)
            qFatal("the chat lost messages");
    }
    state.counters["rss_warm_MB"] = double(warm) / (1024.0 * 1024.0);
    state.counters["rss_end_MB"] = double(end) / (1024.0 * 1024.0);
    state.counters["ratio"] = double(end) / double(warm);
}

} // namespace

BENCHMARK(simulatedHour)->Unit(benchmark::kMillisecond)->Iterations(1);

TANDRO_WIDGETS_BENCH_MAIN()
