// Tests of date reading and writing: RFC 3339, reference seconds and the index's timestamps.
#include "base/Dates.h"
#include "support/TestMain.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace tandro;
using namespace Qt::StringLiterals;

using dates::Fraction;

namespace {

// Compares what the dates functions read and write with expected instants, which this helper
// builds in UTC down to the millisecond. Reading RFC 3339 text is driven by a table in which an
// invalid expected date means that the text must be refused. The other tests call the functions
// directly, some of them in both directions, so that a written value is also read back. The tests
// share no state and can run in any order.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class TestDates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test fills this table first, then runs parseRfc3339() once per row. Each row must stream
    // its values in the order and with the exact types of the columns, because QFETCH checks the
    // type.
    void parseRfc3339_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fraction");
        QTest::addColumn<QDateTime>("expected"); // invalid: must fail
        // The fraction rule travels through the table as an int, and the test casts it back to
        // Fraction.
        const int any = int(Fraction::optional);
        QTest::newRow("Z") << u"2024-01-02T03:04:05Z"_s << any << utc(2024, 1, 2, 3, 4, 5);
        QTest::newRow("fraction") << u"2024-01-02T03:04:05.678Z"_s << any << utc(2024, 1, 2, 3, 4, 5, 678);
        QTest::newRow("one digit") << u"2024-01-02T03:04:05.5Z"_s << any << utc(2024, 1, 2, 3, 4, 5, 500);
        // Digits past the milliseconds are cut, not rounded: .123999 gives 123, where rounding
        // would give 124.
        QTest::newRow("micro digits dropped") << u"2024-01-02T03:04:05.123999Z"_s << any
                                              << utc(2024, 1, 2, 3, 4, 5, 123);
        // An offset ahead of UTC is subtracted: 03:04:05 less 2:30 is 00:34:05.
        QTest::newRow("plus offset") << u"2024-01-02T03:04:05+02:30"_s << any << utc(2024, 1, 2, 0, 34, 5);
        // An offset behind UTC is added: 23:30 plus one hour is 00:30 on the next day, which here
        // also carries into the next month and year.
        QTest::newRow("minus offset across day")
            << u"2024-12-31T23:30:00-01:00"_s << any << utc(2025, 1, 1, 0, 30, 0);
        QTest::newRow("lower t z") << u"2024-01-02t03:04:05z"_s << any << utc(2024, 1, 2, 3, 4, 5);
        QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << any << utc(2024, 2, 29, 0, 0, 0);

        // A default QDateTime is invalid, so this row and the others that expect one demand a
        // refusal.
        QTest::newRow("date only") << u"2024-01-02"_s << any << QDateTime();
        QTest::newRow("no zone") << u"2024-01-02T03:04:05"_s << any << QDateTime();
        QTest::newRow("zone without colon") << u"2024-01-02T03:04:05+0200"_s << any << QDateTime();
        QTest::newRow("space separator") << u"2024-01-02 03:04:05Z"_s << any << QDateTime();
        QTest::newRow("no seconds") << u"2024-01-02T03:04Z"_s << any << QDateTime();
        QTest::newRow("empty fraction") << u"2024-01-02T03:04:05.Z"_s << any << QDateTime();
        QTest::newRow("month 13") << u"2024-13-02T03:04:05Z"_s << any << QDateTime();
        QTest::newRow("Feb 30") << u"2023-02-30T03:04:05Z"_s << any << QDateTime();
        // Hour 24 must be refused, not rolled over to midnight of the next day.
        QTest::newRow("hour 24") << u"2024-01-02T24:00:00Z"_s << any << QDateTime();
        QTest::newRow("offset hour 24") << u"2024-01-02T03:04:05+24:00"_s << any << QDateTime();
        QTest::newRow("trailing text") << u"2024-01-02T03:04:05Z "_s << any << QDateTime();
        // U+0665 is the Arabic-Indic digit five. QChar::isDigit() accepts it, so a reader built on
        // that check alone would fail this row.
        QTest::newRow("non-ASCII digit") << u"2024-01-02T03:04:0\u0665Z"_s << any << QDateTime();

