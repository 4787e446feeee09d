// The loadable module asking the desktop's file-chooser portal for a folder over Qt DBus.
#include "platform/desktop/FileChooserPortalBackend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

namespace {

// Names both the service the calls go to and the sender whose Response signals are accepted.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString fileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Choosing folders came with version 3 of the interface.
constexpr uint folderChooserVersion = 3;
// Limits the blocking version query in isRunning(), so a portal that hangs holds up the caller for
// about a second there. OpenFile is sent asynchronously and does not use it.
constexpr int portalProbeTimeoutMs = 1000;

// One request to the portal: follows its Request object until the Response
// signal, answers once and deletes itself.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, tandro::FileChooserPortalBackend::Done done)
        : m_bus(std::move(bus)), m_done(std::move(done))
    {
    }

    // Called first with the predicted path and again with the path from the portal's reply. When
    // both agree the second call does nothing, so Response stays connected once. When they differ
    // the old subscription is dropped before the new one is made.
    void follow(const QString &path)
    {
        if (path == m_path)
            return;
        unfollow();
        m_path = path;
        m_bus.connect(portalService, m_path, requestInterface, QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
    }

    void fail() { answer({tandro::PortalFolderAnswer::Outcome::failed, {}}); }

public Q_SLOTS:
    void response(uint code, const QVariantMap &results)
    {
        // 0: chosen, 1: cancelled by the user, 2: ended otherwise.
        if (code == 1) {
            answer({tandro::PortalFolderAnswer::Outcome::cancelled, {}});
            return;
        }
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.first());
        if (code != 0 || !chosen.isLocalFile()) {
            fail();
            return;
        }
        answer({tandro::PortalFolderAnswer::Outcome::chosen, chosen.toLocalFile()});
    }

private:
    // Must use the same arguments as the connect in follow(), or the subscription would stay. The
    // path is still empty when the request fails before anything was followed.
    void unfollow()
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(portalService, m_path, requestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
    }

    // The single exit for every outcome. A non-empty m_done means the request is still open, so a
    // late signal or error after the first answer is ignored.
    void answer(tandro::PortalFolderAnswer result)
    {
        if (!m_done)
            return;
        unfollow();
        // The callback moves to a local and the member is cleared before the call, because a
        // moved-from std::function has no specified content and the callback might lead back here.
        auto done = std::move(m_done);
        m_done = nullptr;
        // Deletion is deferred because this runs inside the object's own slot or its watcher's
        // handler, where deleting at once would pull the object away from under its caller.
        deleteLater();
        done(std::move(result));
    }

    QDBusConnection m_bus;
    QString m_path;
    tandro::FileChooserPortalBackend::Done m_done;
};

class PortalBackend final : public tandro::FileChooserPortalBackend {
public:
    bool isRunning() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return false;
        // Checked first so that the property query below goes only to a service that has an owner
        // on the bus.
        const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(portalService);
        if (!registered.isValid() || !registered.value())
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << fileChooserInterface << QStringLiteral("version");
        const QDBusMessage reply = bus.call(get, QDBus::Block, portalProbeTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        // Properties.Get wraps its result in a D-Bus variant, so it is unwrapped before the number
        // is read. Version 2 gives false, 3 and above give true, and a value that is no number
        // converts to 0 and gives false.
        return reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= folderChooserVersion;
    }

    void chooseFolder(const QString &parentWindow, const QString &title, const QString &acceptLabel,
                      Done done) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The request has no parent and deletes itself once it has answered, so each path from
        // here must end in an answer.
        auto *request = new PortalRequest(bus, std::move(done));
        if (!bus.isConnected()) {
            request->fail();
            return;
        }
        // The request's object path is known before the call, so its answer
        // cannot come before we listen.
        const QString token = QStringLiteral("tandro%1").arg(++m_requests);
        // The portal builds the path from the caller's unique bus name without the colon and with
        // dots as underscores. For ":1.42" and the first request this gives
        // "/org/freedesktop/portal/desktop/request/1_42/tandro1".
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        request->follow(QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token));

        // The token must be the one used in the path above, or the portal would answer on another
        // object. With multiple off, response() needs to look only at the first URI.
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("directory"), true},
                            {QStringLiteral("modal"), true},
                            {QStringLiteral("multiple"), false}};
        if (!acceptLabel.isEmpty())
            options.insert(QStringLiteral("accept_label"), acceptLabel);
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, fileChooserInterface, QStringLiteral("OpenFile"));
        call << parentWindow << title << options;
        // As a child of the request, the watcher cannot outlive it, so the raw pointer captured
        // below stays valid whenever the handler runs.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            w->deleteLater();
            // This reply only tells whether the portal took the request and under which path. The
            // folder itself comes later with the Response signal, so success does not answer yet.
            if (reply.isError())
                request->fail();
            else
                request->follow(reply.value().path()); // older portals name their own path
        });
    }

private:
    quint64 m_requests = 0;
};

} // namespace

extern "C" Q_DECL_EXPORT tandro::FileChooserPortalBackend *TANDRO_MODULE_FACTORY(tandro_file_chooser_portal_backend)()
{
    // One instance serves the whole process and belongs to the module, so callers must not delete
    // it. Its request counter therefore never restarts.
    static PortalBackend backend;
    return &backend;
}

#include "FileChooserPortalBackend.moc"
