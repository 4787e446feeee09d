// Answers that are big or odd in one way, streamed through the message list
// and its views as bench_big_answer streams them (8 KB a frame, each frame
// updating the rows, laying out and painting the end of the chat through the
// window's backing store), then the chat opened again with the answer whole:
// a Swift code block of 4 MB; one line of 100,000 links, of 100,000 "[a]("
// that never close, of 25,000 emphasised words; a word of 200 KB that never
// breaks; 500 tool runs with their output, added one by one as the stream
// handler adds them; a user's message of one line with 25,000 mentions; a
// letter with half a million combining marks, 100,000 mixed emoji on one
// line, a list nested 2,000 levels deep, and a one-line paste of 95 KB into
// the chat input. `memory_per_mb` is the peak resident memory over what was
// resident before, per MB of the full size's UTF-8 (goal at most 10).
// Each is measured at four sizes up to the full one. A streamed answer goes
// through the stream handler as a served one does, the rows showing the
// handler's parts each frame; `held_memory_per_mb` is the resident memory
// over what was resident before, per MB, with the ended answer still open
// (goal at most 5), and `switch_away_ms` the longest frame of starting a new
// chat from it (goal at most 100), both counted in `longest_stretch_ms` as
// the turns that open a long line again are. Both memory counters of a
// streamed answer count from the chat as it is just before the answer: the
// window shown with the earlier messages (ordinary short answers) painted,
// so the window's own memory (its backing store, its rows, the first paint)
// is not counted as the answer's; `window_mb` is that memory, and
// `memory_per_mb_with_window` and `held_memory_per_mb_with_window` the two
// counted from before the window was made.
// Goals: `longest_stretch_ms`, the most processor time the main thread spent
// on one frame of the full size (opening the chat again included), at most
// 100 ms; `linearity` about 1, the exponent of a fit of the total work over
// the four sizes (bench/BenchMain.h): the work per frame does not grow with
// what came before it. A streamed answer also reports `streamed_stretch_ms`,
// its longest frame while it streamed, and `reopen_ms`, the opening again.
// BM_LongStreamOfSmallPieces streams prose with code 4 bytes a frame for
// 40,000 frames; `cpu_growth` is the processor time per piece of its last
// tenth over that of its first tenth, at most 1.3.
#include "ui/chat/ChatMessageList.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/chat/ChatInputView.h"
#include "agent/StreamingResponseHandler.h"
#include "apply/MarkdownCache.h"
#include "base/Channel.h"
#include "base/Clock.h"

#include "BenchMain.h"
#include "ChatHistoryFixture.h"
#include "MainThreadHeartbeat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

using namespace tandro;
using namespace tandro::ui;

namespace {

constexpr qsizetype kPerFrame = 8 * 1024;

QList<ChatMessage> history()
{
    return bench::chatHistory(6, QStringLiteral("Question %1 about @View.swift"),
                              QStringLiteral("Answer %1 with *some* text.\n\nAnd a second paragraph."));
}

// The main thread's processor time of each frame.
struct Frames {
    double longestMs = 0;
    double totalMs = 0;
    std::vector<double> perFrameMs;
    // Of a streamed answer: its longest frame while it streamed, and the
    // chat's opening again.
    double longestStreamedMs = 0;
    double reopenMs = 0;
    double openedTurnMs = 0;
    // The longest frame of each named action (a counter each), and the
    // longest stall the heartbeat saw over them.
    std::map<std::string, double> actionMs;
    double heartbeatBusyMs = -1;
    // Of a streamed answer: the resident set with the ended answer open, and
    // the longest frame of starting a new chat from it.
    qint64 heldBytes = 0;
    double switchAwayMs = -1;
    // Of a streamed answer: the resident set with the chat shown just before
    // the answer (the peak starts there).
    qint64 chatShownBytes = -1;

    void measure(const std::string &action, const std::function<void()> &work)
    {
        measure(work);
        actionMs[action] = std::max(actionMs[action], perFrameMs.back());
    }

