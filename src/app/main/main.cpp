#include "app/ApplicationInfo.h"
#include "app/RootView.h"
#include "app/TandroApp.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Error.h"
#include "base/InstanceLock.h"
#include "base/Log.h"
#include "base/ProcessSignals.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/keychain/KeychainService.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QElapsedTimer>

int main(int argc, char *argv[])
{
    // The cold start is measured from here to the window's first frame.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A file-size limit makes a write fail (and the save say so) instead of
    // ending the process in the middle of it.
    tandro::QuitSignalForwarder::ignoreFileSizeLimitSignal();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationDomain(QStringLiteral("tandro.app"));
    tandro::applicationInfo::stampVersion();

    // A second start with a sign-in callback hands it to the running instance.
    if (const std::optional<QUrl> callback = tandro::TandroApp::callbackURLArgument(QApplication::arguments())) {
        if (tandro::CallbackURLForwarder::forward(*callback))
            return 0;
        tandro::logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                        QStringLiteral("No running instance took the sign-in callback; starting anew"));
    }

    // One instance per user data folder: a second start raises the first
    // one's window and ends. The lock goes with the process, however it ends.
    tandro::TandroApp::InstanceClaim instance;
    if (const std::optional<QString> dataFolder = tandro::appPaths::applicationSupportSubdir(QStringLiteral("Tandro"))) {
        try {
            instance = tandro::TandroApp::claimInstance(*dataFolder, tandro::CallbackURLForwarder::defaultServerName());
        } catch (const std::exception &e) {
            tandro::logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                            QStringLiteral("Starting without the instance lock: ") + tandro::errorMessage(e));
        }
        if (instance.anotherInstanceRuns) {
            tandro::logLine(QStringLiteral("👋"), QStringLiteral("[APP]"),
                            instance.handedOver ? QStringLiteral("Tandro already runs; its window was raised")
                                                : QStringLiteral("Tandro already runs (still starting); this start ends"));
            return 0;
        }
    }

    // SIGTERM, SIGHUP and SIGINT quit through the ordinary quit path, which
    // saves the chat.
    tandro::QuitSignalForwarder quitSignals;
    QObject::connect(&quitSignals, &tandro::QuitSignalForwarder::received, &app, [] { QCoreApplication::quit(); });

    // Qt's own controls take the theme's palette and scroll bars before any window exists.
    tandro::ui::Theme::instance();
    tandro::RootView::Options options;
    // Signed out at start: a locked or missing keyring is said before a sign-in fails on it.
    options.inspectKeyring = [](tandro::KeyringStatus &status) { return tandro::inspectKeyring(status); };
    int status = 0;
    {
        tandro::TandroApp tandroApp(std::move(options));
        QObject::connect(&tandroApp, &tandro::TandroApp::firstFramePainted, &app, [&sinceStart] {
            tandro::logLine(QStringLiteral("🚀"), QStringLiteral("[APP]"),
                            QStringLiteral("First window painted %1 ms after start").arg(sinceStart.elapsed()));
        });
        tandroApp.launch();
        status = QApplication::exec();
    }
    // The window's owners stopped their work as they went (a git command, a
    // tool server, a request): let it end, within a bound, so no child is
    // left running and nothing is cut off mid-way.
    if (!tandro::finishBackgroundWork(std::chrono::seconds(3))) {
        tandro::logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                        QStringLiteral("Quit with work still running: ") +
                            tandro::runningSpawnedTasks().join(QStringLiteral(", ")));
    }
    return status;
}
