// The application on the session bus, taking the URLs the desktop hands it instead of a command line.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The application on the session bus: the desktop hands it the URLs its
// desktop entry takes (the sign-in callback, tandro://…) through the
// desktop's application interface (org.freedesktop.Application.Open),
// because the entry is D-Bus activatable (DBusActivatable=true; the bus
// starts the program when it does not run). A URL never passes on a command
// line, which every user of the machine may read. The client is the
// loadable module "tandro_application_bus" (ApplicationBusBackend.h).
namespace tandro::applicationBus {

// The name the desktop calls: the desktop entry's name, "app.tandro.Tandro".
QString name();
// Its object path: "/app/tandro/Tandro".
QString objectPath();

// Serves the interface under name() on the session bus until the
// application ends: activated when the desktop asks for the window, opened
// with the URLs it hands over; calls from other users' processes are
// refused. nullopt when it serves; else why not (no session bus, the name
// is held by another program, the module cannot be loaded).
std::optional<QString> serve(std::function<void()> activated, std::function<void(const QList<QUrl> &)> opened);

} // namespace tandro::applicationBus