    void measure(const std::function<void()> &work)
    {
        const qint64 start = MainThreadHeartbeat::threadCpuNs();
        work();
        const double ms = static_cast<double>(MainThreadHeartbeat::threadCpuNs() - start) / 1e6;
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        perFrameMs.push_back(ms);
    }
};

StreamChunk textDelta(QStringView piece)
{
    StreamChunk chunk;
    chunk.type = QStringLiteral("content_block_delta");
    chunk.delta = StreamChunk::Delta{};
    chunk.delta->type = QStringLiteral("text_delta");
    chunk.delta->text = piece.toString();
    return chunk;
}

// The chat's side of the stream: each update of the handler's parts kept for
// the next frame to show, as the view model keeps them for the window.
struct StreamedAnswer {
    QList<MessageContent> parts;
    bool ended = false;
};

QCoro::Task<void> consume(StreamingResponseHandler *handler, Channel<StreamChunk> channel, QUuid id,
                          StreamedAnswer *answer)
{
    try {
        auto onUpdate = [answer](const QUuid &, const QList<MessageContent> &parts) { answer->parts = parts; };
        StreamingResponseHandler::CompleteCallback onComplete;
        co_await handler->processStream(std::move(channel), id, onUpdate, onComplete);
    } catch (...) {
        qFatal("the answer's stream failed");
    }
    answer->ended = true;
}

// Streams `text` 8 KB a frame through the stream handler into a new answer
// (each frame: the handler takes the piece, the rows show its parts, laid out
// and painted at the end of the chat), ends it, notes what the process holds
// with the ended answer open, and starts a new chat from it (New Chat: the
// rows let go of the chat); then opens the chat again in a new window with
// the answer whole.
Frames streamAndReopen(const QString &text, qsizetype perFrame = kPerFrame)
{
    MarkdownCache::shared().clearCache();
    Frames frames;
    {
        bench::ChatListWindow window;
        QList<ChatMessage> messages = history();
        window.startAnswer(messages);
        bench::resetPeakMemory();
        frames.chatShownBytes = bench::statusBytes("VmRSS:");
        StreamingResponseHandler handler{CodeBlockDetector()};
        handler.reset();
        auto [writer, channel] = makeChannel<StreamChunk>();
        StreamedAnswer answer;
        QCoro::Task<void> streaming = consume(&handler, std::move(channel), messages.last().id, &answer);
        const auto show = [&](bool sending) {
            messages.last().content = answer.parts;
            window.list->setMessages(messages, sending);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            window.toEnd();
        };
        for (qsizetype start = 0; start < text.size(); start += perFrame) {
            const qsizetype end = std::min(start + perFrame, text.size());
            writer.push(textDelta(QStringView(text).sliced(start, end - start)));
            frames.measure([&] {
                while (handler.streamedContent().size() < end)
                    QCoreApplication::processEvents();
                show(true);
            });
        }
        writer.finish();
        frames.measure([&] {
            while (!answer.ended)
                QCoreApplication::processEvents();
            show(false);
        });
        frames.longestStreamedMs = frames.longestMs;
        // The ended answer open in the chat, the idle turns after it passed.
        for (int turn = 0; turn < 4; ++turn)
            frames.measure([] { QCoreApplication::processEvents(); });
        frames.heldBytes = bench::statusBytes("VmRSS:");
        frames.measure([&] {
            messages.clear();
            answer.parts.clear();
            window.list->setMessages(messages, false);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            window.toEnd();
        });
        frames.switchAwayMs = frames.perFrameMs.back();
        for (int turn = 0; turn < 4; ++turn)
            frames.measure([] { QCoreApplication::processEvents(); });
        frames.switchAwayMs = std::max(frames.switchAwayMs, *std::max_element(frames.perFrameMs.end() - 4, frames.perFrameMs.end()));
    }
    MarkdownCache::shared().clearCache();
    QList<ChatMessage> messages = history();
    ChatMessage answer;
    answer.id = QUuid::createUuid();
    answer.content = {MessageContent::text(text)};
    messages.append(answer);
    bench::ChatListWindow reopened;
    frames.measure([&] {
        reopened.list->setMessages(messages, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        reopened.toEnd();
    });
    frames.reopenMs = frames.perFrameMs.back();
    // A long line is opened a piece a turn of the event loop: each of the
    // turns that follow is a frame of its own.
    for (int turn = 0; turn < 8; ++turn) {
        const qint64 start = MainThreadHeartbeat::threadCpuNs();
        QCoreApplication::processEvents();
        frames.openedTurnMs = std::max(frames.openedTurnMs, static_cast<double>(MainThreadHeartbeat::threadCpuNs() - start) / 1e6);
    }
    frames.longestMs = std::max(frames.longestMs, frames.openedTurnMs);
    return frames;
}

QString swiftBlock(qsizetype size)
{
    const QString lines = QStringLiteral(
        "struct CounterView%1: View {\n    @State private var count = 0 // taps so far\n\n"
        "    var body: some View {\n        Button(\"Tapped \\(count) times\") { count += 1 }\n"
        "            .padding(.horizontal, 12)\n    }\n}\n\n");
    QString text = QStringLiteral("Here is the file.\n\n```swift\n");
    text.reserve(size + 1024);
    for (int i = 0; text.size() < size; ++i)
        text += lines.arg(i);
    text.truncate(size);
    return text;
}

// The scenarios, each at four sizes: `full` is the largest.
using Build = std::function<QString(double share)>;

void reportSizes(benchmark::State &state, const Build &build, const std::function<Frames(const QString &)> &run)
{
    bench::Growth growth;
    Frames full;
    double memoryPerMb = 0;
    double heldMemoryPerMb = -1;
    double memoryWithWindowPerMb = -1;
    double heldWithWindowPerMb = -1;
    std::optional<double> windowMb;
    for (auto _ : state) {
        for (const double share : {0.125, 0.25, 0.5, 1.0}) {
            const QString text = build(share);
            bench::resetPeakMemory();
            const qint64 before = bench::statusBytes("VmRSS:");
            const Frames frames = run(text);
            growth.add(share, frames.totalMs);
            if (share == 1.0) {
                full = frames;
                // The peak over what was resident before, per MB of the text's UTF-8.
                const double megabytes = double(text.toUtf8().size()) / (1024.0 * 1024.0);
                const auto perMb = [&](qint64 bytes, qint64 from) { return double(bytes - from) / (1024.0 * 1024.0) / megabytes; };
                const qint64 peak = bench::statusBytes("VmHWM:");
                // A streamed answer counts from the chat shown just before it.
                const qint64 from = frames.chatShownBytes >= 0 ? frames.chatShownBytes : before;
                memoryPerMb = perMb(peak, from);
                if (frames.heldBytes > 0)
                    heldMemoryPerMb = perMb(frames.heldBytes, from);
                if (frames.chatShownBytes >= 0) {
                    windowMb = double(frames.chatShownBytes - before) / (1024.0 * 1024.0);
                    memoryWithWindowPerMb = perMb(peak, before);
                    heldWithWindowPerMb = perMb(frames.heldBytes, before);
                }
            }
        }
    }
    state.counters["memory_per_mb"] = memoryPerMb;
    state.counters["longest_stretch_ms"] = full.longestMs;
    state.counters["total_ms"] = full.totalMs;
    state.counters["linearity"] = growth.exponent();
    if (full.reopenMs > 0) {
        state.counters["streamed_stretch_ms"] = full.longestStreamedMs;
        state.counters["reopen_ms"] = full.reopenMs;
        state.counters["opened_turn_ms"] = full.openedTurnMs;
    }
    if (full.switchAwayMs >= 0)
        state.counters["switch_away_ms"] = full.switchAwayMs;
    if (heldMemoryPerMb >= 0)
        state.counters["held_memory_per_mb"] = heldMemoryPerMb;
    if (windowMb) {
        state.counters["window_mb"] = *windowMb;
        state.counters["memory_per_mb_with_window"] = memoryWithWindowPerMb;
        state.counters["held_memory_per_mb_with_window"] = heldWithWindowPerMb;
    }
    for (const auto &[action, ms] : full.actionMs)
        state.counters[action + "_ms"] = ms;
    if (full.heartbeatBusyMs >= 0)
        state.counters["heartbeat_busy_ms"] = full.heartbeatBusyMs;
}

void streamedSizes(benchmark::State &state, const Build &build)
{
    reportSizes(state, build, [](const QString &text) { return streamAndReopen(text); });
}

QString oneLine(const QString &unit, double count) { return unit.repeated(qsizetype(count)); }

void BM_CodeBlock4MB(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return swiftBlock(qsizetype(share * 4 * 1024 * 1024)); });
}
BENCHMARK(BM_CodeBlock4MB)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LinksOnOneLine(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return oneLine(QStringLiteral("[a](https://e.x/a) "), share * 100000); });
}
BENCHMARK(BM_LinksOnOneLine)->Unit(benchmark::kSecond)->Iterations(1);

