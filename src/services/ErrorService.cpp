// Showing queued notices one at a time, their timed closing, and running a notice's retry action.
#include "services/ErrorService.h"

#include "base/Log.h"
#include "base/Observable.h"
#include "services/Logging.h"

#include <QPointer>

namespace tandro {

namespace {

// Moves notices from a waiting list into a single slot for the one on screen, and empties that
// slot by timer or on request. showError appends and, when the slot is free, lets showNextToast
// fill it and start the closing timer; dismissCurrentToast empties it and asks for the next one
// after the gap. The pending timer belongs to the notice in the slot, and a stored retry action
// goes when its notice is dismissed.
bool sameNotice(const std::optional<AppError> &a, const std::optional<AppError> &b)
{
    // b->id is reached only when a holds a notice, and by then the first test has shown that b
    // holds one too.
    return a.has_value() == b.has_value() && (!a || a->id == b->id);
}

} // namespace

std::optional<Duration> ErrorService::displayDuration(AppErrorSeverity severity)
{
    switch (severity) {
    case AppErrorSeverity::info:
    case AppErrorSeverity::warning:
        return std::chrono::seconds(4);
    case AppErrorSeverity::error:
        return std::chrono::seconds(6);
    case AppErrorSeverity::critical:
        break;
    }
    return std::nullopt;
}

ErrorService::ErrorService(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

ErrorService::~ErrorService()
{
    if (m_dismissTimer)
        m_clock.cancel(*m_dismissTimer);
}

void ErrorService::setCurrentToast(std::optional<AppError> toast)
{
    // Compared before the argument is moved from below.
    const bool changed = !sameNotice(m_currentToast, toast);
    m_currentToast = std::move(toast);
    if (changed)
        Q_EMIT currentToastChanged();
}

void ErrorService::showError(AppError error, RetryAction retry)
{
    // Must come before error is moved into the queue, as its retryId is the key.
    if (error.retryId && retry)
        m_retryHandlers.insert(*error.retryId, std::move(retry));
    logLine(lcServices(), QStringLiteral("📋"), QStringLiteral("[NOTICES]"),
            QStringLiteral("Error queued: ") + error.title + QStringLiteral(" - ") + error.message);
    m_toastQueue.append(std::move(error));
    Q_EMIT toastQueueChanged();
    // During the gap the slot is empty too, so a notice queued then brings up the oldest waiting
    // one at once; the gap's callback later finds the slot taken.
    if (!m_currentToast)
        showNextToast();
}

void ErrorService::showNextToast()
{
    if (m_toastQueue.isEmpty())
        return;
    AppError next = m_toastQueue.takeFirst();
    Q_EMIT toastQueueChanged();
    const std::optional<Duration> shownFor = displayDuration(next.severity);
    logLine(lcServices(), QStringLiteral("📋"), QStringLiteral("[NOTICES]"),
            QStringLiteral("Showing toast: ") + next.title + QStringLiteral(" (severity: ") + rawValue(next.severity) +
                QStringLiteral(")"));
    setCurrentToast(std::move(next));
    // A pending dismissal belongs to the notice it was started for: it never
    // closes a later one.
    if (m_dismissTimer)
        m_clock.cancel(*std::exchange(m_dismissTimer, std::nullopt));
    if (shownFor) {
        m_dismissTimer = m_clock.callAfter(*shownFor, [self = QPointer<ErrorService>(this)] {
            if (!self)
                return;
            // The timer has fired, so its id is forgotten first and dismissCurrentToast does not
            // cancel it.
            self->m_dismissTimer.reset();
            self->dismissCurrentToast();
        });
    }
}

void ErrorService::dismissCurrentToast()
{
    if (m_dismissTimer)
        m_clock.cancel(*std::exchange(m_dismissTimer, std::nullopt));
    if (m_currentToast && m_currentToast->retryId)
        m_retryHandlers.remove(*m_currentToast->retryId);
    setCurrentToast(std::nullopt);
    m_clock.callAfter(gapBetweenNotices, [self = QPointer<ErrorService>(this)] {
        if (self && !self->m_currentToast)
            self->showNextToast();
    });
}

QCoro::Task<void> ErrorService::retryCurrentError()
{
    if (!m_currentToast || !m_currentToast->retryId)
        co_return;
    const auto found = m_retryHandlers.constFind(*m_currentToast->retryId);
    if (found == m_retryHandlers.cend())
        co_return;
    // A copy, because dismissCurrentToast removes the stored action and leaves found dangling; it
    // also lives until the awaited task ends.
    const RetryAction action = *found;
    logLine(lcServices(), QStringLiteral("🔄"), QStringLiteral("[NOTICES]"),
            QStringLiteral("Retrying action for error: ") + m_currentToast->title);
    dismissCurrentToast();
    co_await action();
}

} // namespace tandro
