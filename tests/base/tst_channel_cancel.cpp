// Cancellation that reaches the consumer: a consumer's own stop token ends its
// wait on a channel or a sleep from any thread, the consumer always resumes on
// its own thread, and a consumer that is gone is never resumed.
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Producer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QThread>

#include <array>
#include <atomic>
#include <thread>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// A numbered item of a channel, with room that makes it small or large.
template <std::size_t Bytes>
struct Numbered {
    int number = 0;
    std::array<char, Bytes> room{};
};

// Reads the channel to its end, noting whether the items came numbered in order.
template <typename Item>
QCoro::Task<void> readInOrder(Channel<Item> *channel, int *count, bool *inOrder)
{
    while (std::optional<Item> next = co_await channel->next())
        *inOrder = *inOrder && next->number == (*count)++;
}

// Bursts of writes, then reads that stop short of, reach or pass the end;
// then a writer on another thread. Whether every item came once, in order.
template <typename Item>
bool itemsComeInOrder()
{
    auto [writer, channel] = makeChannel<Item>();
    int written = 0;
    int read = 0;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < (round * 37) % 150; ++i)
            writer.push(Item{written++});
        for (int i = 0; i < (round * 53) % 170; ++i) {
            std::optional<Item> next = channel.tryNext();
            if (!next)
                break;
            if (next->number != read++)
                return false;
        }
    }
    while (std::optional<Item> next = channel.tryNext()) {
        if (next->number != read++)
            return false;
    }
    if (read != written)
        return false;

    // clang 14 cannot capture a structured binding: the lambda takes the
    // writer through a plain reference.
    auto &sink = writer;
    std::thread producer([&sink] {
        for (int i = 0; i < 5000; ++i)
            sink.push(Item{i});
        sink.finish();
    });
    int count = 0;
    bool inOrder = true;
    test::runSync(readInOrder(&channel, &count, &inOrder));
    producer.join();
    return inOrder && count == 5000;
}

// A coroutine whose frame the test destroys while it is suspended, as the
// owner of a reading task does when it goes away.
struct Frame {
    struct promise_type {
        Frame get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Frame readOne(Channel<int> channel, int *got)
{
    const std::optional<int> value = co_await channel.next();
    *got = value.value_or(-1);
}

// What one wait ended with, and on which thread it resumed.
struct WaitOutcome {
    std::atomic<bool> ended = false;
    QString result;
    QThread *resumedOn = nullptr;
};

QCoro::Task<void> readWithStop(Channel<int> *channel, std::stop_token stop, WaitOutcome *out)
{
    try {
        const std::optional<int> value = co_await channel->next(stop);
        out->result = value ? QString::number(*value) : QStringLiteral("end");
    } catch (const CancelledError &) {
        out->result = QStringLiteral("cancelled");
    }
    out->resumedOn = QThread::currentThread();
    out->ended = true;
}

QCoro::Task<void> sleepWithStop(Duration delay, std::stop_token stop, WaitOutcome *out)
{
    try {
        co_await Clock::system().sleep(delay, stop);
        out->result = QStringLiteral("slept");
    } catch (const CancelledError &) {
        out->result = QStringLiteral("cancelled");
    }
    out->resumedOn = QThread::currentThread();
    out->ended = true;
}

// Requests stop from a thread of its own, as a user's stop from the interface
// reaches work on a background thread.
void stopFromAnotherThread(std::stop_source &source)
{
    std::thread([&source] { source.request_stop(); }).join();
}

enum class Ending { finishes, cancelled, fails };

QCoro::Task<void> produceThree(ChannelWriter<int> writer, Ending ending)
{
    for (int i = 1; i <= 3; ++i)
        writer.push(i);
    co_await Clock::system().sleep(1ms);
    if (ending == Ending::cancelled)
        throw CancelledError();
    if (ending == Ending::fails)
        throw Error(QStringLiteral("producer broke"));
}

QCoro::Task<void> drain(Channel<int> channel, QStringList *out)
{
    try {
        while (const auto value = co_await channel.next())
            out->append(QString::number(*value));
        out->append(QStringLiteral("end"));
    } catch (const std::exception &e) {
        out->append(errorMessage(e));
    }
}

} // namespace

class ChannelCancelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void consumerDestroyedMidAwaitIsNeverResumed()
    {
        auto [writer, channel] = makeChannel<int>();
        int got = 0;
        Frame frame = readOne(std::move(channel), &got);
        writer.push(7); // queues the consumer's resumption
        frame.handle.destroy(); // the frame and its Channel go before that runs
        QVERIFY(writer.isConsumerGone());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(got, 0);
    }

