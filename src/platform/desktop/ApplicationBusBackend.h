// The interface of the loadable module that serves the desktop's application interface on the bus.
#pragma once

#include "base/ModuleFactory.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>

// What the session-bus server of the loadable module "tandro_application_bus"
// offers ApplicationBus. The module takes the application's name on the
// session bus and serves the desktop's application interface
// (org.freedesktop.Application) there with Qt DBus, which the start of the
// application does not load. Only Qt types cross the boundary, and no
// exceptions.
namespace tandro {

class ApplicationBusBackend {
public:
    using Activated = std::function<void()>;
    using Opened = std::function<void(const QList<QUrl> &urls)>;

    virtual ~ApplicationBusBackend() = default;
    // Takes name on the session bus (never from another holder, never
    // queued) and serves the interface at path: Activate and ActivateAction
    // call activated, Open calls opened with the URIs it was given; a call
    // from a process of another user is refused unanswered. Both run on the
    // main thread. Empty when it serves; else why not.
    virtual QString serve(const QString &name, const QString &path, Activated activated, Opened opened) = 0;
};

inline constexpr char applicationBusModule[] = "tandro_application_bus";
inline constexpr char applicationBusFactory[] = "tandro_application_bus_backend";

} // namespace tandro

// The module's factory, the one symbol it exports (named with the build's
// id, base/ModuleFactory.h): a backend that lives until the process ends.
// Defined in the module only.
extern "C" Q_DECL_EXPORT tandro::ApplicationBusBackend *TANDRO_MODULE_FACTORY(tandro_application_bus_backend)();
