// Loading the portal module, asking whether a portal runs, and choosing a folder through it.
#include "platform/desktop/FileChooserPortal.h"

#include "base/LoadableModule.h"
#include "platform/desktop/FileChooserPortalBackend.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace tandro {

namespace {

// Holds the decision that overrideFileChooserPortalRuns() sets and fileChooserPortalRuns() reads.
// Empty means no decision, so the real portal is asked. Choosing a folder does not look at it.
std::optional<bool> &portalOverride()
{
    static std::optional<bool> runs;
    return runs;
}

// May be null when the module gives no backend. Both callers check for that: one reports that no
// portal runs, the other answers with failed.
FileChooserPortalBackend *portalBackend()
{
    return loadable::createOnce<FileChooserPortalBackend>(QString::fromLatin1(fileChooserPortalModule),
                                                          fileChooserPortalFactory);
}

// Turns the module's answer into the type that callers see. Only a chosen folder carries a path.
FolderChooserAnswer fromBackend(const PortalFolderAnswer &answer)
{
    switch (answer.outcome) {
    case PortalFolderAnswer::Outcome::chosen:
        return {FolderChooserAnswer::Outcome::chosen, answer.path};
    case PortalFolderAnswer::Outcome::cancelled:
        return {FolderChooserAnswer::Outcome::cancelled, {}};
    case PortalFolderAnswer::Outcome::failed:
        break;
    }
    // A default answer has the outcome failed, so failed and a value outside the enum both end
    // here.
    return {};
}

} // namespace

bool fileChooserPortalRuns()
{
    // Tests whether a decision is present, not its value: an override of false returns false
    // without loading the module.
    if (portalOverride())
        return *portalOverride();
    FileChooserPortalBackend *backend = portalBackend();
    return backend && backend->isRunning();
}

void overrideFileChooserPortalRuns(std::optional<bool> runs) { portalOverride() = runs; }

QString portalWindowIdentifier(QWindow *window)
{
    // Elsewhere winId() is not an X11 window id, so the portal gets an empty parent. On X11 an id
    // of 44040199 becomes "x11:2a00007".
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

void chooseFolderThroughPortal(QWindow *parent, const QString &title, const QString &acceptLabel,
                               std::function<void(FolderChooserAnswer)> done)
{
    FileChooserPortalBackend *backend = portalBackend();
    if (!backend) {
        // Even without a backend the answer waits for the event loop, so done never runs inside
        // the caller's own call.
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] { done({}); });
        return;
    }
    // The backend answers on the main thread, possibly at once on a failed
    // send: the answer is always passed on from the event loop.
    backend->chooseFolder(portalWindowIdentifier(parent), title, acceptLabel,
                          [done = std::move(done)](PortalFolderAnswer answer) mutable {
                              QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), answer = fromBackend(answer)] {
                                  done(answer);
                              });
                          });
}

} // namespace tandro
