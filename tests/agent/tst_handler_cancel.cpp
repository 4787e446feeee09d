// Stopping a streamed answer: between events, while a tool runs, and by
// destroying the handler mid-stream; and code-block progress that follows its
// part when a thinking block is put in front of it.
#include "agent/StreamingResponseHandler.h"
#include "apply/PartsDescription.h"
#include "base/Error.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/StreamEvents.h"

using namespace tandro;
using namespace std::chrono_literals;

namespace {

StreamChunk text(const QString &t)
{
    return streamevent::textDelta(0, t);
}

StreamChunk thinkingStart()
{
    StreamChunk chunk = streamevent::textBlockStart(1);
    chunk.content_block->type = streamkind::thinkingBlock.toString();
    return chunk;
}

StreamChunk thinking(const QString &t)
{
    StreamChunk chunk = streamevent::textDelta(1, QString());
    chunk.delta->text.reset();
    chunk.delta->thinking = t;
    return chunk;
}

// A complete tool call.
QList<StreamChunk> call(const QString &id, const QString &name)
{
    return {streamevent::toolUseStart(1, id, name), streamevent::inputJsonDelta(1, QStringLiteral("{}")),
            streamevent::blockStop(1)};
}

// What one processStream call did.
struct Run {
    QStringList updates;
    QStringList toolCalls;
    int completions = 0;
    QString ended; // "" while running, then "done", "cancelled" or the error
};

QCoro::Task<void> process(StreamingResponseHandler *handler, Channel<StreamChunk> stream, Run *run,
                          StreamingResponseHandler::ToolCallCallback onToolCall, std::stop_token stop)
{
    const auto onUpdate = [run](const QUuid &, const QList<MessageContent> &parts) {
        run->updates.append(test::describe(parts));
    };
    const auto onComplete = [run](const QUuid &, const QList<QueuedCodeBlock> &, const QString &) {
        ++run->completions;
    };
    try {
        co_await handler->processStream(std::move(stream), QUuid::createUuid(), onUpdate, onComplete,
                                        std::move(onToolCall), std::move(stop));
        run->ended = QStringLiteral("done");
    } catch (const CancelledError &) {
        run->ended = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        run->ended = errorMessage(e);
    }
}

// A tool that runs until the run is stopped, as a long shell command does.
QCoro::Task<QString> waitForStop(ToolCall call, Run *run, std::stop_token stop)
{
    run->toolCalls.append(call.id);
    co_await Clock::system().sleep(60s, stop);
    co_return QStringLiteral("never");
}

QCoro::Task<QString> answer(ToolCall call, Run *run)
{
    run->toolCalls.append(call.id);
    co_return QStringLiteral("ok");
}

} // namespace

class HandlerCancelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handlerDestroyedBetweenTwoChunks()
    {
        auto handler = std::make_unique<StreamingResponseHandler>(CodeBlockDetector());
        auto [writer, stream] = makeChannel<StreamChunk>();
        Run run;
        const StreamingResponseHandler::ToolCallCallback onToolCall = [&run](ToolCall c) { return answer(c, &run); };
        auto task = process(handler.get(), std::move(stream), &run, onToolCall, {});
        writer.push(text(QStringLiteral("Hello")));
        QVERIFY(test::spinUntil([&] { return run.updates.size() == 1; }));

        handler.reset();
        writer.push(text(QStringLiteral(" world")));
        for (const StreamChunk &e : call(QStringLiteral("t1"), QStringLiteral("read_files")))
            writer.push(e);
        writer.finish();
        QVERIFY(test::spinUntil([&] { return !run.ended.isEmpty(); }));
        QCOMPARE(run.ended, QStringLiteral("cancelled"));
        QCOMPARE(run.updates.size(), 1); // nobody called back after the handler went
        QVERIFY(run.toolCalls.isEmpty());
        QCOMPARE(run.completions, 0);
        QVERIFY(writer.isConsumerGone()); // and the stream was let go
    }

    void stopBetweenChunksCancelsTheAnswersCalls()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        auto [writer, stream] = makeChannel<StreamChunk>();
        std::stop_source stop;
        Run run;
        const StreamingResponseHandler::ToolCallCallback onToolCall = [&run](ToolCall c) { return answer(c, &run); };
        auto task = process(&handler, std::move(stream), &run, onToolCall, stop.get_token());
        writer.push(text(QStringLiteral("Look")));
        for (const StreamChunk &e : call(QStringLiteral("t1"), QStringLiteral("grep_project")))
            writer.push(e);
        QVERIFY(test::spinUntil([&] { return run.updates.size() == 2; }));
        stop.request_stop(); // the producer has not finished: the wait ends anyway
        QVERIFY(test::spinUntil([&] { return !run.ended.isEmpty(); }));
        QCOMPARE(run.ended, QStringLiteral("cancelled"));
        QCOMPARE(test::describe(handler.currentSegments()), "text(\"Look\") | exec(grep_project cancelled)");
        QCOMPARE(run.updates.last(), test::describe(handler.currentSegments()));
        QVERIFY(run.toolCalls.isEmpty());
        QCOMPARE(run.completions, 0);
    }

    void stopWhileAToolRunsCancelsItAndEveryLaterCall()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        auto [writer, stream] = makeChannel<StreamChunk>();
        std::stop_source stop;
        Run run;
        const std::stop_token token = stop.get_token();
        const StreamingResponseHandler::ToolCallCallback onToolCall = [&run, token](ToolCall c) {
            return waitForStop(c, &run, token);
        };
        for (const QString &id : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")})
            for (const StreamChunk &e : call(id, QStringLiteral("run_") + id))
                writer.push(e);
        writer.finish();
        auto task = process(&handler, std::move(stream), &run, onToolCall, token);
        QVERIFY(test::spinUntil([&] { return run.toolCalls.size() == 1; }));
        stop.request_stop();
        QVERIFY(test::spinUntil([&] { return !run.ended.isEmpty(); }));
        QCOMPARE(run.ended, QStringLiteral("cancelled"));
        QCOMPARE(run.toolCalls, QStringList{"t1"});
        const QString expected =
            "text(\"\") | exec(run_t1 cancelled) | exec(run_t2 cancelled) | exec(run_t3 cancelled)";
        QCOMPARE(test::describe(handler.currentSegments()), expected);
        QCOMPARE(run.updates.last(), expected);
        QCOMPARE(run.completions, 0);
    }

    void thinkingInsideAnOpenBlockKeepsItsProgressPart()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        auto [writer, stream] = makeChannel<StreamChunk>();
        for (const StreamChunk &e :
             {text(QStringLiteral("Intro\n```@tandro:edit(/a.swift)\nlet")), thinkingStart(),
              thinking(QStringLiteral("hm")), text(QStringLiteral(" x = 1")), streamevent::blockStop(1),
              text(QStringLiteral("\n```@tandro:end\n")), thinkingStart(), text(QStringLiteral("Done"))})
            writer.push(e);
        writer.finish();
        Run run;
        test::runSync(process(&handler, std::move(stream), &run, {}, {}));
        QCOMPARE(run.ended, QStringLiteral("done"));

        // The count reached the block's own part, not the text that moved into its place.
        QCOMPARE(test::describe(handler.currentSegments()),
                 "thinking(\"\" streaming) | thinking(\"hm\") | text(\"Intro\\n\") | "
                 "progress(edit /a.swift 25 accumulating) | text(\"\\nDone\")");
        const QList<QueuedCodeBlock> &queue = handler.codeBlockQueue();
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().code, QStringLiteral("let x = 1"));
        const auto *progress = handler.currentSegments().at(queue.first().segmentIndex).as<CodeApplicationProgress>();
        QVERIFY(progress);
        QCOMPARE(progress->id, queue.first().id);
    }
};

TANDRO_TEST_MAIN(HandlerCancelTest)
#include "tst_handler_cancel.moc"
