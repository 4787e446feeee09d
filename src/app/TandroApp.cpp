// How the application starts: the window and splash first, the rest after the first frame; its alerts.
#include "app/TandroApp.h"

#include "app/AppDelegate.h"
#include "app/Logging.h"
#include "app/ServiceRegistry.h"
#include "services/AutomaticUpdateCheck.h"
#include "xcode/AutocompleteService.h"
#include "xcode/AutocompleteSettings.h"
#include "xcode/InlineErrorButtonManager.h"
#include "app/DependencyContainer.h"
#include "app/WindowScene.h"
#include "base/AppPaths.h"
#include "base/Error.h"
#include "base/Log.h"
#include "platform/desktop/ApplicationBus.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "services/UpdaterService.h"
#include "base/InstanceLock.h"
#include "store/SwiftDataContainer.h"

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QLayout>
#include <QTimer>

namespace tandro {

QUrl TandroApp::handOverURL()
{
    return QUrl(QStringLiteral("tandro://activate"));
}

TandroApp::InstanceClaim TandroApp::claimInstance(const QString &lockFolder, const QString &forwarderName)
{
    return startup::claimInstance(lockFolder,
                                  [&forwarderName] { return CallbackURLForwarder::forward(handOverURL(), forwarderName); });
}

TandroApp::TandroApp(RootView::Options options, QString forwarderName, QObject *parent)
    : QObject(parent), m_container(std::make_unique<DependencyContainer>()),
      m_delegate(std::make_unique<AppDelegate>(m_container->container())),
      m_router(std::make_unique<CallbackURLRouter>()),
      m_forwarder(std::make_unique<CallbackURLForwarder>(std::move(forwarderName))),
      m_options(std::move(options))
{
    // Inline completion and the error-correction buttons start once the
    // editor observer is there; each keeps its own running check.
    ServiceRegistry *registry = &m_container->container();
    m_delegate->setErrorCorrectionOverlayStarter([registry] {
        if (auto overlay = registry->automaticErrorCorrectionOverlay().resolve())
            overlay->start();
    });
    m_delegate->setInlineCompletionStarter([registry] {
        auto settings = registry->autocompleteSettings().resolve();
        if (!settings || !settings->isEnabled())
            return;
        if (auto service = registry->autocompleteService().resolve())
            service->start();
    });
    // A preferences write that failed is said over the window in front, where
    // the change was made, every time; one alert per reason stays open at once.
    appPaths::setPreferencesFailureListener([this](const QString &reason) {
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                if (const QPointer<ui::AlertSheet> &open = m_preferencesAlerts[reason]; open && open->isVisible())
                    return;
                QWidget *front = QApplication::activeModalWidget();
                ui::AlertSheet *alert = makePreferencesFailureAlert(reason, front ? front : m_window.get());
                m_preferencesAlerts[reason] = alert;
                alert->open();
            },
            Qt::QueuedConnection);
    });
    if (!m_options.webAuthSessions)
        m_options.webAuthSessions = desktopWebAuthSessionFactory(*m_router);
    // Callback URLs handed over by a second start go to the sign-in waiting for them.
    // A second start's hand-over raises the window instead.
    connect(m_forwarder.get(), &CallbackURLForwarder::urlReceived, m_router.get(), [this](const QUrl &url) {
        if (url == handOverURL())
            raiseWindow();
        else
            m_router->deliver(url);
    });
}

TandroApp::~TandroApp()
{
    appPaths::setPreferencesFailureListener(nullptr);
    m_window.reset();
}

void TandroApp::launch()
{
    launch(WindowScene::createStartWindow(*m_options.clock), false);
    m_window->show();
    m_window->activateWindow();
}

