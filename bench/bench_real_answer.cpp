// A 4 MB answer through the road the app runs: the chat window (ChatView
// over a chat view model) sends a message, the provider routing posts it to
// the fake backend on loopback, which streams the answer back (server-sent
// events of 200 characters, written 16 KB at a time with a 4 ms pause: about
// 1 s for the whole); the stream handler, its code-block scanner, the
// markdown and the message rows show it, and the chat saves it into the
// real store. The chat's clock follows the wall clock, so the window draws a
// frame every 16 ms and the saves come at their own times, as in the app.
// The baseline, in the same run, is the raw stream: the same response read
// through a network access manager and thrown away. Goals: `shown_s` at most
// 3 × `raw_s` + 1 s (`ratio` is shown_s over raw_s), and `mb_per_answer_mb`,
// the growth of the resident set over the answer's size, at most 10. Nothing
// is trimmed for the measure: the resident set is what the app holds once
// the answer has ended and its idle moment has passed on the wall clock, as
// the user's would.
#include "agent/StreamingResponseHandler.h"
#include "chat/ChatViewModel.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"

#include "BenchMain.h"
#include "ChatWindowBench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <unistd.h>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

const QString completionsPath = QStringLiteral("/api/v1/ai/completions");
constexpr qsizetype kAnswerBytes = 4 * 1024 * 1024;

QByteArray event(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// Prose paragraphs with a Swift block after every third one.
QString answerText()
{
    const QString paragraph = QStringLiteral(
        "The view keeps its **state** in a `@State` property, and the body reads it on every update. "
        "When the user taps the button the count grows by one, and *SwiftUI* draws the text again.\n\n");
    const QString block = QStringLiteral(
        "```swift\nstruct CounterView: View {\n    @State private var count = 0\n\n"
        "    var body: some View {\n        Button(\"Tapped \\(count) times\") { count += 1 }\n    }\n}\n```\n\n");
    QString text;
    for (int i = 1; text.size() < kAnswerBytes; ++i)
        text += i % 4 == 0 ? block : paragraph;
    return text.left(kAnswerBytes);
}

// The answer's server-sent events, in pieces of 16 KB.
QList<QByteArray> answerPieces(const QString &text)
{
    QByteArray body = event({{"type", "message_start"},
                             {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"},
                                                     {"content", QJsonArray()}, {"model", "x"}}}});
    body += event({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    for (qsizetype at = 0; at < text.size(); at += 200)
        body += event({{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", QJsonObject{{"type", "text_delta"}, {"text", text.mid(at, 200)}}}});
    body += event({{"type", "content_block_stop"}, {"index", 0}});
    body += event({{"type", "message_delta"},
                   {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                   {"usage", QJsonObject{{"input_tokens", 100}, {"output_tokens", 1000000}}}});
    body += event({{"type", "message_stop"}});
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size(); at += 16 * 1024)
        pieces.append(body.mid(at, 16 * 1024));
    return pieces;
}

class RealRoad final : public bench::RoutedChatBench {
public:
    void serve(const QList<QByteArray> &pieces)
    {
        m_server->on("POST", completionsPath, test::FakeHttpServer::sse(pieces, 4ms));
    }
    QString url() const { return m_server->url() + completionsPath; }
};

void BM_FourMegabyteAnswer(benchmark::State &state)
{
    const QString text = answerText();
    const QList<QByteArray> pieces = answerPieces(text);
    double raw = 0;
    double shown = 0;
    double perMegabyte = 0;
    for (auto _ : state) {
        RealRoad road;
        road.serve(pieces);
        {
            QNetworkAccessManager network;
            QElapsedTimer timer;
            timer.start();
            QNetworkRequest request{QUrl(road.url())};
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            QNetworkReply *reply = network.post(request, QByteArrayLiteral("{}"));
            qint64 received = 0;
            QObject::connect(reply, &QIODevice::readyRead, [reply, &received] { received += reply->readAll().size(); });
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            received += reply->readAll().size();
            raw = double(timer.nsecsElapsed()) / 1e9;
            reply->deleteLater();
            if (received < kAnswerBytes)
                qFatal("the raw stream gave %lld bytes", received);
        }

        auto viewModel = road.makeStoredChat();
        bench::ShownChatWindow window(*viewModel, road.project.path(), road.chat.clock);
        const qint64 before = bench::residentBytes();

        QElapsedTimer timer;
        timer.start();
        viewModel->setNewMessage(QStringLiteral("Explain the counter, at length"));
        viewModel->sendMessage();
        // The clock follows the wall clock, so the window draws its frames
        // and the chat saves while the answer streams, as in the app.
        qint64 advancedMs = 0;
        if (!test::spinUntil(
                [&] {
                    const qint64 dueMs = timer.elapsed();
                    road.chat.clock.advance(std::chrono::milliseconds(dueMs - advancedMs));
                    advancedMs = dueMs;
                    return !viewModel->isSendingMessage() && !viewModel->hasActiveRequest();
                },
                600000))
            qFatal("the answer did not end");
        QCoreApplication::processEvents();
        window.view->grab(); // the end of the answer painted
        shown = double(timer.nsecsElapsed()) / 1e9;
        const ChatMessage &last = viewModel->chatMessages().constLast();
        if (last.isFromUser || last.content.isEmpty())
            qFatal("no answer shown");
        // The user's idle moment after the answer, on the wall clock too: the
        // end's save finishes and the chat hands the memory the answer freed
        // back itself, as it does in the app.
        QElapsedTimer idle;
        idle.start();
        qint64 idleAdvancedMs = 0;
        const qint64 idleMs = std::chrono::milliseconds(ChatViewModel::idleMemoryReleaseDelay).count() + 500;
        test::spinUntil(
            [&] {
                const qint64 dueMs = idle.elapsed();
                road.chat.clock.advance(std::chrono::milliseconds(dueMs - idleAdvancedMs));
                idleAdvancedMs = dueMs;
                return dueMs >= idleMs;
            },
            60000);
        perMegabyte = double(bench::residentBytes() - before) / double(kAnswerBytes);
    }
    state.counters["raw_s"] = raw;
    state.counters["shown_s"] = shown;
    state.counters["goal_s"] = 3 * raw + 1;
    state.counters["ratio"] = shown / std::max(raw, 1e-3);
    state.counters["mb_per_answer_mb"] = perMegabyte;
}
BENCHMARK(BM_FourMegabyteAnswer)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