void BM_UnclosedBracketsOnOneLine(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return oneLine(QStringLiteral("[a]("), share * 100000); });
}
BENCHMARK(BM_UnclosedBracketsOnOneLine)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StyledRunsOnOneLine(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return oneLine(QStringLiteral("*a* "), share * 25000); });
}
BENCHMARK(BM_StyledRunsOnOneLine)->Unit(benchmark::kSecond)->Iterations(1);

void BM_UnbreakableWord200KB(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        return QStringLiteral("https://example.com/") + QString(qsizetype(share * 200 * 1024), u'a');
    });
}
BENCHMARK(BM_UnbreakableWord200KB)->Unit(benchmark::kSecond)->Iterations(1);

// One letter carrying a megabyte of combining marks (U+0300–U+036E): one
// cluster no line break can cut, shown bounded.
void BM_CombiningMarkCluster(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        QString text = QStringLiteral("Z");
        const qsizetype marks = qsizetype(share * 512 * 1024);
        text.reserve(marks + 1);
        for (qsizetype i = 0; i < marks; ++i)
            text += QChar(0x0300 + int(i % 0x6F));
        return text;
    });
}
BENCHMARK(BM_CombiningMarkCluster)->Unit(benchmark::kSecond)->Iterations(1);

// Mixed emoji on one line: families joined by ZWJ, flags, skin tones.
void BM_EmojiRun(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        return oneLine(QStringLiteral("👨‍👩‍👧‍👦🇫🇷👍🏽😀"), share * 100000 / 4);
    });
}
BENCHMARK(BM_EmojiRun)->Unit(benchmark::kSecond)->Iterations(1);

