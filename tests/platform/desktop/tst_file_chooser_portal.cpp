// Tests of the file-chooser portal client against a fake portal on its own bus: answers and a portal gone.
#include "platform/desktop/FileChooserPortal.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QTest>

using namespace tandro;

namespace file_chooser_portal_test {

namespace {

// Drives fileChooserPortalRuns and chooseFolderThroughPortal over the session bus. A test that
// needs a portal puts a PortalOnBus on its stack, which serves a FakePortal from a second thread
// through a second connection. The fake records each request, returns a request path and then
// signals the code and results the test chose, so a test can check both what the client asked and
// what it made of the reply. The bus name is given up when the PortalOnBus goes, and tests that
// expect no portal rely on that.
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalObject = QStringLiteral("/org/freedesktop/portal/desktop");

// A file-chooser portal on a bus connection of its own, served from a thread
// of its own (the client's probe blocks the main thread). It answers each
// OpenFile with the response it was given, as the real one does: the
// request's path first, the Response signal on that path after.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    FakePortal(uint version, uint code, QVariantMap results)
        : m_version(version), m_code(code), m_results(std::move(results))
    {
    }
    // Read by clients as a D-Bus property, since the object is registered with its properties
    // exported.
    uint version() const { return m_version; }

    struct Seen {
        QString parent;
        QString title;
        QVariantMap options;
    };
    QList<Seen> seen() const
    {
        // OpenFile appends on the portal's thread while the test reads from the main thread, so
        // the list is copied out under the lock.
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parent, const QString &title, const QVariantMap &options,
                             const QDBusMessage &message)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_seen.append({parent, title, options});
        }
        // Builds the request path from the caller's unique name, as portals do: ":1.42" loses its
        // colon and becomes "1_42", so the token "t" gives
        // "/org/freedesktop/portal/desktop/request/1_42/t".
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("%1/request/%2/%3")
                                 .arg(portalObject, sender, options.value(QStringLiteral("handle_token")).toString());
        // A zero timer runs only once this slot has returned to the thread's event loop, which
        // puts the signal behind the reply carrying the path. With this as context it runs on the
        // portal's thread.
        QTimer::singleShot(0, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << m_code << m_results;
            // Looks up the connection already open under that name; it does not open another.
            QDBusConnection(connectionName()).send(response);
        });
        return QDBusObjectPath(path);
    }

public:
    // Shared by the slot that signals and by PortalOnBus, which opens and closes the connection.
    // Being one fixed name, it allows one PortalOnBus at a time.
    static QString connectionName() { return QStringLiteral("fake-portal"); }

private:
    uint m_version;
    uint m_code;
    QVariantMap m_results;
    mutable QMutex m_mutex;
    QList<Seen> m_seen;
};

