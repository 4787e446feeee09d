// WebAuthSession: a sign-in page shown until it redirects to the app's callback scheme or is cancelled.
#pragma once

#include "base/Error.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A web authentication session: a sign-in page is shown to the user and the
// session ends when the page's flow redirects to a URL of the app's own
// callback scheme, when the user cancels, or with an error. The product's
// desktop form is DesktopWebAuthSession; tests drive their own double.
namespace tandro {

enum class WebAuthSessionErrorKind {
    // The user cancelled the sign-in. Its code is 1.
    canceledLogin = 1,
};

class WebAuthSessionError : public KindError<WebAuthSessionError, WebAuthSessionErrorKind> {
public:
    using KindError::KindError;
    static WebAuthSessionError canceledLogin()
    {
        return {Kind::canceledLogin, QStringLiteral("The sign-in was cancelled.")};
    }
    int code() const { return static_cast<int>(kind()); }
};

class WebAuthSession {
public:
    // Called exactly once per started session, on the main thread: with the
    // callback URL, or with an error (WebAuthSessionError::canceledLogin when
    // the user cancelled). The session may be destroyed from inside it.
    using Completion = std::function<void(std::optional<QUrl> callbackURL, std::exception_ptr error)>;

    virtual ~WebAuthSession() = default;

    // Shows the page. False when the session cannot start; the completion is
    // then never called. May instead throw an Error that says why the
    // session cannot start.
    virtual bool start() = 0;
    // Ends a running session with canceledLogin; nothing when it is not running.
    virtual void cancel() = 0;

    // Whether the page should run without the browser's stored cookies.
    void setPrefersEphemeralWebBrowserSession(bool prefers) { m_prefersEphemeral = prefers; }
    bool prefersEphemeralWebBrowserSession() const { return m_prefersEphemeral; }

    // The value the callback URL's "state" query item must carry: a random
    // text the sign-in made and sent with its request for the page. A
    // callback without it is not this sign-in's and does not end the session.
    void setCallbackState(QString state) { m_callbackState = std::move(state); }
    const QString &callbackState() const { return m_callbackState; }

private:
    bool m_prefersEphemeral = false;
    QString m_callbackState;
};

// Makes a session for a sign-in page and the callback scheme it waits for;
// null when no session can be made.
using WebAuthSessionFactory = std::function<std::unique_ptr<WebAuthSession>(
    const QUrl &url, const QString &callbackURLScheme, WebAuthSession::Completion completion)>;

} // namespace tandro