// A list nested 2,000 levels deep, mostly indentation.
void BM_NestedLists(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        QString text;
        const int levels = int(share * 2000);
        for (int level = 0; level < levels; ++level)
            text += QString(2 * level, u' ') + QStringLiteral("- item %1\n").arg(level);
        return text;
    });
}
BENCHMARK(BM_NestedLists)->Unit(benchmark::kSecond)->Iterations(1);

// Multi-megabyte answers of plain shapes: one line of 10 MB of words; a
// million short lines (taller than any widget may be: shown in a window of
// its pages); 200,000 short paragraphs; 10,000 tiny code blocks; 3,000
// nested quotes.
void BM_TenMegabyteLine(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return oneLine(QStringLiteral("word "), share * 2 * 1024 * 1024); });
}
BENCHMARK(BM_TenMegabyteLine)->Unit(benchmark::kSecond)->Iterations(1);

QString numbered(const QString &unit, double count)
{
    QString text;
    text.reserve(qsizetype(count) * (unit.size() + 6));
    for (int i = 0; i < int(count); ++i)
        text += unit.arg(i);
    return text;
}

void BM_MillionShortLines(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return numbered(QStringLiteral("Line %1\n"), share * 1000000); });
}
BENCHMARK(BM_MillionShortLines)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ShortParagraphs200k(benchmark::State &state)
{
    streamedSizes(state, [](double share) { return numbered(QStringLiteral("Paragraph %1.\n\n"), share * 200000); });
}
BENCHMARK(BM_ShortParagraphs200k)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TinyCodeBlocks10k(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        return numbered(QStringLiteral("Step %1:\n\n```swift\nlet a = 1\n```\n\n"), share * 10000);
    });
}
BENCHMARK(BM_TinyCodeBlocks10k)->Unit(benchmark::kSecond)->Iterations(1);