    void consumerStopEndsTheWaitFromAnyThread()
    {
        auto [writer, channel] = makeChannel<int>();
        std::stop_source stop;
        WaitOutcome first;
        auto task = readWithStop(&channel, stop.get_token(), &first);
        QCoreApplication::processEvents();
        QVERIFY(!first.ended);
        stopFromAnotherThread(stop);
        QVERIFY(!first.ended); // never resumed on the stopping thread's stack
        QVERIFY(test::spinUntil([&] { return first.ended.load(); }));
        QCOMPARE(first.result, QStringLiteral("cancelled"));
        QCOMPARE(first.resumedOn, QThread::currentThread());
        QVERIFY(!writer.isConsumerGone()); // a stopped wait does not drop the channel

        // An already stopped token gives up at once, even with an item waiting.
        writer.push(5);
        WaitOutcome stopped;
        auto again = readWithStop(&channel, stop.get_token(), &stopped);
        QVERIFY(test::spinUntil([&] { return stopped.ended.load(); }));
        QCOMPARE(stopped.result, QStringLiteral("cancelled"));

        // The channel is still readable afterwards.
        WaitOutcome next;
        auto last = readWithStop(&channel, {}, &next);
        QVERIFY(test::spinUntil([&] { return next.ended.load(); }));
        QCOMPARE(next.result, QStringLiteral("5"));
    }

    void sleepStoppedFromAnotherThreadResumesOnTheSleepersThread()
    {
        QThread worker;
        worker.start();
        QObject inWorker;
        inWorker.moveToThread(&worker);

        std::stop_source stop;
        WaitOutcome outcome;
        std::optional<QCoro::Task<void>> task;
        QMetaObject::invokeMethod(
            &inWorker, [&] { task.emplace(sleepWithStop(60s, stop.get_token(), &outcome)); },
            Qt::BlockingQueuedConnection);
        stopFromAnotherThread(stop);
        QVERIFY(test::spinUntil([&] { return outcome.ended.load(); }));
        QCOMPARE(outcome.result, QStringLiteral("cancelled"));
        QCOMPARE(outcome.resumedOn, &worker);

        QMetaObject::invokeMethod(&inWorker, [&] { task.reset(); }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }

    void producerEndsTheStream_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("returns: finished") << int(Ending::finishes) << QStringList{"1", "2", "3", "end"};
        QTest::newRow("cancelled: finished") << int(Ending::cancelled) << QStringList{"1", "2", "3", "end"};
        QTest::newRow("fails: the error") << int(Ending::fails) << QStringList{"1", "2", "3", "producer broke"};
    }
    void producerEndsTheStream()
    {
        QFETCH(int, ending);
        QFETCH(QStringList, seen);
        Channel<int> channel = startProducer<int>(QStringLiteral("test producer"), [&](ChannelWriter<int> writer) {
            return produceThree(std::move(writer), Ending(ending));
        });
        QStringList out;
        test::runSync(drain(std::move(channel), &out));
        QCOMPARE(out, seen);
    }

    // The buffer reuses its room once the reader catches up and drops what it
    // read from its front as it goes: whatever the pattern of writing and
    // reading, every item comes out once, in order, also items large enough
    // that the room is given back.
    void itemsKeepTheirOrderHoweverWritesAndReadsInterleave()
    {
        QVERIFY(itemsComeInOrder<Numbered<4>>());
        // Large enough that the room of a few thousand is given back.
        QVERIFY(itemsComeInOrder<Numbered<8192>>());
    }
};

TANDRO_TEST_MAIN(ChannelCancelTest)
#include "tst_channel_cancel.moc"
