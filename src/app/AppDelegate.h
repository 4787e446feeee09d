// The application's launch and quit work: launch records, updates, analytics, the store and the tool servers.
#pragma once

#include "base/Clock.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

class AnalyticsServiceProtocol;
class ServiceRegistry;
class UpdaterService;
class XcodeObservableProtocol;

// The application's launch and quit work. When launching finishes it records
// the launch time, makes the update and analytics services, reports the
// launch, migrates the local store and starts the enabled tool servers, none
// of which the window waits for. Every time the chat appears it starts the
// editor observer and the services that follow it and reports the cold start.
// At quit it reports the session's length, flushes analytics and stops the
// tool servers. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // The longest the quit waits for the tool servers to stop.
    static constexpr auto toolServerShutdownLimit = std::chrono::milliseconds(3000);

    explicit AppDelegate(ServiceRegistry &registry, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // The moment the cold start is measured from (when the application
    // notes it before the launch work; that work notes it otherwise).
    void noteLaunchTime();
    void applicationDidFinishLaunching();
    // Starts the enabled tool servers (once). The application calls it after
    // its first frame: reading their definitions and keys stays off start-up.
    void startToolServers();
    void applicationWillTerminate();

    // Set by the root view before the chat first appears.
    void setObserver(std::shared_ptr<XcodeObservableProtocol> observer) { m_observer = std::move(observer); }
    const std::shared_ptr<XcodeObservableProtocol> &observer() const { return m_observer; }

    // Run each time the chat appears.
    void startObserverServices();
    void finishColdStart();

    // The services that follow the editor observer register how they start:
    // the error-correction buttons (made once, when their setting is on) and
    // inline completion (started when "autocomplete.isEnabled" is on and it
    // is not running; the starter decides that and returns whether it started).
    void setErrorCorrectionOverlayStarter(std::function<void()> start) { m_startOverlay = std::move(start); }
    void setInlineCompletionStarter(std::function<void()> start) { m_startInlineCompletion = std::move(start); }
    // Whether the error-correction setting is on now, and a way to hear when
    // it changes (its stored value loads after start). Defaults read the
    // shared settings object.
    void setErrorCorrectionSetting(std::function<bool()> isEnabled,
                                   std::function<QMetaObject::Connection(std::function<void()>)> onChange);

    std::optional<qint64> appLaunchTimeMs() const { return m_appLaunchTimeMs; }
    const std::shared_ptr<AnalyticsServiceProtocol> &analyticsService() const { return m_analyticsService; }
    const std::shared_ptr<UpdaterService> &updaterService() const { return m_updaterService; }
    bool isErrorCorrectionOverlayStarted() const { return m_overlayStarted; }

private:
    void startErrorCorrectionOverlay();

    ServiceRegistry &m_registry;
    Clock &m_clock;
    std::shared_ptr<XcodeObservableProtocol> m_observer;
    std::shared_ptr<UpdaterService> m_updaterService;
    std::shared_ptr<AnalyticsServiceProtocol> m_analyticsService;
    std::optional<qint64> m_appLaunchTimeMs;
    std::function<void()> m_startOverlay;
    std::function<void()> m_startInlineCompletion;
    std::function<bool()> m_errorCorrectionEnabled;
    std::function<QMetaObject::Connection(std::function<void()>)> m_onErrorCorrectionChange;
    QMetaObject::Connection m_waitForErrorCorrection;
    bool m_overlayStarted = false;
    bool m_toolServersStarted = false;
};

} // namespace tandro