void TandroApp::launch(const StartWindow &start, bool firstFrameShown)
{
    // The window and its splash come first; everything the first frame does
    // not show starts once it is painted (startAfterFirstFrame).
    m_delegate->noteLaunchTime();
    m_window.reset(start.window);
    m_quit = start.quit;
    RootView::Options options = m_options;
    options.splash = start.splash;
    options.firstFrameShown = firstFrameShown;
    m_rootView = new RootView(*m_container, *m_delegate, std::move(options), m_window.get());
    // The splash moved into the root view, which takes its place in the
    // window: the next frame shows the same picture.
    m_window->layout()->addWidget(m_rootView);
    if (m_window->isVisible())
        m_rootView->show();
    if (firstFrameShown)
        QTimer::singleShot(0, this, &TandroApp::startAfterFirstFrame);
    else
        connect(m_rootView, &RootView::firstFramePainted, this, &TandroApp::startAfterFirstFrame);

    m_checkForUpdates = new QAction(QStringLiteral("Check for Updates..."), m_window.get());
    m_checkForUpdates->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    m_checkForUpdates->setShortcutContext(Qt::ApplicationShortcut);
    m_window->addAction(m_checkForUpdates);
    connect(m_checkForUpdates, &QAction::triggered, this, &TandroApp::checkForUpdates);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TandroApp::terminate);
}

void TandroApp::startAfterFirstFrame()
{
    if (m_startedAfterFirstFrame)
        return;
    m_startedAfterFirstFrame = true;
    // Without its store the application cannot run: the window says why.
    if (!openStore())
        return;
    m_launched = true;
    // The callbacks' socket: probing for another instance may wait up to 0.5 s,
    // and no sign-in can be under way before the window shows.
    QString socketRefusal;
    try {
        if (!m_forwarder->listen())
            logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                    QStringLiteral("Another instance already receives the sign-in callbacks"));
    } catch (const std::exception &e) {
        socketRefusal = errorMessage(e);
        logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                QStringLiteral("Sign-in callbacks cannot be received on the callback socket: ") + socketRefusal);
    }
    // The desktop hands over the callback URL on the session bus (the
    // desktop entry is D-Bus activatable), so it is never on a command line.
    const std::optional<QString> busRefusal = applicationBus::serve(
        [this] { raiseWindow(); },
        [this](const QList<QUrl> &urls) {
            for (const QUrl &url : urls) {
                if (url == handOverURL())
                    raiseWindow();
                else
                    m_router->deliver(url);
            }
        });
    if (busRefusal)
        logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                QStringLiteral("Sign-in callbacks cannot be received on the session bus: ") + *busRefusal);
    // Neither way in: a Google sign-in says why instead of opening a page
    // whose answer would be lost.
    if (!socketRefusal.isEmpty() && busRefusal)
        m_router->setUnavailableReason(socketRefusal);
    // The store and its migration, the services, the update check.
    m_delegate->applicationDidFinishLaunching();
    showDamagedStoreNotice();
    if (auto updates = m_container->container().automaticUpdateCheck().resolve())
        updates->start();
    if (const auto &updater = m_delegate->updaterService()) {
        connect(updater.get(), &UpdaterService::updateCheckFinished, this, [this](const UpdateCheckResult &result) {
            QString text;
            switch (result.kind) {
            case UpdateCheckResult::Kind::upToDate:
                text = QStringLiteral("You're up to date.");
                break;
            case UpdateCheckResult::Kind::updateAvailable:
                text = QStringLiteral("Version %1 is available.").arg(result.latestVersion);
                break;
            case UpdateCheckResult::Kind::failed:
                text = result.errorText;
                break;
            }
            ui::AlertSheet::alert(m_window.get(), QStringLiteral("Check for Updates"), text)->open();
        });
    }
    // The session check (keychain reads, the backend), then the tool servers
    // once it has shown its screen.
    m_rootView->start();
    m_rootView->startToolServersWhenShown();
}

namespace {

void endAsFailed()
{
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

// Once the store could not be opened, closing the window ends the
// application as failed, like answering the alert.
class CloseEndsAsFailed final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        event->ignore();
        endAsFailed();
        return true;
    }
};

} // namespace

