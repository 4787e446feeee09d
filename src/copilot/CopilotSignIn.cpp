// The account check, the device flow's start and the poll that waits for the user's confirmation.
#include "copilot/CopilotSignIn.h"

#include "base/Log.h"
#include "base/Observable.h"
#include "copilot/CopilotAccountRecords.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotLSPClient.h"
#include "copilot/CopilotResults.h"
#include "copilot/Logging.h"

#include <algorithm>

namespace tandro {

namespace {
const QString copilotSignInLogTag = QStringLiteral("[COPILOT]");
} // namespace

CopilotSignIn::CopilotSignIn(CopilotLSPClient &client, Clock &clock, ModelFetch fetchModels, QObject *parent)
    : QObject(parent), m_client(client), m_clock(clock), m_fetchModels(std::move(fetchModels))
{
}

// The writes to m_status in this class go through here, which hands the member and statusChanged
// to assignProperty together.
void CopilotSignIn::setStatus(CopilotAuthStatus status)
{
    assignProperty(this, m_status, std::move(status), &CopilotSignIn::statusChanged);
}

// Takes a user from the server's answer only for ok and maybeOK. Any other status, and any failed
// request, leaves user empty and ends in the disconnected branch below. Cancellation is rethrown
// and leaves the status as it was.
QCoro::Task<void> CopilotSignIn::checkStatus()
{
    const QPointer<CopilotSignIn> self(this);
    std::optional<QString> user;
    try {
        const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("checkStatus"), QJsonObject());
        const auto status = copilotresult::decode<CopilotCheckStatusResponse>(
            result, [](const QJsonValue &v) { return CopilotCheckStatusResponse::fromJson(copilotresult::objectOf(v)); });
        if (status.status == CopilotAccountStatus::ok || status.status == CopilotAccountStatus::maybeOK)
            user = status.user;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        logLine(lcCopilot(), QStringLiteral("⚠️"), copilotSignInLogTag,
                QStringLiteral("Failed to check auth status, taken as signed out: ") + errorMessage(e));
    }
    // The object may have been destroyed while the request was pending, so no member may be
    // touched before this test.
    if (!self)
        co_return;
    if (!user) {
        setStatus(CopilotAuthStatus::disconnected());
        co_return;
    }
    // The status already reads authenticated while the models load. A failed fetch takes it back
    // to disconnected further down.
    setStatus(CopilotAuthStatus::authenticated(*user));
    std::optional<QString> fetchFailure;
    try {
        auto fetch = m_fetchModels();
        co_await std::move(fetch);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        fetchFailure = errorMessage(e);
    }
    if (fetchFailure && self) {
        logLine(lcCopilot(), QStringLiteral("⚠️"), copilotSignInLogTag,
                QStringLiteral("Failed to check auth status, taken as signed out: ") + *fetchFailure);
        setStatus(CopilotAuthStatus::disconnected());
    }
}

// Shared by initiate() and confirm(). An exception from the model fetch passes through to their
// caller, whereas checkStatus() catches its own.
QCoro::Task<void> CopilotSignIn::signInAs(QString user)
{
    setStatus(CopilotAuthStatus::authenticated(user));
    auto fetch = m_fetchModels();
    co_await std::move(fetch);
}

