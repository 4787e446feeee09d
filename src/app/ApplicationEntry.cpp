// The application's entry points, which the program calls once the window's
// first frame is on screen (app/Startup.h).
#include "app/Logging.h"
#include "app/Startup.h"
#include "app/TandroApp.h"
#include "base/Async.h"
#include "base/Background.h"
#include "base/Error.h"
#include "base/Log.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/keychain/KeychainService.h"
#include "store/SwiftDataContainer.h"

#include <QtGlobal>

#include <chrono>
#include <memory>

namespace tandro::startup {

namespace {

void logFailure(const QString &what, const std::exception &e)
{
    logLine(lcApp(), QStringLiteral("❌"), QStringLiteral("[APP]"), what + QStringLiteral(": ") + errorMessage(e));
}

} // namespace

QObject *startApplication(const StartWindow &start) noexcept
{
    try {
        RootView::Options options;
        // Signed out at start: a locked or missing keyring is said before a sign-in fails on it.
        options.inspectKeyring = [](KeyringStatus &status) { return inspectKeyring(status); };
        auto application = std::make_unique<TandroApp>(std::move(options));
        application->launch(start, true);
        return application.release();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("The application could not start"), e);
        return nullptr;
    }
}

void endApplication(QObject *application) noexcept
{
    // The window's owners stopped their work as they went (a git command, a
    // tool server, a request): let it end, within a bound, so no child is
    // left running and nothing is cut off mid-way.
    // The store outlives the application (the registry keeps it until the
    // process ends): once the last save is through, its log is folded back
    // into the store file.
    std::shared_ptr<SwiftDataContainer> store;
    if (auto *app = qobject_cast<TandroApp *>(application))
        store = app->store();
    delete application;
    if (!finishBackgroundWork(std::chrono::seconds(3))) {
        QStringList running = runningSpawnedTasks();
        if (const int jobs = runningBackgroundWork())
            running.append(QString::number(jobs) + QStringLiteral(" background job(s)"));
        logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                QStringLiteral("Quit with work still running: ") + running.join(QStringLiteral(", ")));
    }
    if (store)
        store->foldLogAtQuit();
}

bool forwardCallback(const QUrl &url) noexcept
{
    try {
        return CallbackURLForwarder::forward(url);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("The sign-in callback could not be handed over"), e);
        return false;
    }
}

bool handOver() noexcept
{
    try {
        return CallbackURLForwarder::forward(TandroApp::handOverURL());
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("The running instance could not be asked to show its window"), e);
        return false;
    }
}

} // namespace tandro::startup
