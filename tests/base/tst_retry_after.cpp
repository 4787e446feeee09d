// When a refusing server says to come back: Retry-After in seconds or as an
// HTTP date, and the sentence that joins the refusal's text.
#include "base/RetryAfter.h"
#include "support/TestMain.h"

using namespace tandro;

namespace retry_after_test {

// Checks how a refusal's text and a raw Retry-After header become one sentence. Each row holds the
// text, the header bytes and the expected result, and the test body passes the first two to
// withRetryAfter() with a fixed present moment. The rows walk through the wordings by length of
// wait, then the headers that leave the text as it was.
class RetryAfterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentenceFollowsTheHeader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("expected");
        QTest::newRow("seconds") << "HTTP 429" << QByteArray("30") << "HTTP 429. Try again in 30 seconds.";
        QTest::newRow("one second") << "Slow down." << QByteArray(" 1 ") << "Slow down. Try again in 1 second.";
        // 150 seconds are 2.5 minutes; rounding down would tell the user to come back too early.
        QTest::newRow("minutes, rounded up") << "HTTP 503" << QByteArray("150") << "HTTP 503. Try again in 3 minutes.";
        // 86399 / 60 is just under 1440, so rounding up gives a full day's minutes while the wait
        // still counts as less than a day.
        QTest::newRow("just under a day") << "HTTP 429" << QByteArray("86399") << "HTTP 429. Try again in 1440 minutes.";
        QTest::newRow("a day or more as its time") << "HTTP 429" << QByteArray("2298868620")
                                                   << "HTTP 429. Try again after 2099-10-20 02:37 UTC.";
        // The number fits a signed 64-bit integer, but the same wait in milliseconds does not, so
        // no date can be computed from it.
        QTest::newRow("past any calendar") << "HTTP 429" << QByteArray("999999999999999999") << "HTTP 429. Try again much later.";
        QTest::newRow("zero") << "HTTP 429" << QByteArray("0") << "HTTP 429. Try again now.";
        // 20:01:00 less the fixed 20:00:00 is 60 seconds, which is still told in seconds, not as
        // one minute.
        QTest::newRow("an HTTP date") << "HTTP 429" << QByteArray("Mon, 14 Dec 2026 20:01:00 GMT")
                                      << "HTTP 429. Try again in 60 seconds.";
        QTest::newRow("a date already past") << "HTTP 429" << QByteArray("Mon, 14 Dec 2026 19:00:00 GMT")
                                             << "HTTP 429. Try again now.";
        QTest::newRow("absent") << "HTTP 429" << QByteArray() << "HTTP 429";
        QTest::newRow("unreadable") << "HTTP 429" << QByteArray("soon") << "HTTP 429";
        QTest::newRow("negative") << "HTTP 429" << QByteArray("-5") << "HTTP 429";
    }
    void sentenceFollowsTheHeader()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, header);
        QFETCH(QString, expected);
        // The date rows are written against this moment, in UTC like the header's GMT.
        const QDateTime now(QDate(2026, 12, 14), QTime(20, 0), Qt::UTC);
        QCOMPARE(withRetryAfter(text, header, now), expected);
    }
};

} // namespace retry_after_test

TANDRO_TEST_MAIN(retry_after_test::RetryAfterTest)
#include "tst_retry_after.moc"
