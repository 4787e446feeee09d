// The program. It paints the window's first frame before any work that frame
// does not need, then starts the application in that window (app/Startup.h).
#include "app/ApplicationInfo.h"
#include "app/Logging.h"
#include "app/Startup.h"
#include "app/WindowScene.h"
#include "base/AppPaths.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/FreedMemory.h"
#include "base/InstanceLock.h"
#include "base/Log.h"
#include "base/ProcessSignals.h"
#include "ui/common/Accessible.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace {

using namespace tandro;

void warn(const QString &text)
{
    logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"), text);
}

// Waits for the window's first frame (the splash's first paint), then, one
// turn of the event loop later, once it is on screen: says so, lets the
// splash draw its text and starts the application in the window.
class ApplicationStart final : public QObject {
public:
    ApplicationStart(StartWindow start, const QElapsedTimer &sinceStart)
        : m_start(start), m_window(start.window), m_sinceStart(sinceStart)
    {
        m_start.splash->installEventFilter(this);
    }

    ~ApplicationStart() override
    {
        // The application goes before the window it owns, then the work it left ends.
        if (m_application)
            startup::endApplication(m_application);
    }

    QWidget *window() const { return m_start.window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            m_start.splash->removeEventFilter(this);
            QTimer::singleShot(0, this, &ApplicationStart::afterFirstFrame);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void afterFirstFrame()
    {
        logLine(lcApp(), QStringLiteral("🚀"), QStringLiteral("[APP]"),
                QStringLiteral("First window painted %1 ms after start").arg(m_sinceStart.elapsed()));
        m_start.splash->setTextHeld(false);
        m_application = startup::startApplication(m_start);
        if (m_application) {
            static_cast<void>(m_window.release()); // the application owns the window now
            return;
        }
        QMessageBox::critical(m_window.get(), QStringLiteral("Tandro"),
                              QStringLiteral("Tandro could not start. The log says why."));
        QCoreApplication::exit(1);
    }

    StartWindow m_start;
    std::unique_ptr<QWidget> m_window;
    const QElapsedTimer &m_sinceStart;
    QObject *m_application = nullptr;
};

// A start that found another Tandro on the same data folder says so in a
// window of its own (a start from the desktop has no terminal to read).
void sayAlreadyRunning(bool raised)
{
    // Without a screen (an offscreen start) nobody would see or answer it.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    ui::Theme::instance();
    // A screen reader reads the window's texts as it reads the app's.
    ui::installAccessibility();
    const QString text = raised ? QStringLiteral("Tandro already runs, so this start ends. Its window was brought "
                                                 "forward where the desktop allows it.")
                                : QStringLiteral("Tandro already runs and is still starting, so this start ends. "
                                                 "Its window appears shortly.");
    auto *sheet = ui::AlertSheet::alert(nullptr, QStringLiteral("Tandro Already Runs"), text,
                                        ui::AlertSheet::Icon::information);
    sheet->setObjectName(QStringLiteral("AlreadyRunningAlert"));
    sheet->setWindowModality(Qt::ApplicationModal);
    sheet->exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // A sign-in callback's tokens leave the visible command line before anything else runs.
    const std::optional<QUrl> callback = startup::takeCallbackURLArgument(argc, argv);
    // The cold start is measured from here to the window's first frame.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A file-size limit makes a write fail (and the save say so) instead of
    // ending the process in the middle of it.
    QuitSignalForwarder::ignoreFileSizeLimitSignal();
    // A long answer's text grows on the main thread without being copied.
    keepLargeBlocksMapped();

    // Relative XDG folders are ignored, as the XDG rules say.
    tandro::appPaths::ignoreRelativeXdgFolders();
    // The user's data, config and cache folders, when missing, are made
    // private before a library makes them with the umask.
    tandro::appPaths::makeUserFoldersPrivate();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationDomain(QStringLiteral("tandro.app"));
    applicationInfo::stampVersion();
    applicationInfo::stampDesktopIdentity();

    // A second start with a sign-in callback hands it to the running instance.
    if (callback) {
        if (startup::forwardCallback(*callback))
            return 0;
        warn(QStringLiteral("No running instance took the sign-in callback; starting anew"));
    }

    // One instance per user data folder: a second start raises the first
    // one's window and ends. The lock goes with the process, however it ends.
    startup::InstanceClaim instance;
    if (const std::optional<QString> dataFolder = appPaths::applicationSupportSubdir(QStringLiteral("Tandro"))) {
        try {
            instance = startup::claimInstance(*dataFolder, &startup::handOver);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Starting without the instance lock: ") + errorMessage(e));
        }
        if (instance.anotherInstanceRuns) {
            logLine(lcApp(), QStringLiteral("👋"), QStringLiteral("[APP]"),
                    instance.handedOver ? QStringLiteral("Tandro already runs; its window was raised")
                                        : QStringLiteral("Tandro already runs (still starting); this start ends"));
            sayAlreadyRunning(instance.handedOver);
            return 0;
        }
    }

    // SIGTERM, SIGHUP and SIGINT quit through the ordinary quit path, which
    // saves the chat.
    QuitSignalForwarder quitSignals;
    QObject::connect(&quitSignals, &QuitSignalForwarder::received, &app, [] { QCoreApplication::quit(); });

    // Qt's own controls take the theme's palette and scroll bars before any window exists.
    ui::Theme::instance();
    int status = 0;
    {
        ApplicationStart start(WindowScene::createStartWindow(Clock::system()), sinceStart);
        start.window()->show();
        // The keys come to the new window: a window manager may give it the
        // focus by itself, but without one nothing would.
        start.window()->activateWindow();
        status = QApplication::exec();
    }
    return status;
}
