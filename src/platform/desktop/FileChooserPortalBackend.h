// The interface of the loadable module that speaks to the desktop's file-chooser portal.
#pragma once

#include "base/ModuleFactory.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// What the file-chooser portal client of the loadable module
// "tandro_portal_backend" offers FileChooserPortal. The module speaks to the
// desktop's portal (org.freedesktop.portal.FileChooser) over the session bus
// with Qt DBus, which the start of the application does not load. Only Qt
// types cross the boundary, and no exceptions.
namespace tandro {

struct PortalFolderAnswer {
    // failed: the portal refused the request or could not be reached.
    enum class Outcome { chosen, cancelled, failed };
    Outcome outcome = Outcome::failed;
    // The chosen folder's local path (chosen only).
    QString path;
};

class FileChooserPortalBackend {
public:
    using Done = std::function<void(PortalFolderAnswer)>;

    virtual ~FileChooserPortalBackend() = default;
    // Whether a portal with a file chooser that picks folders is on the
    // session bus now (asked each time; a short blocking call to the bus).
    virtual bool isRunning() = 0;
    // Asks the portal for one folder, modal to parentWindow (the portal's
    // window identifier, "x11:<id>", or empty); done once, on the calling
    // (main) thread.
    virtual void chooseFolder(const QString &parentWindow, const QString &title, const QString &acceptLabel,
                              Done done) = 0;
};

inline constexpr char fileChooserPortalModule[] = "tandro_portal_backend";
inline constexpr char fileChooserPortalFactory[] = "tandro_file_chooser_portal_backend";

} // namespace tandro

// The module's factory, the one symbol it exports (named with the build's
// id, base/ModuleFactory.h): a backend that lives until
// the process ends. Defined in the module only.
extern "C" Q_DECL_EXPORT tandro::FileChooserPortalBackend *TANDRO_MODULE_FACTORY(tandro_file_chooser_portal_backend)();
