// Tests of the async helpers: background work, attempt(), virtual and real sleeps, debouncer, channels.
#include "base/Async.h"
#include "base/Attempt.h"
#include "base/Background.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QThread>

#include <atomic>
#include <vector>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Runs the async helpers on small coroutines that sleep, answer, fail or read a channel. The tests
// drive them in two ways: runSync waits for one task and gives its value or rethrows its
// exception, while other tests start a task, advance a VirtualClock or write to a channel, and
// then spin until a flag is set. Results come back through pointers and references to a test's
// locals, so those locals have to outlive the task that writes them.
QCoro::Task<int> sleepThenAnswer(Clock *clock, Duration d, std::stop_token stop)
{
    co_await clock->sleep(d, stop);
    co_return 42;
}

// Takes the channel by value, so the coroutine frame owns it while it reads. The flag is set last
// on both the normal and the Error path, so a test that has seen it can read the items and the
// error text. An exception that is no Error would escape and leave the flag false.
QCoro::Task<void> collect(Channel<int> channel, QList<int> *out, QString *error, bool *ended)
{
    try {
        // The loop tests whether there is an item, not the item's value, so a 0 is appended like
        // any other number.
        while (auto v = co_await channel.next())
            out->append(*v);
    } catch (const Error &e) {
        *error = e.message();
    }
    *ended = true;
}

// The sleep comes before the throw so that the failure arises in a later resumption, after the
// code that started the task has moved on.
QCoro::Task<void> failAfter(Clock *clock, Duration d)
{
    co_await clock->sleep(d);
    throw Error(QStringLiteral("boom"));
}

// Something a library might throw that is no std::exception.
struct LibraryFault {
    int code = 7;
};

