// The program as the desktop starts it: it paints the window's first frame,
// then starts the application in it; a quit signal ends it through the quit
// path; a second start is handed over to the first; the program alone in a
// folder (none of its loadable modules beside it) still starts, since it
// loads them only when they are first used.
#include "store/SettingsEntities.h"
#include "store/SwiftDataContainer.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// One start of the program in a home of its own, offline: a backend on a
// closed loopback port, no analytics, no session bus.
class ProgramRun {
public:
    ProgramRun(const QString &home, const QString &program, const QStringList &arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }

    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Whether the output came to hold text within the time.
    bool waitForOutput(const QString &text, int timeoutMs = 60000)
    {
        return tandro::test::spinUntil(
            [this, &text] {
                m_output += QString::fromUtf8(m_process.readAll());
                return m_output.contains(text) || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs) &&
               (m_output += QString::fromUtf8(m_process.readAll())).contains(text);
    }

    // Sends the quit signal and waits for the end: the exit code, -1 if it crashed or did not end.
    int terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return waitForEnd();
    }

    int waitForEnd()
    {
        if (!tandro::test::spinUntil([this] { return m_process.state() == QProcess::NotRunning; }, 60000))
            return -1;
        m_output += QString::fromUtf8(m_process.readAll());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    const QString &output() const { return m_output; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_output;
};

// The program under test: this build's, or another build's (the static
// Release program built with another compiler, an installed one) named by
// TANDRO_TEST_PROGRAM.
QString programPath()
{
    return qEnvironmentVariable("TANDRO_TEST_PROGRAM", QStringLiteral(TANDRO_APP_BINARY));
}

} // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QSettings preferences(m_home.filePath(QStringLiteral(".config/Tandro/Tandro.ini")), QSettings::IniFormat);
        preferences.setValue(QStringLiteral("backendBaseURL"), QStringLiteral("http://127.0.0.1:9"));
        preferences.setValue(QStringLiteral("analyticsEnabled"), false);
    }

    void theApplicationStartsInTheFirstFrameAndQuitsOnASignal()
    {
        ProgramRun first(m_home.path(), programPath());
        QVERIFY2(first.waitForOutput(QStringLiteral("First window painted")), qPrintable(first.output()));
        // The application is running: the session check starts.
        QVERIFY2(first.waitForOutput(QStringLiteral("[SESSION]")), qPrintable(first.output()));

        // A second start while the first runs: the first raises its window, the second ends.
        {
            ProgramRun second(m_home.path(), programPath());
            QCOMPARE(second.waitForEnd(), 0);
            QVERIFY2(second.output().contains(QStringLiteral("Tandro already runs")), qPrintable(second.output()));
            QVERIFY2(!second.output().contains(QStringLiteral("First window painted")), qPrintable(second.output()));
        }

        QCOMPARE(first.terminate(), 0);
        QVERIFY2(first.output().contains(QStringLiteral("Signal 15 received; quitting")), qPrintable(first.output()));
        QVERIFY2(!first.output().contains(QStringLiteral("❌ [APP]")), qPrintable(first.output()));

        // The quit folded the store's log back: the store file alone holds
        // what the start wrote (its settings row), with the log gone.
        const QString folder = m_home.filePath(QStringLiteral(".local/share/Tandro"));
        const QString store = folder + QStringLiteral("/Tandro.store");
        QVERIFY(QFileInfo::exists(store));
        QCOMPARE(QFileInfo(store + QStringLiteral("-wal")).size(), 0);
        QFile::remove(store + QStringLiteral("-wal"));
        QFile::remove(store + QStringLiteral("-shm"));
        tandro::SwiftDataContainer::OpenResult alone = tandro::SwiftDataContainer::open(folder);
        QVERIFY2(alone.container, qPrintable(alone.fatalMessage));
        QCOMPARE(alone.container->mainContext().fetch<tandro::AppSettingsEntity>().size(), 1);
    }

    // Started with a sign-in callback and no instance to take it, the
    // program runs on; the URL's tokens are gone from its command line.
    void aCallbackURLLeavesTheVisibleCommandLine()
    {
        const QString url = QStringLiteral(
            "tandro://oauth/callback?access_token=SECRET-ACCESS&refresh_token=SECRET-REFRESH&state=s");
        ProgramRun run(m_home.path(), programPath(), {url, QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY2(run.waitForOutput(QStringLiteral("First window painted")), qPrintable(run.output()));
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(run.processId()));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        const QByteArray shown = commandLine.readAll();
        QVERIFY2(shown.contains("tandro") && shown.contains("offscreen"), shown.constData());
        QVERIFY2(!shown.contains("SECRET") && !shown.contains("tandro://"), shown.constData());
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(run.output().contains(QStringLiteral("No running instance took the sign-in callback")),
                 qPrintable(run.output()));
        QVERIFY2(!run.output().contains(QStringLiteral("SECRET")), qPrintable(run.output()));
    }

    void theProgramAloneStartsWithoutItsModules()
    {
        tandro::test::TestFolder alone;
        const QString program = alone.filePath(QStringLiteral("tandro"));
        QVERIFY(QFile::copy(programPath(), program));
        ProgramRun run(m_home.path(), program);
        QVERIFY2(run.waitForOutput(QStringLiteral("First window painted")), qPrintable(run.output()));
        QVERIFY2(run.waitForOutput(QStringLiteral("[SESSION]")), qPrintable(run.output()));
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(!run.output().contains(QStringLiteral("❌ [APP]")), qPrintable(run.output()));
    }
};

TANDRO_TEST_MAIN(ProgramStartTest)
#include "tst_program_start.moc"
