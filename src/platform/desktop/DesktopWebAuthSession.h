// The desktop's web sign-in: the page opens in the browser, its callback URL routed back to its session.
#pragma once

#include "platform/desktop/WebAuthSession.h"

#include <QObject>
#include <QPointer>

#include <vector>

// The desktop's web authentication session: the sign-in page opens in the
// user's browser, and the browser's final redirect to the app's callback
// scheme starts the app again with that URL (the desktop entry registers the
// scheme); CallbackURLForwarder hands it to the running instance, whose
// CallbackURLRouter gives it to the session that waits for it.
namespace tandro {

class DesktopWebAuthSession;

// Where the callback URLs that reach the app go. A URL is taken only by a
// session that this app started, that is still waiting for a URL of that
// scheme and whose callback state the URL's "state" query item carries; any
// other URL is dropped, and one that a waiting sign-in's state is missing
// from is logged as ignored. URLs and their query are never logged.
// One per application, on the main thread; it must outlive its sessions.
class CallbackURLRouter : public QObject {
    Q_OBJECT
public:
    explicit CallbackURLRouter(QObject *parent = nullptr);
    ~CallbackURLRouter() override;

    // Hands url to the latest waiting session of its scheme and state.
    // Returns whether one took it.
    bool deliver(const QUrl &url);
    bool hasWaitingSession() const { return !m_waiting.empty(); }

    // Why no callback can reach the app (its callback socket could not be
    // made safely); sessions then refuse to start and say so. Empty: they can.
    void setUnavailableReason(QString reason) { m_unavailableReason = std::move(reason); }
    const QString &unavailableReason() const { return m_unavailableReason; }

private:
    friend class DesktopWebAuthSession;
    void add(DesktopWebAuthSession *session);
    void remove(DesktopWebAuthSession *session);

    std::vector<DesktopWebAuthSession *> m_waiting;
    QString m_unavailableReason;
};

class DesktopWebAuthSession final : public WebAuthSession {
public:
    // Opens a page in the browser; false when it could not.
    using Opener = std::function<bool(const QUrl &)>;
    // The desktop's default browser (needs a GUI application object).
    static bool openInSystemBrowser(const QUrl &url);

    DesktopWebAuthSession(CallbackURLRouter &router, QUrl url, QString callbackURLScheme, Completion completion,
                          Opener opener = &openInSystemBrowser);
    // A session destroyed while it waits stops waiting; its completion is not called.
    ~DesktopWebAuthSession() override;

    // Opens the page and starts waiting. False, and nothing opened, when the
    // page is not an https address, no callback state was set, the session
    // was started before, the router is gone or the browser could not be
    // asked. Throws Error "Tandro cannot receive the sign-in's answer: <why>"
    // when the router has no way to get callbacks. The browser keeps its
    // cookies whatever prefersEphemeralWebBrowserSession says.
    bool start() override;
    void cancel() override;

    const QString &callbackURLScheme() const { return m_scheme; }
    bool isWaiting() const { return m_state == State::waiting; }

private:
    friend class CallbackURLRouter;
    enum class State { idle, waiting, done };

    void receive(const QUrl &callbackURL);
    // Ends the session; the completion runs last, as the session may be
    // destroyed from inside it.
    void finish(std::optional<QUrl> callbackURL, std::exception_ptr error);

    QPointer<CallbackURLRouter> m_router;
    QUrl m_url;
    QString m_scheme;
    Completion m_completion;
    Opener m_opener;
    State m_state = State::idle;
};

// The factory of desktop sessions over one router.
WebAuthSessionFactory desktopWebAuthSessionFactory(CallbackURLRouter &router);

} // namespace tandro
