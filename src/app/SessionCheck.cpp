// The start-up sign-in check's steps: one keychain read, the backend's answer in time, the offline case.
#include "app/SessionCheck.h"

#include "access/AccountRequests.h"
#include "access/APIService.h"
#include "access/HttpSession.h"
#include "access/SessionState.h"
#include "access/TokenStore.h"
#include "app/Logging.h"
#include "base/Log.h"
#include "copilot/CopilotService.h"
#include "platform/keychain/KeychainService.h"
#include "wire/APIError.h"

namespace tandro {

namespace {

// Holds the task and a copy of the OneShot in its own coroutine frame, so both stay usable after
// waitAtMost has given up and returned.
QCoro::Task<void> runAndSignal(QCoro::Task<void> task, OneShot<> ended)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Expected: the task reports its own failures; only its end matters here.
    }
    // Reached whether the task succeeded or threw, because the handler swallows the error. Without
    // that, a task failing after 10 ms would keep waitAtMost waiting for the full limit.
    ended.set();
}

// The service is taken by value so that this coroutine's frame shares ownership of it: a request
// that loses the race runs on after checkAuthentication has returned.
QCoro::Task<UserRead> fetchCurrentUser(std::shared_ptr<APIService> api)
{
    co_return co_await getCurrentUser(*api);
}

// An exception_ptr can only be inspected by rethrowing it, so the type is sorted by the handlers.
// The pointer must not be null; anything but an APIError of the unauthorized kind gives false.
bool isUnauthorized(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.kind() == APIErrorKind::unauthorized;
    } catch (...) {
        return false;
    }
}

// True for the AuthTimeoutError that raceWithLimit throws. A TransportError of kind timedOut is a
// network failure instead and ends as the failed outcome.
bool isSessionTimeout(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthTimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QString sessionCheckFailureText(std::exception_ptr failure)
{
    // Trims the text and drops its closing full stops, since the kept sentence begins with one:
    // "Connection refused." becomes "Connection refused", and the joined message has a single stop
    // there.
    const auto sentence = [](QString text) {
        text = text.trimmed();
        while (text.endsWith(u'.'))
            text.chop(1);
        return text;
    };
    const QString kept = QStringLiteral(". You are still signed in; Tandro checks again at the next start.");
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError &e) {
        if (e.kind() == TransportErrorKind::failed || e.kind() == TransportErrorKind::timedOut)
            return QStringLiteral("Tandro could not reach its backend: ") + sentence(e.message()) + kept;
        return QStringLiteral("Tandro could not check your session: ") + sentence(e.message()) + kept;
    } catch (const APIError &e) {
        // A network error wraps its cause when it has one; the cause's text is shown then, and the
        // error's own message otherwise.
        if (e.kind() == APIErrorKind::networkError)
            return QStringLiteral("Tandro could not reach its backend: ") +
                   sentence(e.underlying() ? errorMessage(e.underlying()) : e.message()) + kept;
        if (e.kind() == APIErrorKind::serverError) {
            QString answer = e.message();
            // The prefix would read badly after "answered": "Failed to fetch user: 503" is shown
            // as "Tandro's backend answered 503".
            const QString prefix = QStringLiteral("Failed to fetch user: ");
            if (answer.startsWith(prefix))
                answer = answer.mid(prefix.size());
            return QStringLiteral("Tandro's backend answered ") + sentence(answer) + kept;
        }
        return QStringLiteral("Tandro could not check your session: ") + sentence(e.message()) + kept;
    } catch (...) {
        return QStringLiteral("Tandro could not check your session: ") + sentence(errorMessage(failure)) + kept;
    }
}

QCoro::Task<bool> waitAtMost(Clock &clock, Duration limit, QCoro::Task<void> task)
{
    OneShot<> ended;
    // Spawned rather than awaited, so passing the limit ends only the wait below and leaves the
    // task running. The clock is held by reference and must outlive that wait.
    spawn(runAndSignal(std::move(task), ended), QStringLiteral("bounded start-up task"));
    const bool inTime = co_await ended.waitAtMost(clock, limit);
    co_return inTime;
}

