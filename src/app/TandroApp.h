// The application: the registry facade, the delegate, the one window, app-wide commands and callback URLs.
#pragma once

#include "app/RootView.h"
#include "app/Startup.h"
#include "app/WindowScene.h"
#include "store/SwiftDataContainer.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QWidget;

namespace tandro {

class AppDelegate;
class CallbackURLForwarder;
class InstanceLock;
class CallbackURLRouter;
class DependencyContainer;

// The application: the registry facade, the delegate, the one window with
// its root view, the "Check for Updates..." command (Ctrl+U, in every state
// of the window), the "Quit Tandro" command (Ctrl+Q) and the hand-off of callback URLs from a second start.
class TandroApp final : public QObject {
    Q_OBJECT
public:
    // What a second start sends the running instance through the callback
    // socket: raise your window.
    static QUrl handOverURL();

    // One running instance per user data folder (startup::claimInstance),
    // the running one asked through forwarderName to raise its window.
    using InstanceClaim = startup::InstanceClaim;
    static InstanceClaim claimInstance(const QString &lockFolder, const QString &forwarderName);

    // The notice that a damaged store was set aside (kept at keptAt).
    static ui::AlertSheet *makeDamagedStoreNotice(const QString &keptAt, QWidget *parent);
    // The notice that the store used before was missing and a new one was made.
    static ui::AlertSheet *makeMissingStoreNotice(const QString &path, QWidget *parent);
    // The notice that the store opened read-only, with the reason.
    static ui::AlertSheet *makeReadOnlyStoreNotice(const QString &reason, QWidget *parent);
    // The alert that preferences could not be saved, with the reason.
    static ui::AlertSheet *makePreferencesFailureAlert(const QString &reason, QWidget *parent);
    // The alert that the store cannot be opened, with the reason and the folder.
    static ui::AlertSheet *makeStoreUnavailableAlert(const QString &reason, const QString &folder, QWidget *parent);

    // How the store is opened once the first frame is painted (the default
    // location by default). When it cannot be, the window says why and the
    // application ends with status 1 once that is answered or the window
    // closes; nothing else starts.
    using StoreOpener = std::function<SwiftDataContainer::OpenResult()>;
    void setStoreOpener(StoreOpener opener) { m_openStore = std::move(opener); }

    // forwarderName: where the running instance listens for callback URLs
    // (empty: the default socket in the private runtime folder).
    explicit TandroApp(RootView::Options options = {}, QString forwarderName = {}, QObject *parent = nullptr);
    ~TandroApp() override;

    // The window with its splash; once its first frame is painted, the
    // launch work, the session check and the tool servers start.
    void launch();
    // The same in a window the start made (WindowScene::createStartWindow),
    // which the application takes over. firstFrameShown: the window is on
    // screen and painted, so the launch work starts on the next turn of the
    // event loop.
    void launch(const StartWindow &start, bool firstFrameShown);
    // The quit work (QApplication::aboutToQuit runs it too).
    void terminate();
    // The store once it is open (none before, or when it could not be).
    const std::shared_ptr<SwiftDataContainer> &store() const { return m_store; }
    // Shows the window and brings it to the front (a second start asked).
    void raiseWindow();

    QWidget *window() const { return m_window.get(); }
    RootView *rootView() const { return m_rootView; }
    AppDelegate &delegate() const { return *m_delegate; }
    DependencyContainer &container() const { return *m_container; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *quitAction() const { return m_quit; }
    CallbackURLRouter &callbackRouter() const { return *m_router; }

private:
    void checkForUpdates();
    // The store found damaged, missing or read-only at opening.
    void showDamagedStoreNotice();
    bool openStore();
    void startAfterFirstFrame();

    std::unique_ptr<DependencyContainer> m_container;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<CallbackURLRouter> m_router;
    std::unique_ptr<CallbackURLForwarder> m_forwarder;
    std::unique_ptr<QWidget> m_window;
    RootView *m_rootView = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_quit = nullptr;
    RootView::Options m_options;
    StoreOpener m_openStore;
    std::shared_ptr<SwiftDataContainer> m_store;
    // The preferences alerts open now, by reason.
    QMap<QString, QPointer<ui::AlertSheet>> m_preferencesAlerts;
    bool m_terminated = false;
    bool m_launched = false;
    bool m_startedAfterFirstFrame = false;
};

} // namespace tandro