// Asks the server for a device code, publishes it in the status and leaves the waiting to
// pollConfirm(). The call returns as soon as the poller is started, not when the user has
// confirmed.
QCoro::Task<std::pair<QString, QString>> CopilotSignIn::initiate()
{
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("signInInitiate"), QJsonObject());
    const auto answer = copilotresult::decode<CopilotSignInInitiateResponse>(
        result, [](const QJsonValue &v) { return CopilotSignInInitiateResponse::fromJson(copilotresult::objectOf(v)); });
    switch (answer.status) {
    case CopilotSignInInitiateStatus::promptUserDeviceFlow: {
        // The code, its address and its lifetime are all required; only the polling interval has a
        // default.
        if (!answer.userCode || !answer.verificationUri || !answer.expiresIn)
            throw CopilotServiceError::invalidSignInResponse();
        CopilotAuthStatus status;
        status.kind = CopilotAuthStatus::Kind::authenticating;
        status.userCode = *answer.userCode;
        status.verificationUri = *answer.verificationUri;
        status.expiresIn = *answer.expiresIn;
        // Must come before the poller starts, because pollConfirm() ends at once unless the status
        // is authenticating.
        setStatus(status);
        // Never faster than once a second, and never past the code's lifetime.
        const qint64 interval = std::max<qint64>(answer.interval.value_or(5), 1);
        // Seconds become monotonic milliseconds: a lifetime of 900 gives now + 900000. A negative
        // lifetime counts as 0, so the first wake-up already finds the code expired.
        const qint64 deadline = m_clock.monotonicMs() + std::max<qint64>(*answer.expiresIn, 0) * 1000;
        const QPointer<CopilotSignIn> self(this);
        const QString code = *answer.userCode;
        // The lambda holds a QPointer, not this, and pollConfirm() takes its arguments by value,
        // so the running coroutine relies on neither the lambda nor this object staying alive.
        m_poller.start(
            [self, code, interval, deadline](std::stop_token stop) {
                return pollConfirm(self, code, interval, deadline, std::move(stop));
            },
            QStringLiteral("Copilot sign-in"));
        co_return std::pair<QString, QString>{*answer.userCode, *answer.verificationUri};
    }
    // No code is needed here, so no poller starts. The models are loaded before the call returns.
    case CopilotSignInInitiateStatus::alreadySignedIn:
        if (!answer.user)
            throw CopilotServiceError::invalidSignInResponse();
        co_await signInAs(*answer.user);
        co_return std::pair<QString, QString>{};
    case CopilotSignInInitiateStatus::unknown:
        break;
    }
    throw CopilotServiceError::signInFailed(QStringLiteral("Unknown status"));
}

// Static, with a guarded pointer, because its frame can outlive the object. It sleeps first and
// asks afterwards: with an interval of 5 and a lifetime of 12 seconds it asks at about 5 and 10
// seconds, then wakes at about 15 and gives up.
QCoro::Task<void> CopilotSignIn::pollConfirm(QPointer<CopilotSignIn> self, QString userCode, qint64 intervalSeconds,
                                             qint64 deadlineMs, std::stop_token stop)
{
    while (self && self->m_status.isAuthenticating()) {
        // Taken before the suspension: the clock outlives this object, so the reference holds even
        // if self is cleared during the sleep.
        Clock &clock = self->m_clock;
        co_await clock.sleep(std::chrono::seconds(intervalSeconds), stop);
        // Both conditions can change during the sleep: the object may be gone, or the status may
        // have left authenticating through another call. Asking again would then serve no open
        // sign-in.
        if (!self || !self->m_status.isAuthenticating())
            co_return;
        if (self->m_clock.monotonicMs() >= deadlineMs) {
            logLine(lcCopilot(), QStringLiteral("⚠️"), copilotSignInLogTag, QStringLiteral("The Copilot sign-in code expired"));
            self->setStatus(CopilotAuthStatus::disconnected());
            co_return;
        }
        bool confirmed = false;
        try {
            co_await self->confirm(userCode);
            confirmed = true;
        } catch (const CancelledError &) {
            // Rethrown so that a cancelled poll ends, rather than being logged as unconfirmed and
            // tried again.
            throw;
        } catch (const std::exception &e) {
            // Not confirmed yet (or the request failed): ask again after the interval.
            logLine(lcCopilot(), QStringLiteral("⏳"), copilotSignInLogTag,
                    QStringLiteral("The Copilot sign-in is not confirmed yet; asking again: ") + errorMessage(e));
        }
        // A stop requested while the attempt was running ends the loop here, without another
        // sleep.
        if (confirmed || stop.stop_requested())
            co_return;
    }
}

// Used by the poller and by direct callers alike. An unconfirmed code is reported as an exception,
// which pollConfirm() turns into another attempt.
QCoro::Task<void> CopilotSignIn::confirm(QString userCode)
{
    QJsonObject params;
    params.insert(QStringLiteral("userCode"), userCode);
    const QJsonValue result = co_await m_client.sendRequest(QStringLiteral("signInConfirm"), params);
    const auto answer = copilotresult::decode<CopilotSignInConfirmResponse>(
        result, [](const QJsonValue &v) { return CopilotSignInConfirmResponse::fromJson(copilotresult::objectOf(v)); });
    // Stricter than checkStatus(): maybeOK is not accepted as a confirmation.
    if (answer.status != CopilotAccountStatus::ok)
        throw CopilotServiceError::signInFailed(QStringLiteral("Status: ") + caseName(answer.status));
    // Cancelled before the models load, so that after a direct call the background poller does not
    // keep asking about a code that is already confirmed.
    m_poller.cancel();
    co_await signInAs(answer.user);
}

} // namespace tandro
