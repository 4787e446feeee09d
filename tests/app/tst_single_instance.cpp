// One running instance per user data folder: a second start, a real second
// process here (a child copy of this program), hands over to the first,
// which raises its window, and ends; the lock goes with the first process,
// also when it crashes.
#include "app/TandroApp.h"
#include "base/InstanceLock.h"
#include "platform/desktop/CallbackURLForwarder.h"

#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <cstdlib>

using namespace tandro;

namespace single_instance_test {
namespace {

const char *const caseVariable = "TANDRO_SINGLE_INSTANCE_CASE";
const char *const folderVariable = "TANDRO_SINGLE_INSTANCE_FOLDER";
const char *const serverVariable = "TANDRO_SINGLE_INSTANCE_SERVER";

enum ChildExit { claimed = 0, handedOver = 3, anotherRunsUnanswered = 4 };

// The child: a start of the app as far as the instance check.
int runSecondStart(const QByteArray &startCase)
{
    const TandroApp::InstanceClaim claim = TandroApp::claimInstance(
        QString::fromLocal8Bit(qgetenv(folderVariable)), QString::fromLocal8Bit(qgetenv(serverVariable)));
    if (claim.anotherInstanceRuns)
        return claim.handedOver ? handedOver : anotherRunsUnanswered;
    if (startCase == "crashWithTheLock")
        std::abort();
    return claimed;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dataFolder;
    QString m_socketFolder;
    QString m_serverName;

    // Starts the second process and keeps the event loop running (the first
    // instance answers on it) until it ends.
    std::pair<QProcess::ExitStatus, int> secondStart(const QByteArray &startCase = "start")
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(caseVariable), QString::fromLatin1(startCase));
        environment.insert(QString::fromLatin1(folderVariable), m_dataFolder.path());
        environment.insert(QString::fromLatin1(serverVariable), m_serverName);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("single_instance")});
        if (!child.waitForStarted(10000))
            return {QProcess::CrashExit, -1};
        test::spinUntil([&child] { return child.state() == QProcess::NotRunning; }, 30000);
        return {child.exitStatus(), child.exitCode()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A short absolute path (the child's temporary folder is another):
        // the socket's path must fit the system's limit. Its folder is private,
        // as the socket's folder must be.
        m_socketFolder = QDir::temp().filePath(QStringLiteral("instance-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(QDir().mkdir(m_socketFolder));
        QVERIFY(QFile::setPermissions(m_socketFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_serverName = m_socketFolder + QStringLiteral("/callback");
    }

    void cleanupTestCase() { QDir(m_socketFolder).removeRecursively(); }

    void aSecondStartHandsOverToTheRunningInstance()
    {
        // The running instance: its lock and its socket.
        TandroApp::InstanceClaim first = TandroApp::claimInstance(m_dataFolder.path(), m_serverName);
        QVERIFY(first.lock);
        QVERIFY(!first.anotherInstanceRuns);
        CallbackURLForwarder forwarder(m_serverName);
        QList<QUrl> received;
        connect(&forwarder, &CallbackURLForwarder::urlReceived, this, [&received](const QUrl &url) { received << url; });
        QVERIFY(forwarder.listen());

        // A second start while it runs: hands over and ends.
        QCOMPARE(secondStart(), std::make_pair(QProcess::NormalExit, int(handedOver)));
        QVERIFY(test::spinUntil([&received] { return !received.isEmpty(); }, 5000));
        QCOMPARE(received, QList<QUrl>{TandroApp::handOverURL()});

        // Once the first has ended, the next start runs.
        first.lock.reset();
        QCOMPARE(secondStart(), std::make_pair(QProcess::NormalExit, int(claimed)));
    }

    void theLockGoesWithACrashedInstance()
    {
        const auto crashed = secondStart("crashWithTheLock");
        QVERIFY(crashed.first == QProcess::CrashExit);
        const TandroApp::InstanceClaim next = TandroApp::claimInstance(m_dataFolder.path(), m_serverName);
        QVERIFY(next.lock);
        QVERIFY(!next.anotherInstanceRuns);
        // Held here: a start now finds it taken (nobody listens, so no hand-over).
        QCOMPARE(secondStart(), std::make_pair(QProcess::NormalExit, int(anotherRunsUnanswered)));
    }
};

} // namespace single_instance_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    if (const QByteArray startCase = qgetenv(single_instance_test::caseVariable); !startCase.isEmpty())
        return single_instance_test::runSecondStart(startCase);
    single_instance_test::SingleInstanceTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
})

#include "tst_single_instance.moc"
