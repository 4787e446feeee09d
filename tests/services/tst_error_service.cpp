// Tests of the notice service: timed dismissals, closing by hand, retries and change notifications.
#include "services/ErrorService.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// A new id on each call keeps two notices with the same title distinct. A test that needs the same
// id has to copy the notice.
AppError notice(const QString &title, AppErrorSeverity severity, std::optional<QUuid> retryId = std::nullopt)
{
    AppError error;
    error.id = QUuid::createUuid();
    error.severity = severity;
    error.title = title;
    error.message = QStringLiteral("message");
    error.retryId = retryId;
    return error;
}

QString onScreen(const ErrorService &service)
{
    return service.currentToast() ? service.currentToast()->title : QStringLiteral("-");
}

// A retry action: notes whether its notice was still on screen when it ran.
QCoro::Task<void> recordRetry(QStringList *ran, const ErrorService *service)
{
    *ran << (service->currentToast() ? QStringLiteral("shown") : QStringLiteral("closed"));
    // Makes this function a coroutine; without it there would be no Task to return.
    co_return;
}

} // namespace

class ErrorServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Info lasts 4 s and an error 6 s, with a gap of 300 ms between notices. So the error runs
    // from 4000 + 300 = 4300 to 4300 + 6000 = 10300, and the critical notice comes at 10300 + 300
    // = 10600. That one has no timeout and is still there at 600000.
    void timeline()
    {
        test::VirtualClock clock;
        ErrorService service(clock);
        service.showError(notice(QStringLiteral("info"), AppErrorSeverity::info));
        QCOMPARE(onScreen(service), QStringLiteral("info"));
        QVERIFY(service.toastQueue().isEmpty());
        service.showError(notice(QStringLiteral("error"), AppErrorSeverity::error));
        service.showError(notice(QStringLiteral("critical"), AppErrorSeverity::critical));
        // The notice on screen is not part of the queue.
        QCOMPARE(service.toastQueue().size(), 2);

        // (time in ms, what is on screen from then on)
        const QList<std::pair<int, QString>> timeline = {
            {3999, QStringLiteral("info")},  {4000, QStringLiteral("-")},      {4299, QStringLiteral("-")},
            {4300, QStringLiteral("error")}, {10299, QStringLiteral("error")}, {10300, QStringLiteral("-")},
            {10600, QStringLiteral("critical")}, {600000, QStringLiteral("critical")},
        };
        int now = 0;
        for (const auto &[at, expected] : timeline) {
            // The table gives absolute times but the clock takes steps, so going from 3999 to 4000
            // advances it by 1 ms.
            clock.advance(std::chrono::milliseconds(at - now));
            now = at;
            QVERIFY2(onScreen(service) == expected, qPrintable(QStringLiteral("at %1 ms: %2").arg(at).arg(onScreen(service))));
        }
        service.dismissCurrentToast();
        QCOMPARE(onScreen(service), QStringLiteral("-"));
        // Longer than the gap: with the queue empty, nothing follows the closed notice.
        clock.advance(1s);
        QCOMPARE(onScreen(service), QStringLiteral("-"));
    }

    // Closed at 1000 ms, the first notice gives way after the gap, at 1300 ms. The warning's 4 s
    // then end at 5300 ms, counted from when it appeared, not from when it was queued.
    void closingByHandCancelsThePendingDismissal()
    {
        test::VirtualClock clock;
        ErrorService service(clock);
        service.showError(notice(QStringLiteral("first"), AppErrorSeverity::error));
        service.showError(notice(QStringLiteral("second"), AppErrorSeverity::warning));
        clock.advance(1s);
        service.dismissCurrentToast();
        clock.advance(300ms);
        QCOMPARE(onScreen(service), QStringLiteral("second"));
        // The first notice's 6 s would end at 6 s; the second stays its own 4 s.
        clock.advance(4000ms - 1ms);
        QCOMPARE(onScreen(service), QStringLiteral("second"));
        clock.advance(1ms);
        QCOMPARE(onScreen(service), QStringLiteral("-"));
    }

    void noticeArrivingInTheGapIsNotReplaced()
    {
        test::VirtualClock clock;
        ErrorService service(clock);
        service.showError(notice(QStringLiteral("a"), AppErrorSeverity::critical));
        service.showError(notice(QStringLiteral("b"), AppErrorSeverity::critical));
        service.dismissCurrentToast();
        service.setCurrentToast(std::nullopt);
        service.showError(notice(QStringLiteral("c"), AppErrorSeverity::critical)); // nothing on screen: shown at once
        // c joins the queue behind b and the head of the queue is shown, so b keeps its turn
        // although c's arrival cut the gap short.
        QCOMPARE(onScreen(service), QStringLiteral("b"));
        clock.advance(300ms);
        QCOMPARE(onScreen(service), QStringLiteral("b")); // the gap's follow-up does not cover it
        // The one left is c: the end of the gap neither showed nor dropped it.
        QCOMPARE(service.toastQueue().size(), 1);
    }

    void retry()
    {
        test::VirtualClock clock;
        ErrorService service(clock);
        const QUuid retryId = QUuid::createUuid();
        QStringList ran;
        // The action captures locals by reference; that holds because runSync() finishes the retry
        // before the test returns.
        service.showError(notice(QStringLiteral("retryable"), AppErrorSeverity::critical, retryId),
                          [&ran, &service] { return recordRetry(&ran, &service); });
        QVERIFY(service.hasRetryAction(retryId));
        test::runSync(service.retryCurrentError());
        QCOMPARE(ran, QStringList{QStringLiteral("closed")}); // closed first, then run
        // The action is used up by running, so the second retry finds nothing and ran stays at one
        // entry.
        QVERIFY(!service.hasRetryAction(retryId));
        test::runSync(service.retryCurrentError());
        QCOMPARE(ran.size(), 1);

        // Without a retry id the action is dropped and the notice stays.
        service.showError(notice(QStringLiteral("plain"), AppErrorSeverity::critical),
                          [&ran, &service] { return recordRetry(&ran, &service); });
        // Lets the gap left by the closed notice pass; a critical notice does not time out
        // meanwhile.
        clock.advance(300ms);
        QCOMPARE(onScreen(service), QStringLiteral("plain"));
        test::runSync(service.retryCurrentError());
        QCOMPARE(onScreen(service), QStringLiteral("plain"));
    }

    void changeNotifications()
    {
        test::VirtualClock clock;
        ErrorService service(clock);
        QSignalSpy changed(&service, &ErrorService::currentToastChanged);
        const AppError shown = notice(QStringLiteral("x"), AppErrorSeverity::critical);
        service.showError(shown);
        QCOMPARE(changed.count(), 1);
        // Copied, because notice() would draw a new id.
        AppError sameId = shown;
        sameId.title = QStringLiteral("other text");
        service.setCurrentToast(sameId);
        // The signal follows the id: new text under the same id is not announced.
        QCOMPARE(changed.count(), 1);
    }
};

TANDRO_TEST_MAIN(ErrorServiceTest)
#include "tst_error_service.moc"
