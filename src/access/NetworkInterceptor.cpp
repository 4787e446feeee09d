// The shared token renewal on a 401 that requests in flight join, and the one resend with the new token.
#include "access/NetworkInterceptor.h"

#include "access/BackendAnswers.h"
#include "access/BackendURL.h"
#include "access/Logging.h"
#include "base/Async.h"
#include "base/OneShot.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/RetryAfter.h"
#include "wire/APIError.h"
#include "wire/AuthRecords.h"

#include <QDateTime>

#include <vector>

namespace tandro {

namespace {

// One renewal and everybody waiting for it.
// One renewal, awaited by every request that met a 401 meanwhile.
struct RefreshFlight {
    OneShot<QString> token;
};

} // namespace

struct NetworkInterceptor::State {
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<TokenStore> tokenStore;
    QString baseURL;
    std::shared_ptr<RefreshFlight> refreshTask;
    Publisher<std::monostate> sessionEnded;
};

namespace {

using State = NetworkInterceptor::State;

// The answers that say the refresh token itself is no good; any other
// failure leaves the session as it is.
bool refusesRefreshToken(int statusCode)
{
    return statusCode == 400 || statusCode == 401 || statusCode == 403;
}

QCoro::Task<QString> renew(std::shared_ptr<State> state)
{
    const std::optional<QString> refresh = co_await state->tokenStore->getRefreshToken();
    if (!refresh)
        throw APIError::unauthorized();

    HttpRequest request;
    request.url = backendURL(state->baseURL, QStringLiteral("/api/v1/auth/refresh"));
    request.ownListenerFor = backendListenerName();
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = json::toBytes(RefreshTokenRequest{*refresh}.toJson());

    // Not tied to any one caller: the renewal completes for all who wait.
    const HttpResponse response =
        co_await state->session->send(std::move(request), std::stop_token(), HttpSession::maxJsonAnswerBytes);
    if (response.statusCode == 0)
        throw APIError::unknown();
    if (refusesRefreshToken(response.statusCode)) {
        try {
            co_await state->tokenStore->clearTokens();
        } catch (const std::exception &e) {
            logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[AUTH]"),
                    QStringLiteral("The refused session could not be removed: ") + errorMessage(e));
        }
        logLine(lcAccess(), QStringLiteral("🔒"), QStringLiteral("[AUTH]"),
                QStringLiteral("The session was refused on renewal (HTTP %1)").arg(response.statusCode));
        state->sessionEnded.publish({});
        throw APIError::unauthorized();
    }
    if (response.statusCode != 200) {
        // The server failed, not the session (a 5xx, a 429, a proxy's
        // answer): the tokens stay, this request fails with the server's
        // reason and the next one renews again.
        const QString reason = answers::errorBodyText(response.body).value_or(answers::httpStatusText(response.statusCode));
        throw APIError::serverError(withRetryAfter(QStringLiteral("The session could not be renewed: ") + reason,
                                                   response.header("Retry-After").value_or(QByteArray()),
                                                   QDateTime::currentDateTimeUtc()));
    }
    const AccessTokenResponse renewed = AccessTokenResponse::parse(response.body);
    co_await state->tokenStore->saveTokens(renewed.access_token, *refresh);
    co_return renewed.access_token;
}

QCoro::Task<void> runRenewal(std::shared_ptr<State> state, std::shared_ptr<RefreshFlight> flight)
{
    std::optional<QString> token;
    std::exception_ptr error;
    try {
        token = co_await renew(state);
    } catch (...) {
        error = std::current_exception();
    }
    // The slot is free again before anybody hears the outcome.
    if (state->refreshTask == flight)
        state->refreshTask.reset();
    if (error)
        flight->token.fail(error);
    else
        flight->token.set(*token);
}

QCoro::Task<QString> joinRenewal(std::shared_ptr<State> state, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancelledError();
    std::shared_ptr<RefreshFlight> flight = state->refreshTask;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        state->refreshTask = flight;
        spawn(runRenewal(state, flight), QStringLiteral("Token renewal"));
    }
    // A caller that stops leaves at once; the renewal goes on for the others.
    const QString token = co_await flight->token.wait(stop);
    co_return token;
}

bool skipsRenewal(const QUrl &url)
{
    const QString path = url.path();
    return path.contains(u"/auth/refresh") || path.contains(u"/auth/login");
}

QCoro::Task<HttpResponse> executeOn(std::shared_ptr<State> state, HttpRequest request, std::stop_token stop,
                                    qint64 maxBodyBytes)
{
    HttpResponse response = co_await state->session->send(request, stop, maxBodyBytes);
    if (response.statusCode == 0)
        throw APIError::unknown();
    if (response.statusCode != 401 || skipsRenewal(request.url))
        co_return response;

    const QString token = co_await joinRenewal(state, stop);
    if (stop.stop_requested())
        throw CancelledError();
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    HttpResponse retried = co_await state->session->send(std::move(request), stop, maxBodyBytes);
    if (retried.statusCode == 0)
        throw APIError::unknown();
    co_return retried;
}

} // namespace

NetworkInterceptor::NetworkInterceptor(std::shared_ptr<HttpSession> session, std::shared_ptr<TokenStore> tokenStore,
                                       QString baseURL)
    : m_state(std::make_shared<State>())
{
    m_state->session = std::move(session);
    m_state->tokenStore = std::move(tokenStore);
    m_state->baseURL = std::move(baseURL);
}

NetworkInterceptor::~NetworkInterceptor() = default;

QCoro::Task<HttpResponse> NetworkInterceptor::execute(HttpRequest request, std::stop_token stop, qint64 maxBodyBytes)
{
    return executeOn(m_state, std::move(request), std::move(stop), maxBodyBytes);
}

QCoro::Task<QString> NetworkInterceptor::refreshToken(std::stop_token stop)
{
    return joinRenewal(m_state, std::move(stop));
}

Publisher<std::monostate> &NetworkInterceptor::sessionEnded()
{
    return m_state->sessionEnded;
}

bool NetworkInterceptor::isRefreshing() const
{
    return m_state->refreshTask != nullptr;
}

} // namespace tandro
