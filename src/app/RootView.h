// The window's content: the splash during the sign-in check, then the sign-in screen or the chat.
#pragma once

#include "app/SessionCheck.h"
#include "base/Clock.h"
#include "ui/common/AlertSheet.h"
#include "platform/desktop/WebAuthSession.h"

#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;

namespace tandro {

class AppDelegate;
class AuthenticationView;
class AuthenticationViewModel;
class DependencyContainer;
class ChatViewModel;
class KeyringStatus;
class XcodeObservableProtocol;
class XcodeObserverProtocol;

namespace ui {
class AuthCheckLoadingView;
}

// The chat window's content for the signed-in state.
using ChatContentFactory = std::function<QWidget *(DependencyContainer &container, QWidget *parent)>;
// The chat content of this build.
QWidget *makeChatContent(DependencyContainer &container, QWidget *parent);

// What quitting says over the window when the chat still cannot be saved:
// "Try Again" beside "Quit Without Saving".
ui::AlertSheet *makeUnsavedChatOnQuitBox(const QString &reason, QWidget *parent);
// Quitting while the chat is unsaved: the box above, and a save each time it
// is answered with "Try Again", until the chat is saved or the user quits
// without it.
void offerUnsavedChatOnQuit(ChatViewModel &model, QWidget *parent);

// The editor observer of the process, as the registry and the delegate hold it.
struct ApplicationObserver {
    std::shared_ptr<XcodeObserverProtocol> observer;
    std::shared_ptr<XcodeObservableProtocol> observable;
};
ApplicationObserver makeApplicationObserver(Clock &clock);

// The content of the window: the splash while the stored sign-in is checked,
// then the sign-in screen or the chat, following the session's signed-in
// flag. Before the chat shows the first time, the editor observer is handed
// to the registry and to the delegate; every time the chat appears the
// delegate starts the services that follow the observer.
class RootView final : public QWidget {
    Q_OBJECT
public:
    enum class Screen { checking, signIn, chat };

    struct Options {
        Clock *clock = &Clock::system();
        ChatContentFactory makeChat = &makeChatContent;
        std::function<ApplicationObserver()> makeObserver;
        // Google sign-in's browser sessions.
        WebAuthSessionFactory webAuthSessions;
        // The product's web site, for the terms and privacy pages.
        QString siteAddress = QStringLiteral("https://tandro.app");
        std::function<void(const QUrl &)> openPage;
        // The Copilot start of a signed-in launch (the registry's service by default).
        std::function<QCoro::Task<void>()> initializeCopilot;
        // What the window says about the keyring (the process's shared status by default).
        KeyringStatus *keyringStatus = nullptr;
        // A look at the keyring after a check that found no session (none: no look).
        std::function<QCoro::Task<void>(KeyringStatus &)> inspectKeyring;
        // The window's splash, made with the window before the application
        // (WindowScene::createStartWindow): the view takes it over as it is
        // (none: the view makes its own).
        ui::AuthCheckLoadingView *splash = nullptr;
        // The window already painted its first frame with that splash: the
        // view does not wait for it.
        bool firstFrameShown = false;
    };

    RootView(DependencyContainer &container, AppDelegate &delegate, Options options, QWidget *parent = nullptr);
    ~RootView() override;

    // Starts the session check (once per launch); the splash shows until it ends.
    void start();
    // Starts the tool servers once the session check has shown where it
    // leads (the chat or the sign-in), never before.
    void startToolServersWhenShown();
    // Checks the stored session again, from the sign-in screen that a failed
    // check led to (its Try Again).
    void checkSessionAgain();

    Screen screen() const { return m_screen; }
    bool isCheckingAuth() const { return m_isCheckingAuth; }
    bool hasRegisteredObserver() const { return m_hasRegisteredObserver; }
    std::optional<SessionCheckOutcome> checkOutcome() const { return m_outcome; }
    QWidget *currentContent() const;
    AuthenticationView *authenticationView() const { return m_authView; }
    ui::AuthCheckLoadingView *splash() const { return m_splash; }

Q_SIGNALS:
    void screenChanged(tandro::RootView::Screen screen);
    // The window painted its first frame.
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The first frame may be the content's alone: its paint counts too.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> checkAuthentication();
    void refresh();
    void showScreen(Screen screen);
    void showKeyringNote();
    void registerObserver();
    void notePainted();
    void startToolServersIfAsked();

    DependencyContainer &m_container;
    AppDelegate &m_delegate;
    Options m_options;
    QStackedLayout *m_stack;
    ui::AuthCheckLoadingView *m_splash;
    std::unique_ptr<AuthenticationViewModel> m_authModel;
    AuthenticationView *m_authView = nullptr;
    QWidget *m_chat = nullptr;
    Screen m_screen = Screen::checking;
    bool m_isCheckingAuth = true;
    bool m_hasRegisteredObserver = false;
    bool m_started = false;
    bool m_painted = false;
    bool m_toolServersAsked = false;
    std::optional<SessionCheckOutcome> m_outcome;
    // Why the last check failed, for the sign-in screen; empty otherwise.
    QString m_sessionNotice;
    ApplicationObserver m_observer;
};

} // namespace tandro