void BM_NestedQuotes3000(benchmark::State &state)
{
    streamedSizes(state, [](double share) {
        QString text;
        const int levels = int(share * 3000);
        for (int level = 1; level <= levels; ++level)
            text += QString(level, u'>') + QStringLiteral(" quote %1\n").arg(level);
        return text;
    });
}
BENCHMARK(BM_NestedQuotes3000)->Unit(benchmark::kSecond)->Iterations(1);

// A paste of one line into the chat input, just under the field's bound of
// a line, then the frame that shows it.
void BM_OneLinePasteIntoInput(benchmark::State &state)
{
    reportSizes(
        state, [](double share) { return QString(qsizetype(share * 95 * 1024), u'x'); },
        [](const QString &text) {
            Frames frames;
            ChatTextEditor editor(QString(), QStringLiteral("Ask anything"), QApplication::font(), 8);
            editor.resize(480, 120);
            editor.show();
            QCoreApplication::processEvents();
            auto *mime = new QMimeData;
            mime->setText(text);
            QGuiApplication::clipboard()->setMimeData(mime);
            frames.measure([&] {
                editor.textView()->paste();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                editor.repaint();
            });
            frames.measure([&] { QCoreApplication::processEvents(); });
            QGuiApplication::clipboard()->clear();
            return frames;
        });
}
BENCHMARK(BM_OneLinePasteIntoInput)->Unit(benchmark::kSecond)->Iterations(1);

