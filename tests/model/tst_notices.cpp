// Notices: severity texts, identity and the copied report.
#include "model/AppError.h"
#include "support/TestMain.h"


using namespace tandro;

namespace {

AppError notice(AppErrorSeverity severity, std::optional<QString> details)
{
    // 15:04:05 local time, so the report does not depend on the machine's zone.
    const QDateTime at(QDate(2025, 3, 4), QTime(15, 4, 5));
    return {QUuid::createUuid(), severity, QStringLiteral("Build failed"), QStringLiteral("2 errors in App.swift"),
            std::move(details), at, std::nullopt};
}

} // namespace

class NoticesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }
    void report_data();
    void report();
    void timeFollowsLocale();
    void identity();
    void severityTexts();
};

void NoticesTest::report_data()
{
    QTest::addColumn<AppError>("notice");
    QTest::addColumn<QString>("expected");
    QTest::newRow("critical without details")
        << notice(AppErrorSeverity::critical, std::nullopt)
        << QStringLiteral("[CRITICAL] Build failed\n2 errors in App.swift\n\nTimestamp: 15:04:05");
    QTest::newRow("warning with details")
        << notice(AppErrorSeverity::warning, QStringLiteral("exit code 65"))
        << QStringLiteral("[WARNING] Build failed\n2 errors in App.swift\n\nTechnical Details:\nexit code 65\n\nTimestamp: 15:04:05");
    QTest::newRow("info with empty details")
        << notice(AppErrorSeverity::info, QString())
        << QStringLiteral("[INFO] Build failed\n2 errors in App.swift\n\nTechnical Details:\n\n\nTimestamp: 15:04:05");
}

void NoticesTest::report()
{
    QFETCH(AppError, notice);
    QFETCH(QString, expected);
    QCOMPARE(notice.detailedDescription(), expected);
}

void NoticesTest::timeFollowsLocale()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString report = notice(AppErrorSeverity::error, std::nullopt).detailedDescription();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY2(report.endsWith(QStringLiteral("Timestamp: 3:04:05 PM")), qPrintable(report));
}

void NoticesTest::identity()
{
    const AppError a = notice(AppErrorSeverity::error, std::nullopt);
    AppError sameId = notice(AppErrorSeverity::info, QStringLiteral("x"));
    sameId.id = a.id;
    QVERIFY(a == sameId);
    AppError sameTexts = a;
    sameTexts.id = QUuid::createUuid();
    QVERIFY(!(a == sameTexts));
}

void NoticesTest::severityTexts()
{
    const QList<std::pair<AppErrorSeverity, QString>> all = {{AppErrorSeverity::info, QStringLiteral("info")},
                                                             {AppErrorSeverity::warning, QStringLiteral("warning")},
                                                             {AppErrorSeverity::error, QStringLiteral("error")},
                                                             {AppErrorSeverity::critical, QStringLiteral("critical")}};
    for (const auto &[severity, raw] : all) {
        QCOMPARE(rawValue(severity), raw);
        QCOMPARE(appErrorSeverityFromRaw(raw), std::optional(severity));
    }
    QVERIFY(!appErrorSeverityFromRaw(u"Error"));
}

TANDRO_TEST_MAIN(NoticesTest)
#include "tst_notices.moc"
