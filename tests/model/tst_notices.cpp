// Notices: severity texts, identity, the copied report and the clipboard.
#include "model/AppError.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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
    void copyReplacesClipboard();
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

void NoticesTest::copyReplacesClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *before = new QMimeData;
    before->setText(QStringLiteral("old"));
    before->setHtml(QStringLiteral("<b>old</b>"));
    before->setData(QStringLiteral("application/x-custom"), "bytes");
    clipboard->setMimeData(before);

    const AppError n = notice(AppErrorSeverity::error, std::nullopt);
    n.copyToPasteboard();
    const QMimeData *after = clipboard->mimeData();
    QCOMPARE(after->text(), n.detailedDescription());
    QVERIFY(!after->hasHtml());
    QVERIFY(!after->hasFormat(QStringLiteral("application/x-custom")));
}

// The clipboard needs a graphical application (offscreen in the test run).
static int noticesMain(int argc, char *argv[])
{
    tandro::test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    NoticesTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
TANDRO_TEST_ENTRY(noticesMain)

#include "tst_notices.moc"
