// Scheduling the daily feed read, comparing the newest release with the installed one, and its notice.
#include "services/AutomaticUpdateCheck.h"
#include "base/AppPaths.h"

#include "base/Async.h"
#include "base/Log.h"
#include "services/Logging.h"

#include <QPointer>

#include <algorithm>
#include <QVersionNumber>

namespace tandro {

namespace {
// Reads the update feed at a regular interval and posts a notice when its newest release is above
// the installed version. schedule works out the delay from the stored time of the last check, run
// starts the read, and finish stores the new time and schedules again. m_timer and m_running
// together keep a second check from starting beside a pending or running one.
constexpr Duration automaticCheckIdleTimeout = std::chrono::seconds(30);
constexpr Duration automaticCheckTotalTimeout = std::chrono::seconds(60);
} // namespace

// Being nested, it can reach the owner's private members from a coroutine that may outlive the
// owner; the session and strings are therefore passed in by value.
struct AutomaticUpdateCheck::Shared {
    static QCoro::Task<void> check(QPointer<AutomaticUpdateCheck> owner, std::shared_ptr<HttpSession> session, QUrl feed,
                                   QString installed)
    {
        std::optional<ReleaseNotes::Release> newest;
        try {
            const HttpResponse answer = co_await fetchUpdateFeed(std::move(session), std::move(feed));
            // Thrown into the handler below, so a bad status is logged like a network failure and
            // leaves newest empty.
            if (answer.statusCode != 200)
                throw TransportError::failed(QStringLiteral("HTTP ") + QString::number(answer.statusCode));
            newest = ReleaseNotes::newestRelease(answer.body);
        } catch (const std::exception &e) {
            logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[UPDATES]"),
                    QStringLiteral("Automatic update check failed: ") + errorMessage(e));
        }
        // The owner may have been destroyed during the read.
        if (!owner)
            co_return;
        // Versions compare number by number, so 1.10 is above 1.9. An equal or older release posts
        // nothing.
        if (newest && QVersionNumber::compare(QVersionNumber::fromString(newest->version),
                                              QVersionNumber::fromString(installed)) > 0 &&
            owner->m_postNotice)
            owner->m_postNotice(updateNotice(newest->version, owner->m_clock.now()));
        // Reached after a failed read too, so the next try waits a full interval.
        owner->finish();
    }
};

AutomaticUpdateCheck::AutomaticUpdateCheck(UpdaterService &service, std::shared_ptr<SoftwareUpdaterProtocol> updater,
                                           std::shared_ptr<QSettings> preferences, QString installedVersion,
                                           NoticePoster postNotice, Clock &clock, QObject *parent)
    : QObject(parent), m_service(service), m_updater(std::move(updater)), m_preferences(std::move(preferences)),
      m_installedVersion(std::move(installedVersion)), m_postNotice(std::move(postNotice)), m_clock(clock),
      m_session(std::make_shared<HttpSession>(clock))
{
    m_session->setTimeouts(automaticCheckIdleTimeout, automaticCheckTotalTimeout);
}

AutomaticUpdateCheck::~AutomaticUpdateCheck()
{
    // The pending callback captures a bare this, so it must not fire after destruction.
    if (m_timer != 0)
        m_clock.cancel(m_timer);
}

void AutomaticUpdateCheck::start()
{
    // The unique connection lets start be called again without scheduling twice per change.
    connect(&m_service, &UpdaterService::automaticallyChecksForUpdatesChanged, this, &AutomaticUpdateCheck::schedule,
            Qt::UniqueConnection);
    schedule();
}

AppError AutomaticUpdateCheck::updateNotice(const QString &version, const QDateTime &now)
{
    AppError notice;
    notice.id = QUuid::createUuid();
    notice.severity = AppErrorSeverity::info;
    notice.title = QStringLiteral("Update Available");
    notice.message = QStringLiteral("Tandro ") + version +
                     QStringLiteral(" is available. Check for Updates in Settings > Updates opens its page.");
    notice.timestamp = now;
    return notice;
}

void AutomaticUpdateCheck::schedule()
{
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
        m_timer = 0;
    }
    // A running check calls schedule itself from finish, so nothing is armed here meanwhile.
    if (!m_service.automaticallyChecksForUpdates() || m_running)
        return;
    Duration delay{0};
    const QDateTime last = m_preferences->value(lastCheckKey).toDateTime();
    if (last.isValid()) {
        // Time left until the next check: with a last check 20 hours ago and a one-day interval,
        // 24 - 20 = 4 hours. An overdue check clamps to 0 and runs at once, as does one with no
        // valid stored time.
        const qint64 dueInMs = m_clock.now().msecsTo(last) + interval.count();
        // A last check in the future (a clock set back) counts as a day ago at most.
        delay = Duration(std::clamp<qint64>(dueInMs, 0, interval.count()));
    }
    m_timer = m_clock.callAfter(delay, [this] {
        // Zero means no timer is pending, so a later schedule does not cancel one that has fired.
        m_timer = 0;
        run();
    });
}

void AutomaticUpdateCheck::run()
{
    if (!m_service.automaticallyChecksForUpdates())
        return;
    const std::optional<QUrl> feed = m_updater->feedURL();
    if (!feed) {
        // Nothing to read: look again in a day.
        m_timer = m_clock.callAfter(interval, [this] {
            m_timer = 0;
            run();
        });
        return;
    }
    m_running = true;
    spawn(Shared::check(this, m_session, *feed, m_installedVersion), QStringLiteral("automatic update check"));
}

void AutomaticUpdateCheck::finish()
{
    // Cleared first, because schedule returns early while a check is running. The time is stored
    // next, because schedule reads it for the new delay.
    m_running = false;
    appPaths::writePreference(*m_preferences, lastCheckKey, m_clock.now());
    schedule();
    Q_EMIT checkFinished();
}

} // namespace tandro
