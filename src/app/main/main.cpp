// The program: the start alone. It paints the window's first frame with
// only what that frame needs, then loads the application module into that
// window (app/Startup.h).
#include "app/ApplicationInfo.h"
#include "app/Startup.h"
#include "app/WindowScene.h"
#include "base/AppPaths.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/InstanceLock.h"
#include "base/LoadableModule.h"
#include "base/Log.h"
#include "base/ProcessSignals.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace {

using namespace tandro;

template <typename Function>
Function moduleEntry(const char *symbol)
{
    return reinterpret_cast<Function>(loadable::resolve(startup::moduleName(), symbol));
}

void warn(const QString &text)
{
    logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"), text);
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
            m_end(m_application);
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
        logLine(QStringLiteral("🚀"), QStringLiteral("[APP]"),
                QStringLiteral("First window painted %1 ms after start").arg(m_sinceStart.elapsed()));
        m_start.splash->setTextHeld(false);
        QString failure;
        try {
            const auto startApplication = moduleEntry<decltype(&tandroStartApplication)>(startup::startApplicationSymbol);
            m_end = moduleEntry<decltype(&tandroEndApplication)>(startup::endApplicationSymbol);
            m_application = startApplication(&m_start);
            if (m_application)
                static_cast<void>(m_window.release()); // the application owns the window now
            else
                failure = QStringLiteral("Tandro could not start. The log says why.");
        } catch (const std::exception &e) {
            failure = errorMessage(e);
        }
        if (!failure.isEmpty()) {
            QMessageBox::critical(m_window.get(), QStringLiteral("Tandro"), failure);
            QCoreApplication::exit(1);
        }
    }

    StartWindow m_start;
    std::unique_ptr<QWidget> m_window;
    const QElapsedTimer &m_sinceStart;
    decltype(&tandroEndApplication) m_end = nullptr;
    QObject *m_application = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    // The cold start is measured from here to the window's first frame.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A file-size limit makes a write fail (and the save say so) instead of
    // ending the process in the middle of it.
    QuitSignalForwarder::ignoreFileSizeLimitSignal();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationDomain(QStringLiteral("tandro.app"));
    applicationInfo::stampVersion();

    // A second start with a sign-in callback hands it to the running instance.
    if (const std::optional<QUrl> callback = startup::callbackURLArgument(QApplication::arguments())) {
        bool forwarded = false;
        try {
            forwarded = moduleEntry<decltype(&tandroForwardCallback)>(startup::forwardCallbackSymbol)(&*callback);
        } catch (const std::exception &e) {
            warn(errorMessage(e));
        }
        if (forwarded)
            return 0;
        warn(QStringLiteral("No running instance took the sign-in callback; starting anew"));
    }

    // One instance per user data folder: a second start raises the first
    // one's window and ends. The lock goes with the process, however it ends.
    startup::InstanceClaim instance;
    if (const std::optional<QString> dataFolder = appPaths::applicationSupportSubdir(QStringLiteral("Tandro"))) {
        const auto handOver = [] {
            try {
                return moduleEntry<decltype(&tandroHandOver)>(startup::handOverSymbol)();
            } catch (const std::exception &e) {
                warn(errorMessage(e));
                return false;
            }
        };
        try {
            instance = startup::claimInstance(*dataFolder, handOver);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Starting without the instance lock: ") + errorMessage(e));
        }
        if (instance.anotherInstanceRuns) {
            logLine(QStringLiteral("👋"), QStringLiteral("[APP]"),
                    instance.handedOver ? QStringLiteral("Tandro already runs; its window was raised")
                                        : QStringLiteral("Tandro already runs (still starting); this start ends"));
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
        status = QApplication::exec();
    }
    return status;
}
