// The sign-in through the backend's web page: its state, the awaited callback and the tokens it carries.
#include "access/GoogleOAuthService.h"

#include "base/Log.h"

#include "base/Observable.h"
#include "base/OneShot.h"
#include "wire/AuthError.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <array>

namespace tandro {

namespace {

AuthError inProgress()
{
    return AuthError::serverError(QStringLiteral("Authentication already in progress"));
}

AuthError noCallbackURL()
{
    return AuthError::serverError(QStringLiteral("No callback URL received"));
}

// A coroutine, so the refusal reaches the caller through the returned task when it is awaited, as
// the other sign-in failures do, and not as a throw out of signInWithGoogle.
QCoro::Task<UserRead> refuseSecondSignIn()
{
    throw inProgress();
    // Never reached: a co_return in the body is what makes this function a coroutine.
    co_return UserRead{};
}

// Takes the one-shot by value, so the coroutine's frame still holds it after startAuthSession has
// returned.
QCoro::Task<QUrl> awaitCallback(OneShot<QUrl> callback)
{
    const QUrl url = co_await callback.wait();
    co_return url;
}

// An exception_ptr shows its type only when rethrown. The error must not be null, which the caller
// checks first.
bool isCanceledLogin(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthSessionError &e) {
        return e.kind() == WebAuthSessionErrorKind::canceledLogin;
    } catch (...) {
        return false;
    }
}

} // namespace

// The authentication state is kept as a plain pointer and must outlive this object. The session
// manager may be null and the session factory empty; both are tested before use.
GoogleOAuthService::GoogleOAuthService(std::shared_ptr<AuthRepository> authRepository,
                                       AuthenticationFlagProtocol &authenticationState, std::shared_ptr<TokenStore> tokenStore,
                                       WebAuthSessionFactory sessionFactory, UserSessionControlProtocol *userSessionManager,
                                       QObject *parent)
    : QObject(parent), m_authRepository(std::move(authRepository)), m_authenticationState(&authenticationState),
      m_userSessionManager(userSessionManager), m_tokenStore(std::move(tokenStore)), m_sessionFactory(std::move(sessionFactory))
{
}

// Moving the session out first empties m_authSession, so a completion that runs inside cancel()
// resets an empty slot and not the session that is still cancelling.
GoogleOAuthService::~GoogleOAuthService()
{
    // The waiting sign-in ends with a cancellation and no longer touches us.
    if (std::unique_ptr<WebAuthSession> session = std::move(m_authSession))
        session->cancel();
}

