// How the billing page loads the credit balance, dropping stale loads and clearing it at sign-out.
#include "ui/models/BillingViewModel.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "access/SessionState.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "ui/models/AccountEmailViewModel.h"
#include "ui/models/Logging.h"

#include <QPointer>
#include <QTimer>

namespace tandro::ui {

// Fetches the credit balance on request and keeps it with a loading flag and an error text, all
// announced by one signal. loadData takes a new number from m_loadGeneration and resetOnSignOut
// advances it, so an answer is stored only while its number is current. The constructor ties the
// reset to the session through followSignOut.
BillingViewModel::BillingViewModel(std::shared_ptr<APIService> apiService,
                                   std::shared_ptr<AuthenticationState> authenticationState, QObject *parent)
    : QObject(parent), m_apiService(std::move(apiService)), m_authenticationState(std::move(authenticationState))
{
    followSignOut(this, m_authenticationState, [this] { resetOnSignOut(); });
}

BillingViewModel::~BillingViewModel() = default;

void BillingViewModel::setErrorMessage(std::optional<QString> message)
{
    assignProperty(this, m_errorMessage, std::move(message), &BillingViewModel::changed);
}

void BillingViewModel::setIsLoading(bool value)
{
    assignProperty(this, m_isLoading, value, &BillingViewModel::changed);
}

QCoro::Task<void> BillingViewModel::loadData()
{
    const QPointer<BillingViewModel> self(this);
    // If load 2 starts while load 1 waits, the counter stands at 2; load 1 then returns early and
    // leaves the loading flag to load 2.
    const quint64 generation = ++m_loadGeneration;
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    const std::shared_ptr<APIService> api = m_apiService;
    std::optional<CreditsBalanceResponse> balance;
    QString failure;
    try {
        if (!api)
            throw Error(QStringLiteral("No backend client"));
        balance = co_await getCreditsBalance(*api);
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    // self is tested first because the counter is a member of the object that may be gone.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (balance) {
        m_creditsBalance = std::move(balance);
        logLine(lcUiModels(), QStringLiteral("✅"), QStringLiteral("[BILLING]"),
                QStringLiteral("Credits balance loaded (fresh): ") + m_creditsBalance->totalRemaining);
        Q_EMIT changed();
    } else {
        // A failed load sets only the message; a balance from an earlier load stays.
        logLine(lcUiModels(), QStringLiteral("❌"), QStringLiteral("[BILLING]"), QStringLiteral("Failed to load credits balance: ") + failure);
        setErrorMessage(QStringLiteral("Failed to load credits balance"));
    }
    setIsLoading(false);
}

void BillingViewModel::resetOnSignOut()
{
    // Advanced before the signals below, so a load still waiting can no longer bring the old
    // account's balance back.
    ++m_loadGeneration;
    m_creditsBalance.reset();
    Q_EMIT changed();
    setIsLoading(false);
    setErrorMessage(std::nullopt);
}

} // namespace tandro::ui
