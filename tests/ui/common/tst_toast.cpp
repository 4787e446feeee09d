// Tests of the notice toast: severities, the retry button, copy confirmation, cut messages, screenshots.
#include "Screenshot.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/Toolkit.h"
#include "ui/common/ToastView.h"

#include "base/Clock.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

using namespace tandro;
using namespace tandro::ui;

namespace {

// Builds the error that a toast shows. Without a retryable flag retryId stays unset, and the toast
// then has no retry button even when it is given an action. The timestamp is fixed, so it is the
// same on each run.
AppError notice(AppErrorSeverity severity, bool retryable, QString message = u"The server did not answer."_qs)
{
    AppError e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.title = u"Connection failed"_qs;
    e.message = std::move(message);
    e.technicalDetails = u"HTTP 503"_qs;
    e.timestamp = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    if (retryable)
        e.retryId = QUuid::createUuid();
    return e;
}

// Stands in for a retry that takes time: it finishes once the clock has been moved on by 1000. The
// clock comes as a pointer, which the coroutine copies into its frame, so the clock itself must
// outlive the task.
QCoro::Task<void> waitOn(Clock *clock)
{
    co_await clock->sleep(Duration(1000));
}

} // namespace

// Drives ToastView through its buttons and reads the result back from its accessors, callbacks and
// the clipboard. Tests that depend on time hand the toast a VirtualClock and advance it by hand,
// so nothing waits for real seconds.
class ToastTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per severity tested; critical takes its colour from SystemColors, the other three
    // from ThemeColors.
    void severities_data()
    {
        QTest::addColumn<AppErrorSeverity>("severity");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<DynamicColor>("color");
        QTest::newRow("info") << AppErrorSeverity::info << u"info.circle.fill"_qs << ThemeColors::info;
        QTest::newRow("warning") << AppErrorSeverity::warning << u"exclamationmark.triangle.fill"_qs << ThemeColors::warning;
        QTest::newRow("error") << AppErrorSeverity::error << u"exclamationmark.circle.fill"_qs << ThemeColors::error;
        QTest::newRow("critical") << AppErrorSeverity::critical << u"xmark.octagon.fill"_qs << SystemColors::pink;
    }
    void severities()
    {
        QFETCH(AppErrorSeverity, severity);
        QFETCH(QString, symbol);
        QFETCH(DynamicColor, color);
        QCOMPARE(ToastView::severitySymbol(severity), symbol);
        QCOMPARE(ToastView::severityColor(severity), color);
    }

    void retryButtonNeedsBothRetryIdAndAction()
    {
        // Returns an empty task, which is fine here because the button is never clicked and so the
        // task is never awaited.
        const auto action = [] { return QCoro::Task<void>(); };
        // Three cases: a retry id without an action, an action without a retry id, and both
        // together. The button exists only in the last.
        ToastView noAction(notice(AppErrorSeverity::error, true), {});
        QVERIFY(noAction.retryButton() == nullptr);
        ToastView noRetryId(notice(AppErrorSeverity::error, false), {}, action);
        QVERIFY(noRetryId.retryButton() == nullptr);
        ToastView both(notice(AppErrorSeverity::error, true), {}, action);
        QVERIFY(both.retryButton() != nullptr);
        QVERIFY(both.copyButton() && both.dismissButton());
    }

    void copyThenConfirmationForOneAndAHalfSeconds()
    {
        // Declared before the toast, so it is destroyed after it.
        test::VirtualClock clock;
        const AppError error = notice(AppErrorSeverity::warning, false);
        ToastView toast(error, {}, {}, clock);
        // The report replaces everything on the clipboard, not only its text.
        auto *before = new QMimeData;
        before->setHtml(QStringLiteral("<b>old</b>"));
        before->setData(QStringLiteral("application/x-custom"), "bytes");
        // The clipboard takes ownership of the data, so the test must not delete or use it
        // afterwards.
        QGuiApplication::clipboard()->setMimeData(before);
        toast.copyButton()->click();
        // Fetched anew after the click, since the data set above has been replaced by then.
        const QMimeData *after = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(after->text(), error.detailedDescription());
        QVERIFY(!after->hasHtml());
        QVERIFY(!after->hasFormat(QStringLiteral("application/x-custom")));
        QVERIFY(toast.showCopied());
        QCOMPARE(toast.copyButton()->iconName(), u"checkmark"_qs);
        clock.advance(Duration(1000));
        toast.copyButton()->click(); // a second click does not extend the first
        // The first click came at 0 and the second at 1000, so this reaches 1500 and the
        // confirmation must be gone. Had the second click restarted it, it would last until 2500.
        clock.advance(Duration(500));
        QVERIFY(!toast.showCopied());
        QCOMPARE(toast.copyButton()->iconName(), u"doc.on.doc"_qs);
    }

    void retryRunsOnceAtATimeAndDismissStaysUsable()
    {
        test::VirtualClock clock;
        int retries = 0;
        int dismissed = 0;
        ToastView toast(notice(AppErrorSeverity::error, true), [&] { ++dismissed; },
                        [&clock, &retries]() -> QCoro::Task<void> {
                            ++retries;
                            // The lambda passes on the task of waitOn and is no coroutine itself,
                            // so no suspended code depends on its captures. The count above rises
                            // as soon as the action is called.
                            return waitOn(&clock);
                        },
                        clock);
        toast.retryButton()->click();
        // Gives the toast a turn of the event loop before its loading state is read.
        QCoreApplication::processEvents();
        QVERIFY(toast.isRetrying());
        QVERIFY(toast.retryButton()->isLoading());
        QVERIFY(!toast.retryButton()->isEnabled());
        // The button is disabled while the retry runs, so this click must not start another and
        // the count stays at 1.
        toast.retryButton()->click();
        QCOMPARE(retries, 1);
        // Pressed while the retry is still pending. The callback only counts, so the toast lives
        // on for the checks below.
        toast.dismissButton()->click();
        QCOMPARE(dismissed, 1);
        clock.advance(Duration(1000));
        // Advancing the clock ends the sleep, but the toast may need the event loop to see the
        // task finish, hence the polling.
        QVERIFY(test::spinUntil([&] { return !toast.isRetrying(); }));
        QVERIFY(toast.retryButton()->isEnabled());
        QCOMPARE(toast.retryButton()->iconName(), u"arrow.clockwise"_qs);
    }

    void messageIsCutToTwoLinesTitleWraps()
    {
        // Twelve words of 40 letters, each followed by a space, make 492 characters, far more than
        // two lines hold at a width of 360.
        ToastView toast(notice(AppErrorSeverity::info, false, QString(40, QLatin1Char('w')).append(u" "_qs).repeated(12)), {});
        toast.titleLabel()->setText(u"A very long title that needs several lines to be shown in full in this card"_qs);
        // The height depends on how the title wraps, so it is asked for at this width, after the
        // long title is set.
        toast.resize(360, toast.heightForWidth(360));
        toast.show();
        QCoreApplication::processEvents();
        QCOMPARE(toast.messageLabel()->lineCount(), 2);
        QVERIFY(toast.titleLabel()->lineCount() > 1);
        const int tall = toast.heightForWidth(360);
        // A wider card needs fewer title lines and must therefore ask for less height.
        QVERIFY(tall > toast.heightForWidth(900));
    }

    void screenshots()
    {
        // The toasts become children of the page when the layout is set on it, so they are deleted
        // with the page.
        QWidget page;
        auto *stack = vstack(0);
        const auto action = [] { return QCoro::Task<void>(); };
        stack->addWidget(new ToastView(notice(AppErrorSeverity::info, false, u"Indexing finished for 42 files."_qs), {}));
        stack->addWidget(new ToastView(notice(AppErrorSeverity::warning, true), {}, action));
        stack->addWidget(new ToastView(
            notice(AppErrorSeverity::error, false,
                   u"The model returned an error while streaming the answer. The request was cancelled and can be sent again from the input field."_qs),
            {}));
        stack->addWidget(new ToastView(notice(AppErrorSeverity::critical, false, u"The store could not be opened."_qs), {}));
        page.setLayout(stack);
        // As wide as the chat window in use, with just the height that the four toasts need at
        // that width.
        page.resize(440, page.heightForWidth(440));
        QCOMPARE(test::saveScreenshots(&page, u"toast"_qs).size(), test::screenshotsPerView());
    }
};

TANDRO_TEST_GUI_MAIN(ToastTest)
#include "tst_toast.moc"