QCoro::Task<void> throwLibraryFault(Clock *clock)
{
    co_await clock->sleep(1s);
    throw LibraryFault{};
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A failed QVERIFY or QCOMPARE
// returns from its slot at once, so the lines after it are skipped.
class AsyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Work off the main thread gives its value, and a failure there reaches
    // the awaiting caller as that error instead of ending the process.
    void backgroundWorkGivesItsValueOrItsFailure()
    {
        const auto twice = [](QList<int> values) {
            for (int &value : values)
                value *= 2;
            return values;
        };
        QCOMPARE(test::runSync(inBackground(twice, QList<int>{1, 2, 3})), (QList<int>{2, 4, 6}));

        // The return type is spelled out because a body that only throws would otherwise be
        // deduced as void.
        const auto failing = [](int) -> int { throw Error(QStringLiteral("the walk failed")); };
        QString failure;
        try {
            test::runSync(inBackground(failing, 1));
        } catch (const std::exception &e) {
            failure = errorMessage(e);
        }
        QCOMPARE(failure, QStringLiteral("the walk failed"));
    }

    // Background work runs on a bounded pool, not a thread per call, and the
    // end of the program waits for every job: queued ones too.
    void backgroundWorkIsBoundedAndWaitedFor()
    {
        // The jobs of the tests before have ended (their count drops just after their answer).
        QVERIFY(finishBackgroundWork(std::chrono::seconds(5)));
        // Has to be larger than the pool's thread count, or the check that fewer than this many
        // ran at once would fail.
        constexpr int jobs = 64;
        // Static storage lets the captureless job reach these. Their initialisers run only once,
        // hence the assignments that follow.
        static std::atomic<bool> released = false;
        static std::atomic<int> running = 0;
        static std::atomic<int> mostAtOnce = 0;
        released = false;
        running = 0;
        mostAtOnce = 0;
        const auto held = [](int value) {
            const int now = ++running;
            int most = mostAtOnce.load();
            // Raises the maximum without a lock. A failed exchange reloads most: with now 3 and
            // most 1, if another job has just stored 4, most becomes 4, 3 > 4 is false and the
            // loop ends with the higher value kept.
            while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
            }
            // Each job keeps its thread until the release, so the pool fills up and the remaining
            // jobs have to queue.
            while (!released.load())
                QThread::yieldCurrentThread();
            --running;
            return value;
        };
        std::vector<QCoro::Task<int>> started;
        for (int i = 0; i < jobs; ++i)
            started.push_back(inBackground(held, i));
        QVERIFY(test::spinUntil([] { return mostAtOnce.load() > 0; }, 5000));
        // No job can end before the release, so the count is the full 64, which shows that it
        // includes the queued jobs.
        QCOMPARE(runningBackgroundWork(), jobs);
        released = true;
        QVERIFY(finishBackgroundWork(std::chrono::seconds(20)));
        QCOMPARE(runningBackgroundWork(), 0);
        QVERIFY2(mostAtOnce.load() < jobs, qPrintable(QString::number(mostAtOnce.load())));
        int sum = 0;
        for (QCoro::Task<int> &task : started)
            sum += test::runSync(std::move(task));
        // The jobs return 0 to 63, so the sum is 64 * 63 / 2 = 2016.
        QCOMPARE(sum, jobs * (jobs - 1) / 2);
    }

    // The value, or the failure's text logged once under the label; a stop is
    // passed on, not turned into a failure.
    void attemptGivesTheValueOrTheFailure()
    {
        // Static, so the sink needs no capture and still has a valid list to write to if a failed
        // check leaves the test before the sink is removed.
        static QStringList logged;
        logged.clear();
        setLogSink([](const QString &line) { logged << line; });
        const auto value = [](int v) -> QCoro::Task<int> { co_return v; };
        const auto failing = []() -> QCoro::Task<int> {
            throw Error(QStringLiteral("disk full"));
            // Never reached, but it makes the lambda a coroutine. Without it the throw would
            // happen in the call itself, before attempt() had a task to watch.
            co_return 0;
        };
        const auto stopped = []() -> QCoro::Task<void> {
            throw CancelledError();
            co_return;
        };

        const Attempt<int> ok = test::runSync(attempt(value(7), QStringLiteral("Reading")));
        QVERIFY(ok.succeeded());
        QCOMPARE(*ok.value, 7);
        QVERIFY(logged.isEmpty());

        const Attempt<int> bad = test::runSync(attempt(failing(), QStringLiteral("Failed to read")));
        QCOMPARE(bad.failure, std::optional<QString>(QStringLiteral("disk full")));
        QVERIFY(!bad.value);
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().contains(QStringLiteral("Failed to read: disk full")));

        // Without a label the failure is still returned, but the log stays at one line.
        const Attempt<int> quiet = test::runSync(attempt(failing()));
        QVERIFY(!quiet.succeeded());
        QCOMPARE(logged.size(), 1);

        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(attempt(stopped(), QStringLiteral("Stopping"))));
        QCOMPARE(logged.size(), 1);
        setLogSink(nullptr);
    }

    void virtualSleepOfAMinuteReturnsAtOnce()
    {
        test::VirtualClock clock;
        bool done = false;
        int value = 0;
        // The task runs up to its sleep as soon as it is called, so the sleep is already
        // registered when the clock is advanced.
        auto task = sleepThenAnswer(&clock, 60s, {}).then([&](int v) { value = v; done = true; });
        QVERIFY(!done);
        clock.advance(59s);
        QVERIFY(!done);
        clock.advance(1s);
        QVERIFY(test::spinUntil([&] { return done; }, 1000));
        QCOMPARE(value, 42);
        // The clock starts at 12:00 and has been moved 59 s + 1 s, which gives 12:01.
        QCOMPARE(clock.now(), QDateTime(QDate(2026, 1, 1), QTime(12, 1), Qt::UTC));
    }

    void sleepIsCancellable()
    {
        test::VirtualClock clock;
        std::stop_source stop;
        auto task = sleepThenAnswer(&clock, 60s, stop.get_token());
        // The clock is never advanced here, so only the stop can end the sleep.
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(std::move(task), 1000));
        // A cancelled sleep must also take its entry out of the clock.
        QCOMPARE(clock.pendingCount(), 0);
        // Already-stopped tokens fail at once.
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(sleepThenAnswer(&clock, 1s, stop.get_token()), 1000));
    }

    void realClockSleeps()
    {
        QCOMPARE(test::runSync(sleepThenAnswer(&Clock::system(), 5ms, {})), 42);
    }

    // With a delay of 400 ms, "a" is due at 400 ms. Scheduling "b" at 300 ms replaces it and moves
    // the deadline to 700 ms, so nothing has fired at 600 ms and only "b" fires at 700 ms.
    void debouncerRunsOnlyTheLast()
    {
        test::VirtualClock clock;
        Debouncer debounce(clock, 400ms);
        QStringList fired;
        debounce.schedule([&] { fired << QStringLiteral("a"); });
        clock.advance(300ms);
        debounce.schedule([&] { fired << QStringLiteral("b"); });
        clock.advance(300ms);
        QVERIFY(fired.isEmpty());
        clock.advance(100ms);
        QCOMPARE(fired, QStringList{QStringLiteral("b")});
    }

    void channelDeliversInOrderThenEnds()
    {
        auto [writer, channel] = makeChannel<int>();
        QList<int> got;
        QString error;
        bool ended = false;
        auto consumer = collect(std::move(channel), &got, &error, &ended);
        writer.push(1);
        writer.push(2);
        // Waiting here lets the consumer empty the channel, so the third item has to wake a reader
        // that is waiting again.
        QVERIFY(test::spinUntil([&] { return got.size() == 2; }));
        writer.push(3);
        writer.finish();
        writer.push(4); // ignored after finish
        QVERIFY(test::spinUntil([&] { return ended; }));
        QCOMPARE(got, (QList<int>{1, 2, 3}));
        QVERIFY(error.isEmpty());
    }

    // The item and the failure are both written before a reader exists. The reader must still get
    // the 7 first and the error after it.
    void channelCarriesTheProducersError()
    {
        auto [writer, channel] = makeChannel<int>();
        writer.push(7);
        writer.fail(Error(QStringLiteral("stream broke")));
        QList<int> got;
        QString error;
        bool ended = false;
        auto consumer = collect(std::move(channel), &got, &error, &ended);
        QVERIFY(test::spinUntil([&] { return ended; }));
        QCOMPARE(got, QList<int>{7});
        QCOMPARE(error, QStringLiteral("stream broke"));
    }

    void droppingTheChannelStopsTheProducer()
    {
        auto [writer, channel] = makeChannel<int>();
        bool told = false;
        std::stop_callback onGone(writer.stopToken(), [&] { told = true; });
        { auto dropped = std::move(channel); }
        // Checked without spinning, because a stop callback runs inside the call that requests the
        // stop, here the destruction of the moved channel.
        QVERIFY(told);
        QVERIFY(writer.isConsumerGone());
        writer.push(1); // harmless
    }

    void channelAcrossThreads()
    {
        auto [writer, channel] = makeChannel<int>();
        QList<int> got;
        QString error;
        bool ended = false;
        auto consumer = collect(std::move(channel), &got, &error, &ended);
        // The thread works on its own copy of the writer, and finishing through that copy ends the
        // stream for the reader.
        std::thread producer([w = writer]() mutable {
            for (int i = 0; i < 1000; ++i)
                w.push(i);
            w.finish();
        });
        QVERIFY(test::spinUntil([&] { return ended; }));
        producer.join();
        QCOMPARE(got.size(), 1000);
        QCOMPARE(got.last(), 999);
    }

    void spawnReportsWhatEscapes()
    {
        test::VirtualClock clock;
        QString reported;
        // The reporter joins label and message with a colon, so one comparison checks both
        // arguments.
        spawn(failAfter(&clock, 1s), QStringLiteral("job"),
              [&](const QString &label, const QString &message) { reported = label + QLatin1Char(':') + message; });
        clock.advance(1s);
        QVERIFY(test::spinUntil([&] { return !reported.isEmpty(); }));
        QCOMPARE(reported, QStringLiteral("job:boom"));
    }

    // What is no std::exception is named by its type, never "Unknown error",
    // where a failure's text is made: from the exception itself and when it
    // escapes a spawned task.
    void aFailureOfNoKnownKindIsNamedByItsType()
    {
        // The text contains the qualified type name, so renaming LibraryFault or moving it out of
        // the unnamed namespace changes what is expected.
        const QString expected = QStringLiteral(
            "An unexpected failure (an exception of type (anonymous namespace)::LibraryFault that carries no description)");
        QCOMPARE(errorMessage(std::make_exception_ptr(LibraryFault{})), expected);
        test::VirtualClock clock;
        QString reported;
        spawn(throwLibraryFault(&clock), QStringLiteral("job"),
              [&](const QString &, const QString &message) { reported = message; });
        clock.advance(1s);
        QVERIFY(test::spinUntil([&] { return !reported.isEmpty(); }));
        QCOMPARE(reported, expected);
    }

    void taskHandleCancelsTheRunItReplaces()
    {
        test::VirtualClock clock;
        TaskHandle handle;
        int finished = 0;
        QStringList errors;
        auto reporter = [&](const QString &, const QString &m) { errors << m; };
        auto factory = [&](std::stop_token stop) -> QCoro::Task<void> {
            // The continuation runs only when the sleep gives its value, so a cancelled run never
            // raises the count.
            return sleepThenAnswer(&clock, 10s, stop).then([&](int) { ++finished; });
        };
        handle.start(factory, QStringLiteral("first"), reporter);
        QVERIFY(handle.isActive());
        // Both runs sleep until the same 10 s mark, so a first run that was not cancelled would
        // finish too and bring the count to 2.
        handle.start(factory, QStringLiteral("second"), reporter);
        clock.advance(10s);
        QVERIFY(test::spinUntil([&] { return finished == 1; }));
        // Gives a late resumption of the first run a chance to show before the count is checked
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(finished, 1); // the first run was cancelled, silently
        QVERIFY(errors.isEmpty());
        QVERIFY(!handle.isActive());
    }
};

TANDRO_TEST_MAIN(AsyncTest)
#include "tst_async.moc"
