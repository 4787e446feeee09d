// What the program does before its window's first frame, then how it starts the application in that window.
#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tandro {

class InstanceLock;
struct StartWindow;

// What the program does before its window's first frame, and how it then
// starts the rest of the application in that window. The program paints the
// first frame before it does any work the frame does not need; the
// application (the network, the store, the chat) is made once that frame is
// on screen.
namespace startup {

// Takes the tandro:// URL out of the program's arguments (the desktop starts
// the app with the URL a sign-in page ends at, tokens and all): the first
// valid one is returned, and every argument of that scheme is overwritten in
// place with zero bytes and left out of argv (argc shrinks), so that the
// process's visible command line no longer shows it. Call it first in main,
// before anything reads or copies the arguments.
std::optional<QUrl> takeCallbackURLArgument(int &argc, char **argv);

// One running instance per user data folder: takes the instance lock in
// lockFolder ("Tandro.lock"). When another process holds it, handOver asks
// that instance to raise its window, and the result holds no lock: the
// caller exits.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;
    bool anotherInstanceRuns = false;
    bool handedOver = false;
};
InstanceClaim claimInstance(const QString &lockFolder, const std::function<bool()> &handOver);

// The application's entry points (ApplicationEntry.cpp). None throws.

// Makes the application in the start's window, whose first frame is painted,
// and launches it. Null when it could not be made (said in the log); the
// window is then still the caller's.
QObject *startApplication(const StartWindow &start) noexcept;

// Deletes what startApplication made, then lets the work it left running end
// within a bound, so no child is left running and nothing is cut off mid-way.
void endApplication(QObject *application) noexcept;

// Hands a sign-in callback URL to the running instance; false when none took it.
bool forwardCallback(const QUrl &url) noexcept;

// Asks the running instance to raise its window; false when none answered.
bool handOver() noexcept;

} // namespace startup
} // namespace tandro