// Long lines made in the chat input in pieces, each under the paste guard,
// through the real field in a window: three one-line pastes of 90 KB on
// lines of their own, the lines joined into one of 270 KB with Backspace,
// typing at its end, Select All and Delete, Undo, and a draft of one line
// of 900 KB put into the field. Each action and the turn of the event loop
// that shows it is a frame; `<action>_ms` is the longest of each.
void BM_LongLinesInInput(benchmark::State &state)
{
    reportSizes(
        state, [](double share) { return QString(qsizetype(share * 90 * 1024), u'x'); },
        [](const QString &text) {
            Frames frames;
            QWidget window;
            window.resize(480, 720);
            ChatInputView input(ChatInputView::Services{});
            input.setParent(&window);
            input.setGeometry(0, 500, 480, 220);
            QString typed;
            input.setOnTextChange([&typed](const QString &t) { typed = t; });
            window.show();
            QCoreApplication::processEvents();
            QWidget *field = input.editor()->textView();
            field->setFocus();
            const auto frame = [&](const std::string &action, const std::function<void()> &work) {
                frames.measure(action, [&] {
                    work();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    window.repaint();
                    QCoreApplication::processEvents();
                });
            };
            const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &t = {}) {
                QKeyEvent press(QEvent::KeyPress, k, mods, t);
                QCoreApplication::sendEvent(field, &press);
                QKeyEvent release(QEvent::KeyRelease, k, mods, t);
                QCoreApplication::sendEvent(field, &release);
            };
            MainThreadHeartbeat heartbeat;
            heartbeat.start();
            auto *mime = new QMimeData;
            mime->setText(text);
            QGuiApplication::clipboard()->setMimeData(mime);
            for (int i = 0; i < 3; ++i) {
                if (i > 0)
                    frame("return", [&] { key(Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\n")); });
                frame("paste", [&] { key(Qt::Key_V, Qt::ControlModifier); });
            }
            // The caret to the start of the last line, then Backspace.
            for (int i = 0; i < 2; ++i) {
                frame("join", [&] {
                    input.editor()->setCaretPosition(typed.lastIndexOf(u'\n') + 1);
                    key(Qt::Key_Backspace);
                });
            }
            key(Qt::Key_End, Qt::ControlModifier);
            for (int i = 0; i < 20; ++i)
                frame("typing", [&] { key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")); });
            frame("clear", [&] {
                key(Qt::Key_A, Qt::ControlModifier);
                key(Qt::Key_Delete);
            });
            frame("undo", [&] { key(Qt::Key_Z, Qt::ControlModifier); });
            frame("draft", [&] { input.setText(QString(10 * text.size(), u'y')); });
            for (int i = 0; i < 4; ++i)
                frame("settle", [&] {});
            heartbeat.stop();
            frames.heartbeatBusyMs = heartbeat.figures().longestBusyMs;
            QGuiApplication::clipboard()->clear();
            if (!input.text().startsWith(u'y') || typed.size() < 3 * text.size())
                qFatal("the draft did not reach the field");
            return frames;
        });
}
BENCHMARK(BM_LongLinesInInput)->Unit(benchmark::kSecond)->Iterations(1);

// A user's message of one line with its mentions (a styled run each), shown.
void BM_UserMentionsOnOneLine(benchmark::State &state)
{
    reportSizes(
        state, [](double share) { return oneLine(QStringLiteral("@View.swift "), share * 25000); },
        [](const QString &text) {
            Frames frames;
            QList<ChatMessage> messages = history();
            ChatMessage question;
            question.id = QUuid::createUuid();
            question.isFromUser = true;
            question.content = {MessageContent::text(text)};
            messages.append(question);
            bench::ChatListWindow window;
            frames.measure([&] {
                window.list->setMessages(messages, false);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                window.toEnd();
            });
            return frames;
        });
}
BENCHMARK(BM_UserMentionsOnOneLine)->Unit(benchmark::kSecond)->Iterations(1);

// Tool runs added as the stream handler adds them: a running part, then the
// same part completed with the first 500 characters of the tool's output.
void BM_ToolRunsWithOutput(benchmark::State &state)
{
    reportSizes(
        state, [](double share) { return QString::number(qsizetype(share * 500)); },
        [](const QString &countText) {
            const int count = countText.toInt();
            MarkdownCache::shared().clearCache();
            Frames frames;
            bench::ChatListWindow window;
            QList<ChatMessage> messages = history();
            window.startAnswer(messages);
            QList<MessageContent> parts = messages.last().content;
            const QString output = QStringLiteral("Build output line that the tool printed.\n").repeated(20).first(500);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const auto show = [&] {
                frames.measure([&] {
                    messages.last().content = parts;
                    window.list->setMessages(messages, true);
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    window.toEnd();
                });
            };
            for (int i = 0; i < count; ++i) {
                CommandExecution run;
                run.id = QUuid::createUuid();
                run.command = QStringLiteral("run_build");
                run.timestamp = now;
                run.type = CommandExecution::ExecutionType::tool(run.command);
                run.toolCallId = QStringLiteral("call_%1").arg(i);
                parts.append(MessageContent::commandExecution(run));
                show();
                run.id = QUuid::createUuid();
                run.status = CommandExecution::Status::completed;
                run.type = CommandExecution::ExecutionType::tool(run.command, QStringLiteral("{\"scheme\":\"App\"}"));
                run.output = output;
                parts.last() = MessageContent::commandExecution(run);
                show();
            }
            return frames;
        });
}
BENCHMARK(BM_ToolRunsWithOutput)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LongStreamOfSmallPieces(benchmark::State &state)
{
    constexpr qsizetype kPiece = 4;
    constexpr qsizetype kPieces = 40000;
    Frames frames;
    for (auto _ : state) {
        MarkdownCache::shared().clearCache();
        bench::ChatListWindow window;
        QList<ChatMessage> messages = history();
        window.startAnswer(messages);
        const QString text = bench::proseAndCodeAnswer(kPiece * kPieces);
        GrowingText streamed;
        for (qsizetype start = 0; start < text.size(); start += kPiece) {
            streamed.append(QStringView(text).sliced(start, std::min(kPiece, text.size() - start)));
            frames.measure([&] { window.showAnswer(messages, streamed.text(), true); });
        }
    }
    const size_t tenth = frames.perFrameMs.size() / 10;
    double first = 0;
    double last = 0;
    for (size_t i = 0; i < tenth; ++i) {
        first += frames.perFrameMs[i];
        last += frames.perFrameMs[frames.perFrameMs.size() - 1 - i];
    }
    state.counters["cpu_growth"] = first > 0 ? last / first : 0;
    state.counters["first_ms_per_piece"] = first / double(tenth);
    state.counters["last_ms_per_piece"] = last / double(tenth);
    state.counters["longest_stretch_ms"] = frames.longestMs;
}
BENCHMARK(BM_LongStreamOfSmallPieces)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
