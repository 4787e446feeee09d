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
// reaches the rest of the application. The program itself holds only what
// that frame needs; the application (the network, the store, the chat and
// everything else) is a module in the program's folder, loaded into the
// window once its first frame is on screen, so its libraries cost the start
// nothing.
namespace startup {

// A tandro:// URL among the program's arguments (the desktop starts the app
// with the URL a sign-in page ends at).
std::optional<QUrl> callbackURLArgument(const QStringList &arguments);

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

// The application module (base/LoadableModule.h) and the names of its entry
// points, declared below.
inline QString moduleName()
{
    return QStringLiteral("tandro_application");
}

inline constexpr char startApplicationSymbol[] = "tandroStartApplication";
inline constexpr char endApplicationSymbol[] = "tandroEndApplication";
inline constexpr char forwardCallbackSymbol[] = "tandroForwardCallback";
inline constexpr char handOverSymbol[] = "tandroHandOver";

} // namespace startup
} // namespace tandro

// The application module's entry points (defined in the module alone, found
// by name: the program never links them). None throws.
extern "C" {

// Makes the application in the start's window, whose first frame is painted,
// and launches it. Null when it could not be made (said in the log); the
// window is then still the caller's.
Q_DECL_EXPORT QObject *tandroStartApplication(const tandro::StartWindow *start) noexcept;

// Deletes what tandroStartApplication made, then lets the work it left
// running end within a bound, so no child is left running and nothing is cut
// off mid-way.
Q_DECL_EXPORT void tandroEndApplication(QObject *application) noexcept;

// Hands a sign-in callback URL to the running instance; false when none took it.
Q_DECL_EXPORT bool tandroForwardCallback(const QUrl *url) noexcept;

// Asks the running instance to raise its window; false when none answered.
Q_DECL_EXPORT bool tandroHandOver() noexcept;
}