QCoro::Task<SessionCheckOutcome> checkAuthentication(SessionCheckServices services)
{
    // One keychain read: whether a token is stored, and which.
    const StoredAccessToken stored = co_await services.tokenStore->readAccessToken();
    // Tested before the missing-token case, so that a keyring that stayed locked ends as failed
    // with a message and not silently as noToken.
    if (stored.locked) {
        // The sign-in is kept where it is; Try Again asks to unlock once more.
        logLine(lcApp(), QStringLiteral("🔒"), QStringLiteral("[AUTH]"),
                QStringLiteral("The stored sign-in could not be read: the keyring stayed locked"));
        if (services.reportFailure)
            services.reportFailure(KeychainError::keyringLocked().message());
        services.authenticationState->setIsAuthenticated(false);
        co_return SessionCheckOutcome::failed;
    }
    if (!stored.stored) {
        services.authenticationState->setIsAuthenticated(false);
        co_return SessionCheckOutcome::noToken;
    }
    // Until the backend answers, the stored token says who is signed in (an
    // offline start keeps that user's chats).
    services.userSessionManager->refreshFromToken();

    // The error is carried out of the handler and sorted below, because C++ allows no co_await
    // inside a catch block and two of the branches need one.
    std::exception_ptr failure;
    try {
        auto request = fetchCurrentUser(services.apiService);
        auto race = raceWithLimit<UserRead>(*services.clock, sessionCheckLimit, std::move(request));
        const UserRead user = co_await std::move(race);
        const QString id = user.id.toString(QUuid::WithoutBraces).toLower();
        // The user is set before the session is marked authenticated, so whatever reacts to that
        // flag already finds the current user.
        services.userSessionManager->setCurrentUserId(id);
        logLine(lcApp(), QStringLiteral("👤"), QStringLiteral("[AUTH]"), QStringLiteral("Current user set"));
        services.authenticationState->setIsAuthenticated(true);
        co_return SessionCheckOutcome::signedIn;
    } catch (...) {
        failure = std::current_exception();
    }

    if (isUnauthorized(failure)) {
        // A failure to remove the tokens is only logged: the backend has refused the session, so
        // the outcome stays unauthorized either way.
        try {
            co_await services.tokenStore->clearTokens();
        } catch (const std::exception &e) {
            logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[AUTH]"),
                    QStringLiteral("The rejected sign-in could not be removed: ") + errorMessage(e));
        }
        services.authenticationState->setIsAuthenticated(false);
        co_return SessionCheckOutcome::unauthorized;
    }
    if (isSessionTimeout(failure)) {
        // Offline or slow: keep the stored session and go on to the chat once
        // Copilot has had its chance to start.
        if (services.initializeCopilot) {
            // This wait comes on top of the one already spent: 5000 ms for the session check plus
            // at most 5000 ms here, so about 10 seconds can pass before the chat opens.
            auto start = services.initializeCopilot();
            auto wait = waitAtMost(*services.clock, copilotStartupWait, std::move(start));
            const bool inTime = co_await std::move(wait);
            if (!inTime)
                logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
                        QStringLiteral("Copilot is still starting; the chat opens without waiting for it"));
        }
        services.authenticationState->setIsAuthenticated(true);
        co_return SessionCheckOutcome::timedOut;
    }
    logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[AUTH]"),
            QStringLiteral("Error validating token: ") + errorMessage(failure));
    // The tokens are left untouched on this path, which is what lets the text say the user is
    // still signed in. The callback is optional, and calling an empty std::function would throw.
    if (services.reportFailure)
        services.reportFailure(sessionCheckFailureText(failure));
    services.authenticationState->setIsAuthenticated(false);
    co_return SessionCheckOutcome::failed;
}

// Both services are taken by value, so they stay alive when the start outlasts its bounded wait
// and finishes in the background.
QCoro::Task<void> initializeCopilot(std::shared_ptr<CopilotService> copilot,
                                    std::shared_ptr<UserSessionManager> userSessionManager)
{
    // Read once before the first suspension, so the association check and the association made
    // below use the same user even if the current one changes meanwhile.
    const std::optional<QString> userId = userSessionManager->currentUserId();
    try {
        co_await copilot->start();
        auto association = copilot->checkUserAssociation(userId);
        const bool cleared = co_await std::move(association);
        // A cleared association ends the start here: nothing is associated and no models are
        // fetched.
        if (cleared)
            co_return;
        if (!copilot->authStatus().isAuthenticated())
            co_return;
        // Without a known user the association is skipped, but the models are still fetched for a
        // signed-in Copilot.
        if (userId)
            copilot->associateWithUser(*userId);
        co_await copilot->fetchModels();
    } catch (const std::exception &e) {
        logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
                QStringLiteral("Failed to initialize Copilot on startup: ") + errorMessage(e));
    }
}

} // namespace tandro