// Runs a FakePortal on its thread under the portal's name while it lives.
class PortalOnBus {
public:
    PortalOnBus(uint version, uint code, QVariantMap results)
    {
        m_portal = new FakePortal(version, code, std::move(results));
        // The move comes before registration, so calls from the bus are run on the thread that
        // answers while the main thread is blocked.
        m_portal->moveToThread(&m_thread);
        m_thread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, FakePortal::connectionName());
        // The object is registered before the name is claimed, so whoever sees the name finds the
        // object. The first step that fails stops the rest and leaves ok() false.
        m_ok = bus.isConnected() &&
               bus.registerObject(portalObject, m_portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               bus.registerService(portalName);
    }
    ~PortalOnBus()
    {
        {
            // The inner scope drops this handle before disconnectFromBus, because a connection
            // stays open while a handle to it is left.
            QDBusConnection bus(FakePortal::connectionName());
            bus.unregisterService(portalName);
            bus.unregisterObject(portalObject);
        }
        QDBusConnection::disconnectFromBus(FakePortal::connectionName());
        // The portal is deleted on its own thread, where its timers live. The blocking call needs
        // that thread's event loop, so it has to come before quit().
        QMetaObject::invokeMethod(m_portal, [portal = m_portal] { delete portal; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // A QThread must have finished before it is destroyed.
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    FakePortal &portal() { return *m_portal; }

private:
    QThread m_thread;
    FakePortal *m_portal;
    bool m_ok = false;
};

bool sessionBusRuns()
{
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

class FileChooserPortalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Leaves no fixed answer in force from an earlier test, so the probe looks at the bus.
        overrideFileChooserPortalRuns(std::nullopt);
        if (!sessionBusRuns()) {
            // With CI set, a missing bus is a failure, so the tests cannot drop out there as mere
            // skips.
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("no session bus (scripts/test runs the tests inside one)");
            QSKIP("no session bus");
        }
    }

    void portalThatPicksFolders()
    {
        QVERIFY(!fileChooserPortalRuns()); // none on the test's bus
        {
            PortalOnBus old(2, 0, {});
            QVERIFY(old.ok());
            QVERIFY(!fileChooserPortalRuns()); // too old to pick folders
        }
        // The older portal has left its scope and given up the name, so this one can claim it. The
        // probe must now say yes after two times no in the same process, so a no may not be
        // remembered.
        PortalOnBus current(4, 0, {});
        QVERIFY(current.ok());
        QVERIFY(fileChooserPortalRuns());
    }

    void answers_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("path");
        const int chosen = int(FolderChooserAnswer::Outcome::chosen);
        const int cancelled = int(FolderChooserAnswer::Outcome::cancelled);
        const int failed = int(FolderChooserAnswer::Outcome::failed);
        // The percent-encoded space has to come back decoded in the path.
        QTest::newRow("chosen") << 0u << QStringList{"file:///home/me/My%20App"} << chosen << "/home/me/My App";
        QTest::newRow("cancelled") << 1u << QStringList{} << cancelled << "";
        QTest::newRow("ended otherwise") << 2u << QStringList{} << failed << "";
        // Code 0 alone is not enough: without a local folder the answer is still failed.
        QTest::newRow("not a local folder") << 0u << QStringList{"https://example.com/x"} << failed << "";
        QTest::newRow("no uri") << 0u << QStringList{} << failed << "";
    }
    // The request asks for one folder, modal, under the title given; the
    // portal's response becomes the answer, once.
    void answers()
    {
        QFETCH(uint, code);
        QFETCH(QStringList, uris);
        QFETCH(int, outcome);
        QFETCH(QString, path);
        QVariantMap results;
        // For an empty list the key is left out altogether, so the "no uri" row tests a missing
        // entry and not an empty one.
        if (!uris.isEmpty())
            results.insert(QStringLiteral("uris"), uris);
        PortalOnBus fake(4, code, results);
        QVERIFY(fake.ok());

        QList<FolderChooserAnswer> answers;
        chooseFolderThroughPortal(nullptr, QStringLiteral("Select Project Folder"), {},
                                  [&answers](FolderChooserAnswer answer) { answers.append(answer); });
        QVERIFY(answers.isEmpty()); // never before the call returns
        QVERIFY(test::spinUntil([&] { return !answers.isEmpty(); }));
        QCOMPARE(int(answers.first().outcome), outcome);
        QCOMPARE(answers.first().path, path);

        const QList<FakePortal::Seen> seen = fake.portal().seen();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().title, QStringLiteral("Select Project Folder"));
        // No parent window was passed, so the portal is given an empty identifier.
        QCOMPARE(seen.first().parent, QString());
        QCOMPARE(seen.first().options.value(QStringLiteral("directory")).toBool(), true);
        // An option left out would read as false here too, so this only rules out a request for
        // several folders.
        QCOMPARE(seen.first().options.value(QStringLiteral("multiple")).toBool(), false);
        QCOMPARE(seen.first().options.value(QStringLiteral("modal")).toBool(), true);
        // Gives a second answer the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 1);
    }

    // A portal that is gone by the time of the request fails it, so the
    // caller can offer its own dialog.
    void portalGoneFails()
    {
        // No PortalOnBus lives in this test, so the request finds nobody under the portal's name.
        std::optional<FolderChooserAnswer> answer;
        chooseFolderThroughPortal(nullptr, QStringLiteral("Select Project Folder"), {},
                                  [&answer](FolderChooserAnswer a) { answer = a; });
        QVERIFY(test::spinUntil([&] { return answer.has_value(); }));
        QCOMPARE(answer->outcome, FolderChooserAnswer::Outcome::failed);
    }
};

} // namespace file_chooser_portal_test

TANDRO_TEST_MAIN(file_chooser_portal_test::FileChooserPortalTest)
#include "tst_file_chooser_portal.moc"
