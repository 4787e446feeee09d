// CopilotSignIn: the account check after a start and the device-code sign-in, holding the status.
#pragma once

#include "access/CopilotServiceProtocol.h"
#include "base/Async.h"
#include "base/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>
#include <utility>

// Signing in to Copilot: the account check after a start, the device flow
// (a code the user confirms in the browser) and the poller that waits for
// the confirmation. Holds the sign-in status. Main thread.
namespace tandro {

class CopilotLSPClient;

class CopilotSignIn : public QObject {
    Q_OBJECT
public:
    // Loads the models of the user just signed in; its failure fails the sign-in.
    using ModelFetch = std::function<QCoro::Task<void>()>;

    // client and clock must outlive this object.
    CopilotSignIn(CopilotLSPClient &client, Clock &clock, ModelFetch fetchModels, QObject *parent = nullptr);

    const CopilotAuthStatus &status() const { return m_status; }
    void setStatus(CopilotAuthStatus status);

    // Asks the server who is signed in; the models are fetched for a user.
    // A failed check or fetch is logged and leaves the status disconnected.
    QCoro::Task<void> checkStatus();
    // The user code and the verification address to show (both empty when
    // already signed in). Confirmation then polls on its own until the code
    // expires; a new sign-in replaces an earlier poller.
    QCoro::Task<std::pair<QString, QString>> initiate();
    QCoro::Task<void> confirm(QString userCode);
    void cancelPolling() { m_poller.cancel(); }

Q_SIGNALS:
    void statusChanged();

private:
    static QCoro::Task<void> pollConfirm(QPointer<CopilotSignIn> self, QString userCode, qint64 intervalSeconds,
                                         qint64 deadlineMs, std::stop_token stop);
    QCoro::Task<void> signInAs(QString user);

    CopilotLSPClient &m_client;
    Clock &m_clock;
    ModelFetch m_fetchModels;
    CopilotAuthStatus m_status;
    TaskHandle m_poller;
};

} // namespace tandro