bool TandroApp::openStore()
{
    SwiftDataContainer::OpenResult opened =
        m_openStore ? m_openStore() : SwiftDataContainer::open(SwiftDataContainer::defaultStoreFolder());
    if (opened.container) {
        m_store = std::shared_ptr<SwiftDataContainer>(std::move(opened.container));
        // Every store user of the registry takes this one.
        m_container->container().swiftDataContainer().registerBuilder(
            [store = m_store](ServiceRegistry &) { return store; });
        return true;
    }
    logLine(lcApp(), QStringLiteral("❌"), QStringLiteral("[STORE]"), opened.fatalMessage);
    // Installed last, so it sees the window's close before the filter that ends the loop as a success.
    m_window->installEventFilter(new CloseEndsAsFailed(m_window.get()));
    ui::AlertSheet *alert = makeStoreUnavailableAlert(opened.reason, opened.folder, m_window.get());
    connect(alert, &QDialog::finished, this, [] { endAsFailed(); });
    alert->open();
    return false;
}

ui::AlertSheet *TandroApp::makePreferencesFailureAlert(const QString &reason, QWidget *parent)
{
    auto *box = ui::AlertSheet::alert(parent, QStringLiteral("Settings Not Saved"),
                                      QStringLiteral("Settings could not be saved: ") + reason,
                                      ui::AlertSheet::Icon::warning);
    box->setObjectName(QStringLiteral("PreferencesFailureAlert"));
    return box;
}

ui::AlertSheet *TandroApp::makeStoreUnavailableAlert(const QString &reason, const QString &folder, QWidget *parent)
{
    auto *box = ui::AlertSheet::alert(parent, QStringLiteral("Tandro Cannot Start"),
                                      SwiftDataContainer::cannotOpenNotice(reason, folder), ui::AlertSheet::Icon::warning);
    box->setObjectName(QStringLiteral("StoreUnavailableAlert"));
    return box;
}

void TandroApp::showDamagedStoreNotice()
{
    if (!m_store)
        return;
    if (m_store->damagedStoreKeptAt())
        makeDamagedStoreNotice(*m_store->damagedStoreKeptAt(), m_window.get())->open();
    else if (m_store->missingStoreAt())
        makeMissingStoreNotice(*m_store->missingStoreAt(), m_window.get())->open();
    else if (m_store->readOnlyReason())
        makeReadOnlyStoreNotice(*m_store->readOnlyReason(), m_window.get())->open();
}

ui::AlertSheet *TandroApp::makeReadOnlyStoreNotice(const QString &reason, QWidget *parent)
{
    auto *box = ui::AlertSheet::alert(parent, QStringLiteral("Chats Cannot Be Saved"),
                                      SwiftDataContainer::readOnlyStoreNotice(reason), ui::AlertSheet::Icon::warning);
    box->setObjectName(QStringLiteral("ReadOnlyStoreNotice"));
    return box;
}

ui::AlertSheet *TandroApp::makeMissingStoreNotice(const QString &path, QWidget *parent)
{
    auto *box = ui::AlertSheet::alert(parent, QStringLiteral("Chat Store Missing"),
                                      SwiftDataContainer::missingStoreNotice(path), ui::AlertSheet::Icon::warning);
    box->setObjectName(QStringLiteral("MissingStoreNotice"));
    return box;
}

ui::AlertSheet *TandroApp::makeDamagedStoreNotice(const QString &keptAt, QWidget *parent)
{
    auto *box = ui::AlertSheet::alert(parent, QStringLiteral("Chat Store Repaired"),
                                      SwiftDataContainer::damagedStoreNotice(keptAt), ui::AlertSheet::Icon::warning);
    box->setObjectName(QStringLiteral("DamagedStoreNotice"));
    return box;
}

void TandroApp::raiseWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

void TandroApp::checkForUpdates()
{
    if (const auto &updater = m_delegate->updaterService())
        updater->checkForUpdates();
}

void TandroApp::terminate()
{
    // Nothing was started when the store could not be opened.
    if (m_terminated || !m_launched)
        return;
    m_terminated = true;
    m_delegate->applicationWillTerminate();
}

} // namespace tandro
