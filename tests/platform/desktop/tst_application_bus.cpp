// The application on the session bus, as the desktop reaches it when its
// entry is D-Bus activatable: Open hands over the callback URLs (which then
// never pass on a command line), Activate asks for the window; a name
// another program holds is not taken from it, and the reason says so.
#include "platform/desktop/ApplicationBus.h"

#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

using namespace tandro;
using namespace Qt::StringLiterals;

namespace application_bus_test {
namespace {

// A call to the application from another connection to the bus (as the
// desktop's launcher makes it); whether it was answered without an error.
bool callApplication(QDBusConnection &caller, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(applicationBus::name(), applicationBus::objectPath(),
                                                       u"org.freedesktop.Application"_s, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(caller.asyncCall(call));
    test::spinUntil([&] { return watcher.isFinished(); }, 10000);
    return watcher.isFinished() && !watcher.isError();
}

} // namespace
} // namespace application_bus_test

using namespace application_bus_test;

class ApplicationBusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesTheDesktopsCallsUnlessTheNameIsHeld()
    {
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"desktop"_s);
        if (!caller.isConnected())
            QSKIP("No session bus");
        const auto leave = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"desktop"_s); });
        QList<QUrl> opened;
        int activated = 0;
        const auto activate = [&activated] { ++activated; };
        const auto open = [&opened](const QList<QUrl> &urls) { opened += urls; };

        // Another program holds the name: it stays that program's.
        QVERIFY(caller.interface()->registerService(applicationBus::name()).value() ==
                QDBusConnectionInterface::ServiceRegistered);
        QCOMPARE(applicationBus::serve(activate, open),
                 u"another program holds the name app.tandro.Tandro on the session bus"_s);
        QVERIFY(caller.interface()->unregisterService(applicationBus::name()).value());

        QCOMPARE(applicationBus::serve(activate, open), std::nullopt);
        const QString callback = u"tandro://auth/callback?state=s1&access_token=a&refresh_token=r"_s;
        QVERIFY(callApplication(caller, u"Open"_s, {QStringList{callback}, QVariantMap{}}));
        QCOMPARE(opened, QList<QUrl>{QUrl(callback)});
        QVERIFY(callApplication(caller, u"Activate"_s, {QVariantMap{}}));
        QCOMPARE(activated, 1);
        QCOMPARE(caller.interface()->serviceOwner(applicationBus::name()).value(),
                 QDBusConnection::sessionBus().baseService());
    }
};

TANDRO_TEST_MAIN(ApplicationBusTest)
#include "tst_application_bus.moc"
