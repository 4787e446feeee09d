// The loadable module serving the desktop's application interface on the session bus with Qt DBus.
#include "platform/desktop/ApplicationBusBackend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <unistd.h>

namespace {

// org.freedesktop.Application: what the desktop calls, instead of starting
// the program with the URL on its command line, when a desktop entry says
// DBusActivatable=true. A command line is readable by every user of the
// machine; a call on the user's session bus is not.
class ApplicationObject final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    ApplicationObject(tandro::ApplicationBusBackend::Activated activated, tandro::ApplicationBusBackend::Opened opened,
                      QObject *parent)
        : QObject(parent), m_activated(std::move(activated)), m_opened(std::move(opened))
    {
    }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData)
    {
        Q_UNUSED(platformData)
        if (callerIsThisUser() && m_activated)
            m_activated();
    }

    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(platformData)
        if (!callerIsThisUser() || !m_opened)
            return;
        QList<QUrl> urls;
        for (const QString &uri : uris)
            urls.append(QUrl(uri, QUrl::StrictMode));
        m_opened(urls);
    }

    Q_SCRIPTABLE void ActivateAction(const QString &actionName, const QVariantList &parameter,
                                     const QVariantMap &platformData)
    {
        Q_UNUSED(actionName)
        Q_UNUSED(parameter)
        Q_UNUSED(platformData)
        if (callerIsThisUser() && m_activated)
            m_activated();
    }

private:
    // The bus says whose process called; only the user's own is heard.
    bool callerIsThisUser()
    {
        const QDBusReply<uint> user = connection().interface()->serviceUid(message().service());
        if (user.isValid() && user.value() == ::geteuid())
            return true;
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only this user's programs are answered"));
        return false;
    }

    tandro::ApplicationBusBackend::Activated m_activated;
    tandro::ApplicationBusBackend::Opened m_opened;
};

class ApplicationBus final : public tandro::ApplicationBusBackend {
public:
    QString serve(const QString &name, const QString &path, Activated activated, Opened opened) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return QStringLiteral("there is no session bus");
        if (m_object)
            return QStringLiteral("the application's name is served already");
        // It goes with the application, before the bus connection does.
        auto *object = new ApplicationObject(std::move(activated), std::move(opened), QCoreApplication::instance());
        if (!bus.registerObject(path, object, QDBusConnection::ExportScriptableSlots)) {
            delete object;
            return QStringLiteral("the path %1 is taken on the session bus").arg(path);
        }
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = bus.interface()->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus.unregisterObject(path);
            delete object;
            return claimed.isValid() ? QStringLiteral("another program holds the name %1 on the session bus").arg(name)
                                     : claimed.error().message();
        }
        m_object = object;
        return {};
    }

private:
    QPointer<ApplicationObject> m_object;
};

} // namespace

extern "C" Q_DECL_EXPORT tandro::ApplicationBusBackend *TANDRO_MODULE_FACTORY(tandro_application_bus_backend)()
{
    static ApplicationBus backend;
    return &backend;
}

#include "ApplicationBusBackend.moc"
