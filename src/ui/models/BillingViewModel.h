// The signed-in account's credit balance for the billing page, fetched on every load and cleared at sign-out.
#pragma once

#include "wire/CreditsBalanceResponse.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {
class APIService;
class AuthenticationState;
} // namespace tandro

namespace tandro::ui {

// The signed-in account's credit balance for the billing page, fetched from
// the backend on every load. A sign-out (the session's flag turning false)
// clears it; a load that was started before the sign-out, or that a later
// load overtook, stores nothing and leaves the loading flag to the latest.
class BillingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
public:
    BillingViewModel(std::shared_ptr<APIService> apiService, std::shared_ptr<AuthenticationState> authenticationState,
                     QObject *parent = nullptr);
    ~BillingViewModel() override;

    const std::optional<CreditsBalanceResponse> &creditsBalance() const { return m_creditsBalance; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The page's error alert clears the message.
    void setErrorMessage(std::optional<QString> message);

    // Never fails towards the caller; may outlive the view model, and then
    // stores nothing.
    QCoro::Task<void> loadData();

    void resetOnSignOut();

Q_SIGNALS:
    // The balance was assigned (also an equal one), or the flag or the
    // message changed.
    void changed();

private:
    void setIsLoading(bool value);

    std::optional<CreditsBalanceResponse> m_creditsBalance;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    quint64 m_loadGeneration = 0;
    std::shared_ptr<APIService> m_apiService;
    std::shared_ptr<AuthenticationState> m_authenticationState;
};

} // namespace tandro::ui
