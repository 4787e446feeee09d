// How launch and quit run: the store migrated, tool servers started in the background and stopped in bounds.
#include "app/AppDelegate.h"

#include "app/Logging.h"
#include "app/ServiceRegistry.h"
#include "app/SessionCheck.h"
#include "base/Async.h"
#include "base/Error.h"
#include "base/Log.h"
#include "services/AnalyticsEvent.h"
#include "services/AnalyticsService.h"
#include "services/UpdaterService.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "store/DataMigrator.h"
#include "store/SwiftDataContainer.h"
#include "toolserver/MCPClientService.h"
#include "xcode/XcodeObserver.h"

#include <QEventLoop>
#include <QThread>

#include <cmath>

namespace tandro {

namespace {

// The context is taken by value so that the coroutine's frame owns a share of it. The migrator
// gets a bare pointer and may suspend, by which time the caller's own pointer is gone.
QCoro::Task<void> migrateStore(std::shared_ptr<ModelContext> context)
{
    try {
        co_await DataMigrator::migrate(context.get());
    } catch (const std::exception &e) {
        // A failed migration is logged and ends here, so launching goes on with the store as it
        // then is.
        logLine(lcApp(), QStringLiteral("❌"), QStringLiteral("[STORE]"), QStringLiteral("SwiftData migration failed: ") + errorMessage(e));
    }
}

// The client is held by value for the length of the start, for the same reason as the context
// above: a reference could dangle once the caller returns.
QCoro::Task<void> startEnabledToolServers(std::shared_ptr<MCPClientService> client)
{
    co_await client->startEnabledServers();
}

QCoro::Task<void> stopToolServers(std::shared_ptr<MCPClientService> client)
{
    co_await client->shutdown();
}

} // namespace

AppDelegate::AppDelegate(ServiceRegistry &registry, Clock &clock, QObject *parent)
    : QObject(parent), m_registry(registry), m_clock(clock)
{
    // The shared settings object exists once the application's registry does.
    m_errorCorrectionEnabled = [] {
        try {
            return AutomaticErrorCorrectionSettings::shared().isEnabled();
        } catch (const std::exception &e) {
            logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                    QStringLiteral("Error correction settings unavailable, taken as off: ") + errorMessage(e));
            // Off is the choice when the settings cannot be reached; finishColdStart then tries to
            // follow their changes instead of starting the buttons.
            return false;
        }
    };
    // Passing this as the connection's context makes Qt drop the connection when the delegate is
    // destroyed, so the callback cannot run on a dead object.
    m_onErrorCorrectionChange = [this](std::function<void()> changed) {
        try {
            return connect(&AutomaticErrorCorrectionSettings::shared(),
                           &AutomaticErrorCorrectionSettings::isEnabledChanged, this, std::move(changed));
        } catch (const std::exception &e) {
            logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                    QStringLiteral("Error correction settings unavailable, their changes not followed: ") +
                        errorMessage(e));
            // An empty connection tests as false, so the next finishColdStart sees that nothing is
            // followed yet and tries again.
            return QMetaObject::Connection();
        }
    };
}

AppDelegate::~AppDelegate() = default;

// Either function may be empty: without isEnabled the setting counts as off, and without onChange
// no change is followed. Call it before the first finishColdStart, since a connection already made
// is kept and stops the new onChange from being used.
void AppDelegate::setErrorCorrectionSetting(std::function<bool()> isEnabled,
                                            std::function<QMetaObject::Connection(std::function<void()>)> onChange)
{
    m_errorCorrectionEnabled = std::move(isEnabled);
    m_onErrorCorrectionChange = std::move(onChange);
}

void AppDelegate::noteLaunchTime()
{
    // The first call wins, so an early note by the application is not overwritten by
    // applicationDidFinishLaunching. The optional is tested for presence, so a clock reading of 0
    // still counts as noted.
    if (!m_appLaunchTimeMs)
        m_appLaunchTimeMs = m_clock.monotonicMs();
}

void AppDelegate::applicationDidFinishLaunching()
{
    noteLaunchTime();
    m_updaterService = m_registry.updaterService().resolve();
    m_analyticsService = m_registry.analyticsService().resolve();
    if (m_analyticsService) {
        // Configured before the first event is tracked.
        m_analyticsService->configure();
        m_analyticsService->track(AnalyticsEvent::appLaunched());
    }
    // The store is made here on the main thread, and its migration runs here too.
    m_registry.swiftDataContainer().resolve();
    spawn(migrateStore(m_registry.modelContext().resolve()), QStringLiteral("store migration"));
}

