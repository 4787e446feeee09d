// The keyring daemon stops and starts again while the application runs: the
// keychain drops its connection to the gone Secret Service and serves the
// next request on the new one, and a keyring that comes back locked, its
// unlock prompt unanswered, is said as locked, never as a missing item.
// Runs against a gnome-keyring-daemon on a session bus of its own (the
// suite's shared keyring is never stopped); skipped when either program is
// missing, except under CI.
#include "platform/keychain/KeychainService.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

using namespace tandro;

namespace keyring_restart_test {
namespace {

const QString secrets = QStringLiteral("org.freedesktop.secrets");

// A session bus that starts no service on demand.
const char busConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

bool secretServiceOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(secrets);
}

template <class T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const KeychainError &e) {
        return e.message();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

class KeyringRestartTest : public QObject {
    Q_OBJECT
private:
    test::TestFolder m_folder;
    QProcess m_bus;
    QProcess m_daemon;
    QString m_service = QStringLiteral("app.tandro.Tandro.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<KeychainService> m_keychain;

    // A daemon over this test's keyring folder; unlocked, it opens the
    // keyring with its empty password, else the keyring stays locked.
    bool startDaemon(bool unlocked)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder.filePath(QStringLiteral("keyrings")));
        m_daemon.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlocked)
            arguments << QStringLiteral("--unlock");
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_daemon.waitForStarted(10000))
            return false;
        // The line feed ends the empty password.
        if (unlocked)
            m_daemon.write("\n");
        m_daemon.closeWriteChannel();
        return test::spinUntil(secretServiceOnBus, 10000);
    }

    bool stopDaemon()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
        return test::spinUntil([] { return !secretServiceOnBus(); }, 10000);
    }

    QCoro::Task<void> storeValue(QString value, QString key) { co_await m_keychain->store(value, key); }

private Q_SLOTS:
    void initTestCase()
    {
        const bool present = !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() &&
                             !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
        if (!present) {
            if (qEnvironmentVariableIsEmpty("CI"))
                QSKIP("dbus-daemon and gnome-keyring-daemon are needed");
            QFAIL("dbus-daemon and gnome-keyring-daemon are needed under CI");
        }
        // A bus of this process's own, named before anything connects to one.
        // Without a display the keyring's unlock prompt cannot show: it ends
        // dismissed, as when the user presses Cancel.
        QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
        busEnvironment.remove(QStringLiteral("DISPLAY"));
        busEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_bus.setProcessEnvironment(busEnvironment);
        // No service is started on demand: a keyring that is gone stays gone
        // until the test starts one, and no unlock prompt can be started.
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile configFile(config);
        QVERIFY(configFile.open(QIODevice::WriteOnly));
        configFile.write(busConfig);
        configFile.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                     QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted(10000));
        QVERIFY(test::spinUntil([this] { return m_bus.canReadLine(); }, 10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(startDaemon(true));
        m_keychain = std::make_unique<KeychainService>(m_service);
    }

    void cleanupTestCase()
    {
        if (m_daemon.state() != QProcess::NotRunning)
            stopDaemon();
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    // The daemon restarts between two requests: the next one is served.
    void aRestartedKeyringServesTheNextRequest()
    {
        const QString key = QStringLiteral("restart");
        test::runSync(storeValue(QStringLiteral("kept"), key));
        QCOMPARE(test::runSync(m_keychain->retrieve(key)), std::optional<QString>(QStringLiteral("kept")));

        QVERIFY(stopDaemon());
        QVERIFY(startDaemon(true));
        QCOMPARE(test::runSync(m_keychain->retrieve(key)), std::optional<QString>(QStringLiteral("kept")));
        test::runSync(storeValue(QStringLiteral("replaced"), key));
        QCOMPARE(test::runSync(m_keychain->retrieve(key)), std::optional<QString>(QStringLiteral("replaced")));
    }

    // Requests in flight together when the restarted daemon refuses the
    // old connection: each is served on the new one, none uses the
    // connection another let go.
    void requestsInFlightTogetherAfterARestartAreServed()
    {
        const QStringList keys{QStringLiteral("together-1"), QStringLiteral("together-2"),
                               QStringLiteral("together-3"), QStringLiteral("together-4"),
                               QStringLiteral("together-5"), QStringLiteral("together-6")};
        for (const QString &key : keys)
            test::runSync(storeValue(key + QStringLiteral("-value"), key));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(stopDaemon());
            QVERIFY(startDaemon(true));
            // Coroutines start at once: all the reads are under way before
            // the first is awaited.
            std::vector<QCoro::Task<std::optional<QString>>> reads;
            for (const QString &key : keys)
                reads.push_back(m_keychain->retrieve(key));
            for (qsizetype i = 0; i < keys.size(); ++i)
                QCOMPARE(test::runSync(std::move(reads[static_cast<size_t>(i)])),
                         std::optional<QString>(keys[i] + QStringLiteral("-value")));
        }
    }

    // While no keyring answers every request is refused; once one is back,
    // the next request is served without a restart of the application.
    void aKeyringThatWasGoneServesOnceBack()
    {
        const QString key = QStringLiteral("gone");
        test::runSync(storeValue(QStringLiteral("kept"), key));

        QVERIFY(stopDaemon());
        QVERIFY(failureOf(m_keychain->retrieve(key)).startsWith(QStringLiteral("Failed to retrieve token from Keychain")));
        QVERIFY(failureOf(m_keychain->retrieve(key)).startsWith(QStringLiteral("Failed to retrieve token from Keychain")));

        QVERIFY(startDaemon(true));
        QCOMPARE(test::runSync(m_keychain->retrieve(key)), std::optional<QString>(QStringLiteral("kept")));
    }

    // The daemon comes back with the keyring locked and no prompt can be
    // answered: the stored item reads as locked (an item never stored still
    // reads as none), and once unlocked it reads again.
    void aKeyringBackLockedSaysSo()
    {
        const QString key = QStringLiteral("locked");
        test::runSync(storeValue(QStringLiteral("kept"), key));

        QVERIFY(stopDaemon());
        QVERIFY(startDaemon(false));
        KeyringStatus status;
        KeychainService keychain(m_service, &status);
        QCOMPARE(failureOf(keychain.retrieve(key)), KeychainError::keyringLocked().message());
        QCOMPARE(status.state(), KeyringStatus::State::locked);
        QCOMPARE(test::runSync(keychain.retrieve(QStringLiteral("never stored"))), std::optional<QString>());
        // A removal removes nothing there, and says so.
        QCOMPARE(failureOf(keychain.remove(key)), KeychainError::deleteFailed().message());

        QVERIFY(stopDaemon());
        QVERIFY(startDaemon(true));
        QCOMPARE(test::runSync(keychain.retrieve(key)), std::optional<QString>(QStringLiteral("kept")));
    }
};

} // namespace keyring_restart_test

TANDRO_TEST_MAIN(keyring_restart_test::KeyringRestartTest)
#include "tst_keyring_restart.moc"
