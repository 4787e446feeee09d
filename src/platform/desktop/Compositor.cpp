// Asking an X11 display whether a compositing manager owns its selection, with the test override.
#include "platform/desktop/Compositor.h"

#include "base/Log.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tandro {

namespace {

std::optional<bool> &compositedOverride()
{
    static std::optional<bool> value;
    return value;
}

} // namespace

bool x11DisplayIsComposited(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return false;
    }
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    bool composited = false;
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<quint16>(selection.size()), selection.constData()),
        nullptr);
    if (atom) {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        if (owner) {
            composited = owner->owner != XCB_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return composited;
}

bool windowsAreComposited()
{
    if (compositedOverride())
        return *compositedOverride();
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb"))
        return true;
    // The answer can change while the app runs (a compositor started or
    // stopped), so it is asked whenever a window is made; one round trip.
    const bool composited = x11DisplayIsComposited(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    return composited;
}

void overrideWindowsAreComposited(std::optional<bool> composited) { compositedOverride() = composited; }

} // namespace tandro
