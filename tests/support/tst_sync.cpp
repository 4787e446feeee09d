// runSync gives up after its time-out; the task it gave up on may still end
// later and must not write into runSync's frame, which is gone by then.
#include "base/Clock.h"
#include "support/Sync.h"
#include "support/TestMain.h"

using namespace tandro;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> slowAnswer(bool *finished)
{
    co_await Clock::system().sleep(200ms);
    *finished = true;
    co_return 42;
}

QCoro::Task<void> slowFailure(bool *finished)
{
    co_await Clock::system().sleep(200ms);
    *finished = true;
    throw Error(QStringLiteral("late failure"));
}

// runSync's outcome lives in the frame of whoever called it: a caller that
// returned, as here, leaves nothing for a late task to write into.
[[gnu::noinline]] bool givesUp(QCoro::Task<int> task)
{
    try {
        test::runSync(std::move(task), 20);
    } catch (const Error &) {
        return true;
    }
    return false;
}

[[gnu::noinline]] bool givesUp(QCoro::Task<void> task)
{
    try {
        test::runSync(std::move(task), 20);
    } catch (const Error &) {
        return true;
    }
    return false;
}

} // namespace

class SyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void taskThatOutlivesItsTimeOutEndsHarmlessly()
    {
        bool valueFinished = false;
        bool failureFinished = false;
        QVERIFY(givesUp(slowAnswer(&valueFinished)));
        QVERIFY(givesUp(slowFailure(&failureFinished)));
        QVERIFY(test::spinUntil([&] { return valueFinished && failureFinished; }));
        QCoreApplication::processEvents();
        QCOMPARE(test::runSync(slowAnswer(&valueFinished)), 42);
    }
};

TANDRO_TEST_MAIN(SyncTest)
#include "tst_sync.moc"
