// GoogleOAuthService: signing in through the backend's web sign-in, with a random state checked on return.
#pragma once

#include "access/TokenStore.h"
#include "platform/desktop/WebAuthSession.h"
#include "store/AuthRepository.h"
#include "wire/AuthRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace tandro {

// Signs the user in with a Google account. The backend runs the exchange with
// Google: the service shows the backend's sign-in page in a web
// authentication session and waits for the flow to end at a URL of the scheme
// "tandro" whose query carries the backend's access and refresh tokens. Each
// sign-in makes a random state, sends it with its request for the page and
// takes only a callback that carries it back ("state"), so a callback URL
// from anyone else cannot sign the app into another account. It stores the
// tokens, fetches the user and marks the application signed in.
// Main thread only; one sign-in at a time. Neither the callback URL nor its
// tokens are ever logged.
class GoogleOAuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
public:
    static QString callbackURLScheme() { return QStringLiteral("tandro"); }
    static QString accessTokenName() { return QStringLiteral("access_token"); }
    static QString refreshTokenName() { return QStringLiteral("refresh_token"); }
    static QString stateName() { return QStringLiteral("state"); }
    // A new state: 32 random bytes from the system's generator, base64url without padding.
    static QString makeState();

    struct CallbackTokens {
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
    };

    // authRepository gives the sign-in page and the user; authenticationState
    // (which must outlive the service) is the application's signed-in flag;
    // userSessionManager (the same, when given) takes the new user's id from
    // the stored token once the sign-in succeeded.
    GoogleOAuthService(std::shared_ptr<AuthRepository> authRepository, AuthenticationFlagProtocol &authenticationState,
                       std::shared_ptr<TokenStore> tokenStore, WebAuthSessionFactory sessionFactory,
                       UserSessionControlProtocol *userSessionManager = nullptr, QObject *parent = nullptr);
    // A sign-in still waiting for its page is cancelled.
    ~GoogleOAuthService() override;

    // The whole sign-in; returns the signed-in user. While one runs, another
    // call fails at once with AuthError "Authentication already in progress"
    // and changes nothing. Otherwise failures set error(), clear
    // isAuthenticating and are thrown: the repository's errors, "Failed to
    // start authentication session" (or the reason the session gave),
    // CancelledError when the user cancels, the session's other errors, "No
    // callback URL received", "The sign-in answer did not come from this
    // sign-in" (a callback without this sign-in's state; nothing stored), "No
    // tokens received in callback URL" (nothing stored), the keychain's error when
    // the tokens cannot be stored, and the user request's error (the tokens
    // then stay stored and the signed-in flag is left as it was).
    QCoro::Task<UserRead> signInWithGoogle();

    // Shows the page in a new session (kept in authSession() until it ends)
    // and waits for the callback URL that carries state.
    QCoro::Task<QUrl> startAuthSession(QUrl url, QString state);

    // The first "access_token" and the first "refresh_token" of the URL's
    // query (names compared exactly), percent-decoded. An item without "="
    // has no value; the fragment is not read.
    static CallbackTokens tokensFromCallbackURL(const QUrl &url);

    bool isAuthenticating() const { return m_isAuthenticating; }
    // The failure of the last sign-in that failed; cleared when one starts.
    std::exception_ptr error() const { return m_error; }
    QString errorMessage() const;
    WebAuthSession *authSession() const { return m_authSession.get(); }

Q_SIGNALS:
    void isAuthenticatingChanged();
    void errorChanged();

private:
    static QCoro::Task<UserRead> run(QPointer<GoogleOAuthService> self,
                                     std::shared_ptr<AuthRepository> repository,
                                     std::shared_ptr<TokenStore> tokenStore, QString state);
    void setIsAuthenticating(bool value);
    void setError(std::exception_ptr error);

    bool m_isAuthenticating = false;
    std::exception_ptr m_error;
    std::shared_ptr<AuthRepository> m_authRepository;
    AuthenticationFlagProtocol *m_authenticationState;
    UserSessionControlProtocol *m_userSessionManager;
    std::shared_ptr<TokenStore> m_tokenStore;
    WebAuthSessionFactory m_sessionFactory;
    std::unique_ptr<WebAuthSession> m_authSession;
    quint64 m_sessionGeneration = 0;
};

} // namespace tandro