        QTest::newRow("required, has it") << u"2024-01-02T03:04:05.678Z"_s << int(Fraction::required)
                                          << utc(2024, 1, 2, 3, 4, 5, 678);
        QTest::newRow("required, lacks it") << u"2024-01-02T03:04:05Z"_s << int(Fraction::required) << QDateTime();
        QTest::newRow("forbidden, has it") << u"2024-01-02T03:04:05.678Z"_s << int(Fraction::forbidden) << QDateTime();
        QTest::newRow("forbidden, lacks it") << u"2024-01-02T03:04:05Z"_s << int(Fraction::forbidden)
                                             << utc(2024, 1, 2, 3, 4, 5);
    }
    void parseRfc3339()
    {
        QFETCH(QString, text);
        QFETCH(int, fraction);
        QFETCH(QDateTime, expected);
        const auto r = dates::parseRfc3339(text, Fraction(fraction));
        // Checked before the result is dereferenced; rows that must fail end here, since the block
        // below is skipped for them.
        QCOMPARE(r.has_value(), expected.isValid());
        if (r) {
            QCOMPARE(*r, expected);
            // QDateTime compares instants, so an equal result could still carry another offset.
            // The time spec therefore needs its own check.
            QCOMPARE(r->timeSpec(), Qt::UTC);
        }
    }

    void formatRfc3339()
    {
        // Six milliseconds show both that the fraction is dropped on request and that it is padded
        // to three digits, .006.
        const QDateTime t = utc(2024, 1, 2, 3, 4, 5, 6);
        QCOMPARE(dates::formatRfc3339(t, false), u"2024-01-02T03:04:05Z"_s);
        QCOMPARE(dates::formatRfc3339(t, true), u"2024-01-02T03:04:05.006Z"_s);
        // Another offset is written as the same instant in UTC.
        const QDateTime plusTwo(QDate(2024, 1, 2), QTime(5, 4, 5), QTimeZone(7200));
        // 7200 seconds are two hours, so 05:04:05 is written as 03:04:05.
        QCOMPARE(dates::formatRfc3339(plusTwo, false), u"2024-01-02T03:04:05Z"_s);
        // Written without fraction and read back: whole seconds.
        QCOMPARE(*dates::parseRfc3339(dates::formatRfc3339(t, false)), utc(2024, 1, 2, 3, 4, 5));
    }

    void referenceSeconds()
    {
        QCOMPARE(dates::toReferenceSeconds(utc(2001, 1, 1, 0, 0, 0)), 0.0);
        // One minute and 500 ms after the zero point of 2001-01-01 00:00:00 UTC make 60.5;
        // instants before that point are negative.
        QCOMPARE(dates::toReferenceSeconds(utc(2001, 1, 1, 0, 1, 0, 500)), 60.5);
        QCOMPARE(dates::toReferenceSeconds(utc(2000, 12, 31, 23, 59, 59)), -1.0);
        QCOMPARE(dates::fromReferenceSeconds(0), utc(2001, 1, 1, 0, 0, 0));
        const QDateTime t = utc(2025, 6, 7, 8, 9, 10, 123);
        // A double cannot hold .123 exactly, so a conversion back that cut instead of rounding
        // could land one millisecond short.
        QCOMPARE(dates::fromReferenceSeconds(dates::toReferenceSeconds(t)), t);
        QCOMPARE(dates::fromReferenceSeconds(dates::toReferenceSeconds(t)).timeSpec(), Qt::UTC);
        // NaN, infinity and values far beyond the date range must give an invalid date; converting
        // such a double straight to an integer is undefined in C++.
        QVERIFY(!dates::fromReferenceSeconds(std::nan("")).isValid());
        QVERIFY(!dates::fromReferenceSeconds(std::numeric_limits<double>::infinity()).isValid());
        QVERIFY(!dates::fromReferenceSeconds(1e300).isValid());
    }

    void indexTimestamp()
    {
        const QDateTime t = utc(2024, 1, 2, 3, 4, 5, 6);
        QCOMPARE(dates::formatIndexTimestamp(t), u"2024-01-02 03:04:05.006"_s);
        // The same instant seen one hour behind UTC reads 02:04:05 locally, yet the text must
        // still be the UTC one.
        QCOMPARE(dates::formatIndexTimestamp(t.toOffsetFromUtc(-3600)), u"2024-01-02 03:04:05.006"_s);
        QCOMPARE(*dates::parseIndexTimestamp(u"2024-01-02 03:04:05.006"), t);
        // The reader takes only the written form: the milliseconds, the space between date and
        // time, and a day that exists are all required.
        QVERIFY(!dates::parseIndexTimestamp(u"2024-01-02 03:04:05"));
        QVERIFY(!dates::parseIndexTimestamp(u"2024-01-02T03:04:05.006"));
        QVERIFY(!dates::parseIndexTimestamp(u"2024-02-30 03:04:05.006"));
    }
};

TANDRO_TEST_MAIN(TestDates)
#include "tst_dates.moc"
