// The start-up check of the stored sign-in against the backend, raced against a time limit, and its outcomes.
#pragma once

#include "base/Async.h"
#include "base/OneShot.h"
#include "base/Clock.h"
#include "base/Error.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

class APIService;
class AuthenticationState;
class CopilotService;
class TokenStore;
class UserSessionManager;

// The start-up check of the stored sign-in against the backend.
inline constexpr auto sessionCheckLimit = std::chrono::milliseconds(5000);
// The longest the splash waits for the Copilot start when the check ran out of time.
inline constexpr auto copilotStartupWait = std::chrono::milliseconds(5000);

// The session check's own time limit passed.
class AuthTimeoutError : public Error {
public:
    AuthTimeoutError() : Error(QStringLiteral("The session check timed out")) {}
};

namespace sessioncheck_detail {
template <class T>
QCoro::Task<void> reportOutcome(QCoro::Task<T> operation, OneShot<T> outcome)
{
    try {
        T value = co_await std::move(operation);
        outcome.set(std::move(value));
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}
} // namespace sessioncheck_detail

// Races operation against limit on clock: its value or its error when it ends
// first, AuthTimeoutError when the limit passes first. A late answer is
// dropped; the operation itself runs on to its end in the background.
template <class T>
QCoro::Task<T> raceWithLimit(Clock &clock, Duration limit, QCoro::Task<T> operation)
{
    OneShot<T> outcome;
    spawn(sessioncheck_detail::reportOutcome<T>(std::move(operation), outcome), QStringLiteral("timed operation"));
    std::optional<T> first = co_await outcome.waitAtMost(clock, limit);
    if (!first)
        throw AuthTimeoutError();
    co_return std::move(*first);
}

// Waits for task at most limit; true when it ended in time (whatever its
// outcome). Past the limit it runs on in the background.
QCoro::Task<bool> waitAtMost(Clock &clock, Duration limit, QCoro::Task<void> task);

enum class SessionCheckOutcome {
    noToken,      // nothing stored: the sign-in screen, no request made
    signedIn,     // the user arrived in time: the chat, then the Copilot start
    unauthorized, // HTTP 401: both tokens removed, the sign-in screen
    timedOut,     // no answer in time: the Copilot start, then the chat
    failed,       // any other failure (a keyring left locked too): the sign-in screen, tokens kept
};

struct SessionCheckServices {
    std::shared_ptr<TokenStore> tokenStore;
    std::shared_ptr<APIService> apiService;
    std::shared_ptr<UserSessionManager> userSessionManager;
    std::shared_ptr<AuthenticationState> authenticationState;
    // The Copilot start of a signed-in launch; never fails.
    std::function<QCoro::Task<void>()> initializeCopilot;
    Clock *clock = &Clock::system();
    // Told, on the failed outcome, what the sign-in screen says about it.
    std::function<void(const QString &)> reportFailure;
};

// What the sign-in screen says after a session check that failed other than
// by a 401: the backend out of reach (with the network's reason) or its
// answer, and that the session is kept.
QString sessionCheckFailureText(std::exception_ptr failure);

// The check itself. On signedIn it has set the current user (lower-case id)
// and marked the session authenticated; the caller shows the chat and then
// starts Copilot. On timedOut it has run the Copilot start (waiting for it at
// most copilotStartupWait) and then marked the session authenticated. On
// unauthorized and failed the session is marked unauthenticated.
QCoro::Task<SessionCheckOutcome> checkAuthentication(SessionCheckServices services);

// The Copilot start of a signed-in launch: start, the user association, and
// for a signed-in Copilot the models. Never fails; failures are logged.
QCoro::Task<void> initializeCopilot(std::shared_ptr<CopilotService> copilot,
                                    std::shared_ptr<UserSessionManager> userSessionManager);

} // namespace tandro
