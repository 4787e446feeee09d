// The application's session: whether someone is signed in and who, from the stored access token on.
#pragma once

#include "access/TokenStore.h"
#include "base/Publisher.h"
#include "store/AuthRepository.h"
#include "store/CurrentUserProviderProtocol.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

// The session of the whole application: whether someone is signed in, and
// who. Both objects live on the main thread for the whole run (the service
// registry's authenticationState and userSessionManager) and take their first
// value from the stored access token.
namespace tandro {

// The user id carried by an access token (a JSON Web Token), read without
// checking its signature or expiry. The payload is the second non-empty piece
// between "."; it is decoded as Base64 of the URL alphabet, padded with "=" to
// a multiple of four (a length leaving a remainder of 1 cannot be Base64 and
// gives nothing). The claims "user_id", "userId", "sub" and "id" are tried in
// this order; the first one holding a JSON string is the id. Anything
// malformed gives nullopt.
std::optional<QString> userIdFromAccessToken(const QString &token);

// Whether a signed-in session is assumed: set from the presence of a stored
// access token when made, then by sign-in, the start-up check and sign-out.
// Observers hear of real changes only.
class AuthenticationState final : public QObject, public AuthenticationFlagProtocol {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated WRITE setIsAuthenticated NOTIFY isAuthenticatedChanged)
public:
    // isAuthenticated starts false; create() sets it from the keychain.
    explicit AuthenticationState(std::shared_ptr<TokenStore> tokenStore, QObject *parent = nullptr);
    // Made with isAuthenticated = whether the access-token item exists (the
    // token is not read; an unreadable keychain counts as no token).
    static QCoro::Task<std::shared_ptr<AuthenticationState>> create(std::shared_ptr<TokenStore> tokenStore);

    bool isAuthenticated() const override { return m_isAuthenticated; }
    void setIsAuthenticated(bool value) override;
    // Emits signOutStarting.
    void announceSignOut() override;

    // The backend refused to renew the session (its tokens are gone): signed
    // out, and the next sign-in screen says why. Follows `ended` from then on.
    void endSessionOn(Publisher<std::monostate> &ended);
    void endSession();
    // Whether the session ended that way since the last call; the sign-in
    // screen asks once.
    bool takeSessionEnded() { return std::exchange(m_sessionEnded, false); }

    TokenStore &tokenStore() const { return *m_tokenStore; }

Q_SIGNALS:
    void isAuthenticatedChanged();
    // A sign-out has begun; the user is still signed in.
    void signOutStarting();

private:
    bool m_isAuthenticated = false;
    bool m_sessionEnded = false;
    std::shared_ptr<TokenStore> m_tokenStore;
    Subscription m_sessionEnd;
};

// Who is signed in: the user id that the per-user rows of the local store
// (chats, memories, prompts, the cached configuration) are keyed by. The id is
// kept in lower case, so one user's rows never split between two spellings of
// the same id (the backend's user record and the token's claims may differ in
// case). Observers hear of real changes only.
class UserSessionManager final : public QObject, public CurrentUserProviderProtocol, public UserSessionControlProtocol {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY
                   currentUserIdChanged)
public:
    // currentUserId starts from the token the store already knows.
    explicit UserSessionManager(std::shared_ptr<TokenStore> tokenStore, QObject *parent = nullptr);
    // Reads the stored access token first, then makes the manager from it.
    static QCoro::Task<std::shared_ptr<UserSessionManager>> create(std::shared_ptr<TokenStore> tokenStore);

    std::optional<QString> currentUserId() const override { return m_currentUserId; }
    void setCurrentUserId(std::optional<QString> userId);

    // The id from the token the store holds now (after a sign-in stored it).
    void refreshFromToken() override;
    void clearSession() override;

    std::optional<QString> extractUserIdFromToken() const;

Q_SIGNALS:
    void currentUserIdChanged();

private:
    bool assignUserId(std::optional<QString> userId);

    std::optional<QString> m_currentUserId;
    std::shared_ptr<TokenStore> m_tokenStore;
};

} // namespace tandro