QString GoogleOAuthService::makeState()
{
    // Eight 32-bit words are 32 random bytes, which give 43 characters without padding. The URL
    // alphabet needs no escaping in a query, so the state can be compared as it was sent.
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString GoogleOAuthService::errorMessage() const
{
    // Qualified because the member of the same name hides the free function.
    return m_error ? tandro::errorMessage(m_error) : QString();
}

void GoogleOAuthService::setIsAuthenticating(bool value)
{
    assignProperty(this, m_isAuthenticating, value, &GoogleOAuthService::isAuthenticatingChanged);
}

void GoogleOAuthService::setError(std::exception_ptr error)
{
    assignProperty(this, m_error, std::move(error), &GoogleOAuthService::errorChanged);
}

QCoro::Task<UserRead> GoogleOAuthService::signInWithGoogle()
{
    // A refused second call leaves the running sign-in's flag and error untouched. The flag is set
    // before run starts, and run clears it on success and on failure.
    if (m_isAuthenticating)
        return refuseSecondSignIn();
    setIsAuthenticating(true);
    setError(nullptr);
    return run(QPointer<GoogleOAuthService>(this), m_authRepository, m_tokenStore, makeState());
}

// Works on its parameters alone, since the service may be destroyed at any co_await: self is then
// null, while the shared pointers keep the repository and the token store alive. Test self again
// after each suspension before using it.
QCoro::Task<UserRead> GoogleOAuthService::run(QPointer<GoogleOAuthService> self,
                                              std::shared_ptr<AuthRepository> repository,
                                              std::shared_ptr<TokenStore> tokenStore, QString state)
{
    try {
        const QUrl page = co_await repository->getGoogleAuthURL(state);
        if (!self)
            throw CancelledError();
        QCoro::Task<QUrl> waiting = self->startAuthSession(page, state);
        const QUrl callback = co_await std::move(waiting);
        // The session takes only a callback with this state; a session that
        // does not filter must not sign anyone in either.
        if (QUrlQuery(callback).queryItemValue(stateName(), QUrl::FullyDecoded) != state)
            throw AuthError::serverError(QStringLiteral("The sign-in answer did not come from this sign-in"));

        const CallbackTokens tokens = tokensFromCallbackURL(callback);
        if (!tokens.accessToken || !tokens.refreshToken)
            throw AuthError::serverError(QStringLiteral("No tokens received in callback URL"));
        co_await saveSignInTokens(tokenStore.get(), *tokens.accessToken, *tokens.refreshToken);

        // No half-signed-in state: when the user cannot be fetched, the tokens
        // just stored go again and the sign-in fails with the fetch's error.
        std::optional<UserRead> fetched;
        // A catch handler cannot contain co_await, so the error is carried out of it and the
        // tokens are undone below.
        std::exception_ptr fetchError;
        try {
            fetched = co_await repository->getCurrentUser();
        } catch (...) {
            fetchError = std::current_exception();
        }
        if (fetchError)
            co_await undoSignInTokens(tokenStore.get(), fetchError);
        // After a failed fetch the optional is empty, so this line relies on undoSignInTokens
        // ending in a throw.
        UserRead user = *fetched;
        // If the service has gone by now, the tokens stay stored and the user is still returned;
        // only the updates of its state are skipped.
        if (self) {
            if (self->m_userSessionManager)
                self->m_userSessionManager->refreshFromToken();
            self->m_authenticationState->setIsAuthenticated(true);
            self->setIsAuthenticating(false);
        }
        co_return user;
    } catch (...) {
        if (self) {
            // A cancelled sign-in is recorded here too, as a CancelledError.
            self->setError(std::current_exception());
            self->setIsAuthenticating(false);
        }
        throw;
    }
}

// Not a coroutine: the session has been started, or has failed to, before the task is returned.
// Each outcome goes through the one-shot, so the caller has one place to await.
QCoro::Task<QUrl> GoogleOAuthService::startAuthSession(QUrl url, QString state)
{
    OneShot<QUrl> callback;
    // Raised before the previous session is cancelled. If that one was generation 1, its
    // completion now finds 2 and leaves the slot alone.
    const quint64 generation = ++m_sessionGeneration;

    QPointer<GoogleOAuthService> self(this);
    WebAuthSession::Completion completion = [self, generation, callback](std::optional<QUrl> callbackURL,
                                                                         std::exception_ptr error) mutable {
        // A later session may have taken the slot; that one stays.
        if (self && self->m_sessionGeneration == generation)
            self->m_authSession.reset();
        if (error)
            callback.fail(isCanceledLogin(error) ? std::make_exception_ptr(CancelledError()) : error);
        else if (callbackURL)
            callback.set(*callbackURL);
        else
            callback.fail(noCallbackURL());
    };

    // A session still kept from before ends rather than leave its waiter hanging.
    if (std::unique_ptr<WebAuthSession> previous = std::move(m_authSession))
        previous->cancel();
    m_authSession = m_sessionFactory ? m_sessionFactory(url, callbackURLScheme(), std::move(completion)) : nullptr;
    std::exception_ptr startError;
    bool started = false;
    if (m_authSession) {
        m_authSession->setPrefersEphemeralWebBrowserSession(false);
        // Set before start(), so that no callback can arrive while the session has no state to
        // compare it with.
        m_authSession->setCallbackState(std::move(state));
        try {
            started = m_authSession->start();
        } catch (...) {
            // The session says why it cannot start; that is what the user sees.
            startError = std::current_exception();
        }
    }
    // Reached without a factory or session, when start() returned false, or when it threw; only
    // the last brings an error of its own.
    if (!started) {
        m_authSession.reset();
        callback.fail(startError ? startError
                                 : std::make_exception_ptr(
                                       AuthError::serverError(QStringLiteral("Failed to start authentication session"))));
    }
    return awaitCallback(callback);
}

GoogleOAuthService::CallbackTokens GoogleOAuthService::tokensFromCallbackURL(const QUrl &url)
{
    CallbackTokens tokens;
    // Both tokens stay empty, which run reports as no tokens received.
    if (!url.isValid() || !url.hasQuery())
        return tokens;
    // Kept apart from the optionals, because a first item without a value leaves its optional
    // empty and a later item of that name must still not fill it.
    bool accessSeen = false;
    bool refreshSeen = false;
    // Split while still encoded, then decoded item by item: a value written x%26y stays in one
    // piece and becomes x&y. Encoded text is ASCII, so Latin-1 loses nothing.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &item : query.split('&')) {
        // Only the first equals sign separates: in "t=ab==" it is at 1, and the value is "ab==".
        const qsizetype equals = item.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(equals < 0 ? item : item.left(equals));
        std::optional<QString> value;
        // Without an equals sign the value stays absent; with nothing after the sign it is an
        // empty string.
        if (equals >= 0)
            value = QUrl::fromPercentEncoding(item.mid(equals + 1));
        // Only the first item of a name counts, even one without a value.
        if (name == accessTokenName() && !accessSeen) {
            accessSeen = true;
            tokens.accessToken = std::move(value);
        } else if (name == refreshTokenName() && !refreshSeen) {
            refreshSeen = true;
            tokens.refreshToken = std::move(value);
        }
    }
    return tokens;
}

} // namespace tandro
