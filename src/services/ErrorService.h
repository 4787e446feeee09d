// ErrorService: the one queue of notices (toasts) the user sees, one on screen at a time.
#pragma once

#include "base/Clock.h"
#include "model/AppError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tandro {

// The one queue of notices (toasts) the user sees: one on screen at a time,
// the rest waiting in arrival order. Info and warning notices close after 4 s,
// error notices after 6 s, critical ones only when the user closes them; the
// next notice follows 0.3 s after one closes. A notice with a retry id can
// carry a retry action, run when the user asks for it. Main thread only.
class ErrorService : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<AppError> currentToast READ currentToast WRITE setCurrentToast NOTIFY currentToastChanged)
    Q_PROPERTY(QList<AppError> toastQueue READ toastQueue NOTIFY toastQueueChanged)
public:
    using RetryAction = std::function<QCoro::Task<void>()>;

    static constexpr Duration gapBetweenNotices = std::chrono::milliseconds(300);
    // How long a notice of this severity stays; nullopt: until closed.
    static std::optional<Duration> displayDuration(AppErrorSeverity severity);

    explicit ErrorService(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ErrorService() override;

    // Queues the notice and shows it at once when nothing is on screen. The
    // retry action is kept under the notice's retryId (replacing one kept
    // under the same id); without a retryId it is dropped.
    void showError(AppError error, RetryAction retry = {});
    // Closes the notice on screen; the next one follows after the gap.
    void dismissCurrentToast();
    // Closes the notice on screen, then runs its retry action. Does nothing
    // when no notice is on screen or it has no action.
    QCoro::Task<void> retryCurrentError();

    const std::optional<AppError> &currentToast() const { return m_currentToast; }
    // The window's binding assigns it; observers hear of a different notice only.
    void setCurrentToast(std::optional<AppError> toast);
    const QList<AppError> &toastQueue() const { return m_toastQueue; }
    bool hasRetryAction(const QUuid &retryId) const { return m_retryHandlers.contains(retryId); }

Q_SIGNALS:
    void currentToastChanged();
    void toastQueueChanged();

private:
    void showNextToast();

    Clock &m_clock;
    std::optional<AppError> m_currentToast;
    QList<AppError> m_toastQueue;
    std::optional<Clock::TimerId> m_dismissTimer;
    QHash<QUuid, RetryAction> m_retryHandlers;
};

} // namespace tandro
