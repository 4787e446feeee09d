// The desktop's own folder chooser through its file-chooser portal, loaded on first use.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWindow;

// The desktop's own folder chooser, through its file-chooser portal where one
// runs on the session bus; it reads in the desktop's look and at its size.
// The client lives in a loadable module (Qt DBus), loaded on first use.
namespace tandro {

// Whether the portal can be asked now: the module loads and a portal that
// picks folders is on the session bus. Tests may decide instead.
bool fileChooserPortalRuns();
void overrideFileChooserPortalRuns(std::optional<bool> runs);

struct FolderChooserAnswer {
    // failed: the portal could not be asked or refused the request; the
    // caller then offers its own dialog.
    enum class Outcome { chosen, cancelled, failed };
    Outcome outcome = Outcome::failed;
    QString path;
};

// Asks the portal for one folder, modal to parent (may be null); done once,
// on the main thread, never before this returns.
void chooseFolderThroughPortal(QWindow *parent, const QString &title, const QString &acceptLabel,
                               std::function<void(FolderChooserAnswer)> done);

// The portal's name for a window: "x11:<id in hex>" on X11, empty elsewhere.
QString portalWindowIdentifier(QWindow *window);

} // namespace tandro
