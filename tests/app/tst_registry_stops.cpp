// The registry's two fatal stops, each run in a child copy of this program.

#include "app/RegistryFixture.h"
#include "support/TestMain.h"

#include <QProcess>

#include <thread>

using namespace tandro;

namespace {

const char *const stopCaseVariable = "TANDRO_REGISTRY_STOP_CASE";

// Runs in the child: does what must stop the process.
int runStopCase(const QByteArray &stopCase)
{
    test::RegistryFixture f;
    if (stopCase == "offMainThread") {
        std::thread worker([&f] { f.registry->authenticationState().resolve(); });
        worker.join();
    } else if (stopCase == "noObserver") {
        f.registry->providerAPIService().resolve();
    } else if (stopCase == "noObserverForChats") {
        f.registry->chatRepository().resolve();
    }
    return 0; // not reached when the stop works
}

struct ChildOutcome {
    bool crashed = false;
    QString errorOutput;
};

ChildOutcome runChild(const QByteArray &stopCase)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(stopCaseVariable), QString::fromLatin1(stopCase));
    child.setProcessEnvironment(environment);
    // The folder's test program runs this file's tests when named first.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("registry_stops")});
    if (!child.waitForFinished(60000))
        child.kill();
    return {child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
            QString::fromUtf8(child.readAllStandardError())};
}

} // namespace

class RegistryStopsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stops_data()
    {
        QTest::addColumn<QByteArray>("stopCase");
        QTest::addColumn<QString>("text");
        QTest::newRow("main-thread key built elsewhere")
            << QByteArray("offMainThread")
            << QStringLiteral("Incorrect actor executor assumption; Expected same executor as the main thread.");
        QTest::newRow("provider routing without observer")
            << QByteArray("noObserver")
            << QStringLiteral("⚠️ XcodeObserver not registered! Call registerXcodeObserver() from TandroApp first.");
        QTest::newRow("chat repository without observer")
            << QByteArray("noObserverForChats")
            << QStringLiteral("⚠️ XcodeObserver not registered! Call registerXcodeObserver() from TandroApp first.");
    }
    void stops()
    {
        QFETCH(QByteArray, stopCase);
        QFETCH(QString, text);
        const ChildOutcome outcome = runChild(stopCase);
        QVERIFY2(outcome.crashed, qPrintable(outcome.errorOutput));
        QVERIFY2(outcome.errorOutput.contains(text), qPrintable(outcome.errorOutput));
    }
};

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    if (const QByteArray stopCase = qgetenv(stopCaseVariable); !stopCase.isEmpty())
        return runStopCase(stopCase);
    RegistryStopsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
})

#include "tst_registry_stops.moc"
