// One answer for any number of waiters: given once, read by each, a stopped
// waiter leaving alone, a limit on the virtual clock.
#include "base/OneShot.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QTest>

#include <thread>

using namespace tandro;
using namespace std::chrono_literals;

namespace one_shot_test {
namespace {

// Turns each way a wait can end into text in out: the answer itself, "stopped", or "failed: " with
// the message. An empty out therefore means still waiting, which is what the tests poll for. The
// OneShot is taken by value, and copies share one answer, so a set() on the test's own object
// reaches this one. The string behind out must outlive the wait.
QCoro::Task<void> readInto(OneShot<QString> answer, std::stop_token stop, QString *out)
{
    try {
        *out = co_await answer.wait(stop);
    } catch (const CancelledError &) {
        *out = QStringLiteral("stopped");
    } catch (const std::exception &e) {
        *out = QStringLiteral("failed: ") + errorMessage(e);
    }
}

// Like readInto, but the wait also has a limit of 10 s on the given clock. Running out of time is
// a false result, while a stop is an exception, so the two end in different texts.
QCoro::Task<void> waitLimited(OneShot<> done, Clock *clock, std::stop_token stop, QString *out)
{
    try {
        const bool inTime = co_await done.waitAtMost(*clock, 10s, stop);
        *out = inTime ? QStringLiteral("in time") : QStringLiteral("limit");
    } catch (const CancelledError &) {
        *out = QStringLiteral("stopped");
    } catch (const std::exception &e) {
        *out = QStringLiteral("failed: ") + errorMessage(e);
    }
}

} // namespace

class OneShotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyWaiterReadsTheFirstAnswer()
    {
        OneShot<QString> answer;
        std::stop_source leaves;
        QString first, second, stopped;
        auto a = readInto(answer, {}, &first);
        auto b = readInto(answer, {}, &second);
        auto c = readInto(answer, leaves.get_token(), &stopped);
        leaves.request_stop();
        QVERIFY(test::spinUntil([&stopped] { return !stopped.isEmpty(); }));
        QCOMPARE(stopped, QStringLiteral("stopped"));
        // The other two waits were given empty tokens, which can never be stopped, so the request
        // ends only the third.
        QVERIFY(first.isEmpty());

        // Given from another thread; nobody is resumed inside set().
        bool given = false;
        // The join makes the write to given visible here. It also means set() has returned, so a
        // waiter resumed inside it would already have filled first.
        std::thread([&] { given = answer.set(QStringLiteral("yes")); }).join();
        QVERIFY(given);
        QVERIFY(first.isEmpty());
        QVERIFY(!answer.set(QStringLiteral("no")));
        QVERIFY(!answer.fail(Error(QStringLiteral("late"))));
        QVERIFY(test::spinUntil([&] { return !first.isEmpty() && !second.isEmpty(); }));
        QCOMPARE(first, QStringLiteral("yes"));
        QCOMPARE(second, QStringLiteral("yes"));
        // A waiter that comes after the answer reads it at once.
        QString late;
        // A QCoro task runs at once up to its first suspension. The check below does not spin, so
        // it holds only if wait() does not suspend once the answer is there.
        auto d = readInto(answer, {}, &late);
        QCOMPARE(late, QStringLiteral("yes"));
    }

    void aFailureReachesEveryWaiter()
    {
        OneShot<QString> answer;
        QString first, second;
        auto a = readInto(answer, {}, &first);
        auto b = readInto(answer, {}, &second);
        // A failure counts as the one answer too, so the first fail() returns true.
        QVERIFY(answer.fail(Error(QStringLiteral("no server"))));
        QVERIFY(test::spinUntil([&] { return !first.isEmpty() && !second.isEmpty(); }));
        QCOMPARE(first, QStringLiteral("failed: no server"));
        QCOMPARE(second, first);
    }

    void waitsAtMostItsLimit()
    {
        test::VirtualClock clock;
        OneShot<> inTime, late, stopped;
        std::stop_source stop;
        QString a, b, c;
        auto x = waitLimited(inTime, &clock, {}, &a);
        auto y = waitLimited(late, &clock, {}, &b);
        auto z = waitLimited(stopped, &clock, stop.get_token(), &c);
        clock.advance(5s);
        inTime.set();
        stop.request_stop();
        // 5 s + 5 s = 10 s, exactly the limit, which already counts as reached. Nothing spins
        // between set() and this step, so the answered wait must report "in time" even if its
        // waiter has yet to run.
        clock.advance(5s);
        QVERIFY(test::spinUntil([&] { return !a.isEmpty() && !b.isEmpty() && !c.isEmpty(); }));
        QCOMPARE(a, QStringLiteral("in time"));
        QCOMPARE(b, QStringLiteral("limit"));
        QCOMPARE(c, QStringLiteral("stopped"));
        // The limits of ended waits are gone with them.
        clock.advance(1min);
        late.set();
        QCOMPARE(b, QStringLiteral("limit"));
    }
};

} // namespace one_shot_test

TANDRO_TEST_MAIN(one_shot_test::OneShotTest)
#include "tst_one_shot.moc"