void AppDelegate::startToolServers()
{
    if (m_toolServersStarted)
        return;
    // Set before the client is resolved, so a second call arriving meanwhile returns at the guard
    // above.
    m_toolServersStarted = true;
    // Each server starts in the background; the window never waits for them.
    spawn(startEnabledToolServers(m_registry.mcpClientService().resolve()), QStringLiteral("tool servers"));
}

void AppDelegate::startObserverServices()
{
    logLine(lcApp(), QStringLiteral("📍"), QStringLiteral("[APP]"),
            QStringLiteral("Observer exists: ") + (m_observer ? QStringLiteral("true") : QStringLiteral("false")));
    // Without an observer this step is skipped, yet finishColdStart still runs and makes its own
    // check against the registry.
    if (m_observer) {
        m_observer->setupWorkspaceObservers();
        m_observer->startObserving();
    }
    Q_ASSERT(QThread::currentThread() == thread());
    finishColdStart();
}

void AppDelegate::startErrorCorrectionOverlay()
{
    if (m_overlayStarted)
        return;
    // Set before the starter runs, so a settings change raised during the start cannot start the
    // overlay twice. It is set even with no starter registered, so the starter has to be
    // registered before this point.
    m_overlayStarted = true;
    // From here on changes of the setting are no longer followed by this class.
    QObject::disconnect(m_waitForErrorCorrection);
    if (m_startOverlay)
        m_startOverlay();
}

void AppDelegate::finishColdStart()
{
    // This asks the registry's observer, not m_observer. While the registry has none, nothing
    // below happens: no buttons, no inline completion and no cold start report.
    if (!m_registry.xcodeObserver().resolve())
        return;

    // The error-correction buttons follow their setting once it has loaded,
    // which happens on the event loop after start: when it is not on yet,
    // they start as soon as it turns on.
    if (!m_overlayStarted) {
        if (m_errorCorrectionEnabled && m_errorCorrectionEnabled()) {
            startErrorCorrectionOverlay();
        } else if (m_onErrorCorrectionChange && !m_waitForErrorCorrection) {
            // The signal's callback carries no value, so the setting is read again when it fires.
            // A change that leaves it off does nothing and the connection stays. Testing the
            // connection first keeps repeated appearances of the chat from adding more.
            m_waitForErrorCorrection = m_onErrorCorrectionChange([this] {
                if (m_errorCorrectionEnabled && m_errorCorrectionEnabled())
                    startErrorCorrectionOverlay();
            });
        }
    }
    if (m_startInlineCompletion)
        m_startInlineCompletion();

    if (m_appLaunchTimeMs) {
        // Both readings come from the monotonic clock, so setting the system time does not distort
        // the result: noted at 5000 and read at 6200 gives 1200 ms.
        const qint64 elapsed = m_clock.monotonicMs() - *m_appLaunchTimeMs;
        if (m_analyticsService)
            m_analyticsService->track(AnalyticsEvent::appColdStartCompleted(elapsed));
        logLine(lcApp(), QStringLiteral("📊"), QStringLiteral("[APP]"),
                QStringLiteral("Cold start completed in %1ms").arg(elapsed));
    }
}

void AppDelegate::applicationWillTerminate()
{
    if (m_appLaunchTimeMs && m_analyticsService) {
        // The cast comes before the division so that fractions survive: 90500 ms becomes 90.5
        // seconds.
        const double seconds = static_cast<double>(m_clock.monotonicMs() - *m_appLaunchTimeMs) / 1000.0;
        m_analyticsService->track(AnalyticsEvent::appTerminated(seconds));
    }
    // Flushed after the termination event is tracked, so that event is part of what is sent.
    if (m_analyticsService)
        m_analyticsService->flush();
    // The tool servers are stopped (input closed, then terminated, then
    // killed), waiting a bounded time so that quitting never hangs.
    auto client = m_registry.mcpClientService().resolve();
    bool stopped = false;
    QEventLoop loop;
    // The task's result is not looked at: whether the servers stopped or the limit of 3000 ms ran
    // out, quitting goes on.
    auto wait = waitAtMost(m_clock, toolServerShutdownLimit, stopToolServers(client));
    // The lambda captures nothing and takes all it needs as parameters, which are kept in the
    // coroutine's frame. The two pointers lead to locals of this function, which stay valid
    // because it does not return before the report has finished.
    auto report = [](QCoro::Task<bool> task, bool *done, QEventLoop *waiting) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
        waiting->quit();
    };
    spawn(report(std::move(wait), &stopped, &loop), QStringLiteral("tool server shutdown"));
    // The shutdown may already have finished inside spawn. Its quit() would then have come before
    // exec(), where it has no effect, and the loop would wait forever; the flag prevents that.
    if (!stopped)
        loop.exec();
}

} // namespace tandro
