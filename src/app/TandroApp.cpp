#include "app/TandroApp.h"

#include "app/AppDelegate.h"
#include "app/ServiceRegistry.h"
#include "services/AutomaticUpdateCheck.h"
#include "xcode/AutocompleteService.h"
#include "xcode/AutocompleteSettings.h"
#include "xcode/InlineErrorButtonManager.h"
#include "app/DependencyContainer.h"
#include "app/WindowScene.h"
#include "base/Log.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "services/UpdaterService.h"
#include "base/InstanceLock.h"
#include "store/SwiftDataContainer.h"

#include <QDir>

#include <QAction>
#include <QApplication>
#include <QVBoxLayout>

namespace tandro {

std::optional<QUrl> TandroApp::callbackURLArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("tandro"))
            return url;
    }
    return std::nullopt;
}

QUrl TandroApp::handOverURL()
{
    return QUrl(QStringLiteral("tandro://activate"));
}

TandroApp::InstanceClaim TandroApp::claimInstance(const QString &lockFolder, const QString &forwarderName)
{
    InstanceClaim claim;
    claim.lock = InstanceLock::tryAcquire(QDir(lockFolder).filePath(QStringLiteral("Tandro.lock")));
    if (claim.lock)
        return claim;
    claim.anotherInstanceRuns = true;
    claim.handedOver = CallbackURLForwarder::forward(handOverURL(), forwarderName);
    return claim;
}

TandroApp::TandroApp(RootView::Options options, QString forwarderName, QObject *parent)
    : QObject(parent), m_container(std::make_unique<DependencyContainer>()),
      m_delegate(std::make_unique<AppDelegate>(m_container->container())),
      m_router(std::make_unique<CallbackURLRouter>()),
      m_forwarder(std::make_unique<CallbackURLForwarder>(
          forwarderName.isEmpty() ? CallbackURLForwarder::defaultServerName() : forwarderName)),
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
    m_window.reset();
}

void TandroApp::launch()
{
    // The window and its splash come first; everything the first frame does
    // not show starts once it is painted (startAfterFirstFrame).
    m_delegate->noteLaunchTime();
    m_window.reset(WindowScene::createWindow());
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    m_window->setLayout(layout);
    m_rootView = new RootView(*m_container, *m_delegate, m_options, m_window.get());
    connect(m_rootView, &RootView::firstFramePainted, this, &TandroApp::firstFramePainted);
    connect(m_rootView, &RootView::firstFramePainted, this, &TandroApp::startAfterFirstFrame);
    layout->addWidget(m_rootView);

    m_checkForUpdates = new QAction(QStringLiteral("Check for Updates..."), m_window.get());
    m_checkForUpdates->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    m_checkForUpdates->setShortcutContext(Qt::ApplicationShortcut);
    m_window->addAction(m_checkForUpdates);
    connect(m_checkForUpdates, &QAction::triggered, this, &TandroApp::checkForUpdates);
    m_quit = WindowScene::installQuitCommand(m_window.get());
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TandroApp::terminate);
    WindowScene::quitOnClose(m_window.get());

    m_window->show();
}

void TandroApp::startAfterFirstFrame()
{
    if (m_startedAfterFirstFrame)
        return;
    m_startedAfterFirstFrame = true;
    // The callbacks' socket: probing for another instance may wait up to 0.5 s,
    // and no sign-in can be under way before the window shows.
    if (!m_forwarder->listen())
        logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                QStringLiteral("Another instance already receives the sign-in callbacks"));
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
    // The session check (keychain reads, the backend), then the tool servers.
    m_rootView->start();
    m_delegate->startToolServers();
}

void TandroApp::showDamagedStoreNotice()
{
    const std::shared_ptr<SwiftDataContainer> store = m_container->swiftDataContainer();
    if (!store || !store->damagedStoreKeptAt())
        return;
    makeDamagedStoreNotice(*store->damagedStoreKeptAt(), m_window.get())->open();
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
    if (m_terminated)
        return;
    m_terminated = true;
    m_delegate->applicationWillTerminate();
}

} // namespace tandro
