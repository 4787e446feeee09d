// Finding the editor, following its notifications and windows, detecting the project, publishing state.
#include "xcode/XcodeObserver.h"

#include "base/Async.h"
#include "xcode/XcodeEditorText.h"
#include "xcode/XcodeElementReads.h"
#include "xcode/XcodeProjectFiles.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

using namespace xcodeReads;

namespace {

using namespace std::chrono_literals;

constexpr Duration kWindowPollInterval = 2000ms;
constexpr Duration kValueChangeDebounce = 200ms;
constexpr Duration kProjectDetectionInterval = 2500ms;
// Attempt 1 runs at once and the others follow 2.5 s apart, so attempt 15 comes after 35 s. Its
// own timer then gives up at 37.5 s.
constexpr int kProjectDetectionAttempts = 15;

const QString kNotRunningStatus = QStringLiteral("Xcode not running \u2014 Waiting for Xcode to launch...");
const QString kDetectingStatus = QStringLiteral("Detecting project...");
const QString kMonitoringStatus = QStringLiteral("Monitoring Xcode");

// Stands for "never updated": a valid date long before any present time, so m_lastErrorUpdate
// needs no separate empty state.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

bool isXcodeApplication(const ax::RunningApplication &application)
{
    return application.bundleIdentifier == QLatin1String(XcodeObserver::xcodeApplicationBundleIdentifier);
}

} // namespace

// Only wires the members together; no subscription is made and no timer started here. The 5000 ms
// of the retry timer is a placeholder, because scheduleAccessibilityRetry sets the delay before
// each use.
XcodeObserver::XcodeObserver(ax::AccessibilityService &accessibility, ax::Workspace &workspace, Clock &clock,
                             QObject *parent)
    : QObject(parent),
      m_accessibility(accessibility),
      m_workspace(workspace),
      m_clock(clock),
      m_pollTimer(clock, kWindowPollInterval),
      m_debounceTimer(clock, kValueChangeDebounce),
      m_retryTimer(clock, Duration(5000)),
      m_projectDetectionTimer(clock, kProjectDetectionInterval),
      m_lastErrorUpdate(distantPast())
{
}

XcodeObserver::~XcodeObserver() = default;

// Published properties ---------------------------------------------------------

void XcodeObserver::setIsObserver(bool value)
{
    // Here and in the other setters the member is assigned before the signal goes out, so a slot
    // that reads the getter sees the new value.
    m_isObserver = value;
    Q_EMIT isObserverChanged(value);
}

void XcodeObserver::setIsDetectingProject(bool value)
{
    m_isDetectingProject = value;
    Q_EMIT isDetectingProjectChanged(value);
}

void XcodeObserver::setStatusMessage(const QString &value)
{
    m_statusMessage = value;
    Q_EMIT statusMessageChanged(value);
}

void XcodeObserver::setCurrentContext(std::optional<CodeContext> context)
{
    // A context naming another project folder than the last one seen is a
    // project switch: announce it and forget the old project's build issues.
    std::optional<QString> newProject = context ? context->projectPath : std::nullopt;
    // With "/a" announced, a context for "/b" is a switch, but one without a project is not and
    // leaves "/a" remembered. Returning to "/a" after such a gap therefore announces nothing. The
    // first project ever seen is a switch whose old folder is absent.
    const bool projectSwitched = newProject && newProject != m_announcedProjectPath;
    const std::optional<QString> oldProject = m_announcedProjectPath;
    if (newProject)
        m_announcedProjectPath = newProject;
    // The new context is stored and published before the switch is announced, so a receiver of the
    // project change already reads the new project's context.
    m_currentContext = std::move(context);
    Q_EMIT currentContextChanged();
    feeds().currentContext.publish(m_currentContext);
    if (projectSwitched) {
        setBuildErrors({});
        m_lastErrorUpdate = distantPast();
        projectDidChange().publish(ProjectChange{oldProject, newProject});
    }
}

void XcodeObserver::setBuildErrors(QList<ErrorAnnotation> errors)
{
    m_buildErrors = std::move(errors);
    Q_EMIT buildErrorsChanged();
    feeds().buildErrors.publish(m_buildErrors);
}

void XcodeObserver::setXcodeInForeground(bool value)
{
    m_isXcodeInForeground = value;
    Q_EMIT isXcodeInForegroundChanged(value);
    feeds().isXcodeInForeground.publish(value);
}

void XcodeObserver::setNativeAutocompleteVisible(bool value)
{
    m_isNativeAutocompleteVisible = value;
    Q_EMIT isNativeAutocompleteVisibleChanged(value);
    feeds().isNativeAutocompleteVisible.publish(value);
}

void XcodeObserver::setNativeAutocompleteFrame(std::optional<QRectF> frame)
{
    m_nativeAutocompleteFrame = frame;
    Q_EMIT nativeAutocompleteFrameChanged();
    feeds().nativeAutocompleteFrame.publish(m_nativeAutocompleteFrame);
}

// Asks the workspace anew on each call and does not look at m_xcodeApplication, so it can be true
// while no connection has been made.
bool XcodeObserver::isXcodeRunning() const
{
    const QList<ax::RunningApplication> running = m_workspace.runningApplications();
    return std::any_of(running.begin(), running.end(), isXcodeApplication);
}

// Lifecycle --------------------------------------------------------------------

void XcodeObserver::startObserving()
{
    // A restart first takes down the running observation and clears the flag, because the steps
    // below can return early and must not leave the old state showing as active.
    if (m_isObserver) {
        m_observerSubscription.reset();
        m_pollTimer.cancel();
        m_observer.reset();
        setIsObserver(false);
    }
    // Nothing is connected before the permission is there. The retry timer calls this same method,
    // so each attempt passes through this check again.
    if (!m_accessibility.isProcessTrusted(true)) {
        m_workspace.openURL(ax::accessibilitySettingsUrl());
        scheduleAccessibilityRetry();
        return;
    }
    // The permission is there, so the retry count and delay go back to their start values; if it
    // is lost later, the waiting begins again at 5 s with all attempts available.
    m_retryTimer.cancel();
    m_retryAttempt = 0;
    m_currentRetryDelay = 5.0;

    connectToXcode();
    // Without an editor the method ends here, with the status already set by connectToXcode. The
    // launch subscription from setupWorkspaceObservers calls it again when the editor starts.
    if (!m_xcodeApplication)
        return;
    setupAccessibilityObserver();
    setupActivationObservers();
    // Must be true before the first poll tick runs: pollTick returns without scheduling another
    // when the flag is false.
    setIsObserver(true);
    setIsDetectingProject(true);
    setStatusMessage(kDetectingStatus);
    detectInitialProject();
}

// Waits 5, 10, 20 and 40 s, then 60 s for each of the remaining six attempts, about 435 s in all.
// When the check fails once more after the tenth, the final message is shown and no timer is left
// running.
void XcodeObserver::scheduleAccessibilityRetry()
{
    m_retryTimer.cancel();
    if (m_retryAttempt >= maxRetryAttempts) {
        setStatusMessage(QStringLiteral(
            "Accessibility permissions may be blocked by your organization (MDM). Contact IT administrator."));
        return;
    }
    ++m_retryAttempt;
    setStatusMessage(QStringLiteral("Accessibility permissions needed \u2014 Retrying... (%1/%2)")
                         .arg(m_retryAttempt)
                         .arg(maxRetryAttempts));
    // The delay is kept in seconds and the timer takes milliseconds: 5.0 becomes 5000. Doubling
    // comes after scheduling, so it affects the next attempt and not this one.
    m_retryTimer.setDelay(Duration(qRound64(m_currentRetryDelay * 1000)));
    m_retryTimer.schedule([this] { startObserving(); });
    m_currentRetryDelay = std::min(m_currentRetryDelay * 2, 60.0);
}

void XcodeObserver::connectToXcode()
{
    const QList<ax::RunningApplication> applications = m_workspace.runningApplications();
    const auto xcode = std::find_if(applications.begin(), applications.end(), isXcodeApplication);
    if (xcode == applications.end()) {
        setStatusMessage(kNotRunningStatus);
        return;
    }
    ax::Made<const ax::Element> element = m_accessibility.applicationElement(xcode->processIdentifier);
    if (!element.object) {
        setStatusMessage(QStringLiteral("Error connecting to Xcode: ") + element.error);
        return;
    }
    // The element and the process id are stored together: attribute reads go through the element,
    // while creating the observer and searching for the completion list need the id.
    m_xcodeApplication = element.object;
    m_applicationPid = xcode->processIdentifier;
    setStatusMessage(QStringLiteral("Xcode found"));
}

void XcodeObserver::setupAccessibilityObserver()
{
    if (!m_xcodeApplication)
        return;
    ax::Made<ax::Observer> made = m_accessibility.createObserver(m_applicationPid);
    if (!made.object) {
        setStatusMessage(QStringLiteral("Erro ao configurar observer: ") + made.error);
        return;
    }
    // One subscription and one poll at a time: a restart replaces both.
    m_observerSubscription.reset();
    m_observer = made.object;
    static const char *const observedNotifications[] = {ax::valueChanged, ax::focusedUIElementChanged,
                                                        ax::focusedWindowChanged, ax::windowMoved,
                                                        ax::windowResized, ax::moved, ax::resized};
    for (const char *name : observedNotifications)
        m_observer->addNotification(m_xcodeApplication, QString::fromLatin1(name));
    m_observerSubscription = m_observer->notifications().subscribe([this](const ax::Notification &notification) {
        const bool focusChange = notification.name == QLatin1String(ax::focusedUIElementChanged) ||
                                 notification.name == QLatin1String(ax::focusedWindowChanged);
        // While the editor is in the background only focus changes get through; value changes,
        // moves and resizes are dropped.
        if (m_isXcodeInForeground || focusChange)
            handleAXNotification(notification.name);
    });
    startPolling();
}

void XcodeObserver::setupActivationObservers()
{
    // The activation subscriptions are made once and survive restarts. They only set the
    // foreground flag and depend on neither the observer nor the connected element.
    if (!m_activationSubscriptions.empty())
        return;
    // Activation is judged for every application, so another one coming to the front also sets the
    // flag to false. Deactivation counts only when it is the editor's own.
    m_activationSubscriptions.push_back(m_workspace.didActivate.subscribe(
        [this](const ax::RunningApplication &application) { setXcodeInForeground(isXcodeApplication(application)); }));
    m_activationSubscriptions.push_back(
        m_workspace.didDeactivate.subscribe([this](const ax::RunningApplication &application) {
            if (isXcodeApplication(application))
                setXcodeInForeground(false);
        }));
}

void XcodeObserver::setupWorkspaceObservers()
{
    // Subscribed once for the life of this object. handleXcodeTerminated leaves these in place,
    // which is how an editor launched again is picked up.
    if (!m_workspaceSubscriptions.empty())
        return;
    m_workspaceSubscriptions.push_back(m_workspace.didLaunch.subscribe([this](const ax::RunningApplication &app) {
        if (isXcodeApplication(app))
            startObserving();
    }));
    m_workspaceSubscriptions.push_back(m_workspace.didTerminate.subscribe([this](const ax::RunningApplication &app) {
        if (isXcodeApplication(app))
            handleXcodeTerminated();
    }));
}

void XcodeObserver::handleAXNotification(const QString &name)
{
    if (name == QLatin1String(ax::windowMoved) || name == QLatin1String(ax::windowResized) ||
        name == QLatin1String(ax::moved) || name == QLatin1String(ax::resized)) {
        // A move or resize drops the issues and sets their time back to the far past before the
        // moment of the change is published. The code context is not read again on this path.
        setBuildErrors({});
        m_lastErrorUpdate = distantPast();
        m_viewportDidChange = m_clock.now();
        Q_EMIT viewportDidChangeChanged();
        feeds().viewportDidChange.publish(*m_viewportDidChange);
    } else if (name == QLatin1String(ax::focusedUIElementChanged)) {
        refreshContext();
    } else if (name == QLatin1String(ax::focusedWindowChanged)) {
        // The cached names and project path belong to the window that lost focus. They are cleared
        // before the refresh so that it cannot take them for the new window's.
        m_lastWindowTitle.reset();
        m_cachedFileName.reset();
        m_cachedTargetName.reset();
        m_cachedProjectPath.reset();
        refreshContext();
    } else if (name == QLatin1String(ax::valueChanged)) {
        // Value changes go through the 200 ms debounce timer, whereas focus changes refresh at
        // once.
        m_debounceTimer.schedule([this] { refreshContext(); });
    }
}

void XcodeObserver::startPolling()
{
    // The first tick runs once the start has finished, then every 2 s.
    m_pollTimer.setDelay(Duration(0));
    m_pollTimer.schedule([this] { pollTick(); });
}

void XcodeObserver::pollTick()
{
    // Each tick schedules the next one itself, so returning here ends the polling until
    // startPolling begins it again.
    if (!m_isObserver)
        return;
    if (m_xcodeApplication) {
        const ax::ElementPtr window = readElement(m_xcodeApplication, ax::focusedWindow);
        const std::optional<QString> title = window ? readString(window, ax::title) : std::nullopt;
        // Catches a new title in the focused window even when no notification came. A title that
        // cannot be read counts as unchanged, so one failed read does not clear the caches. The
        // project path is kept here, unlike on a change of the focused window.
        if (title && title != m_lastWindowTitle) {
            m_lastWindowTitle.reset();
            m_cachedFileName.reset();
            m_cachedTargetName.reset();
            extractWindowInfo();
            refreshContext();
        }
    }
    // startPolling set the delay to 0 for the first tick; without restoring it, the ticks would
    // follow each other with no pause.
    m_pollTimer.setDelay(kWindowPollInterval);
    m_pollTimer.schedule([this] { pollTick(); });
}

// Stops the sources of events and timed attempts first, then clears the state. The element is
// dropped before the empty context is published, so a receiver that calls back finds no editor.
// m_announcedProjectPath stays, so opening the same project after a relaunch is not announced as a
// switch.
void XcodeObserver::handleXcodeTerminated()
{
    m_observerSubscription.reset();
    m_pollTimer.cancel();
    m_projectDetectionTimer.cancel();
    m_projectDetectionRunning = false;
    m_observer.reset();
    m_xcodeApplication.reset();
    setCurrentContext(std::nullopt);
    m_cachedProjectPath.reset();
    m_cachedFileName.reset();
    m_cachedTargetName.reset();
    m_lastWindowTitle.reset();
    setIsObserver(false);
    setIsDetectingProject(false);
    setStatusMessage(kNotRunningStatus);
}

// Project detection -----------------------------------------------------------

void XcodeObserver::detectInitialProject()
{
    // A context can remain from before a restart; its project is then already known and no search
    // is started.
    if (m_currentContext) {
        setIsDetectingProject(false);
        return;
    }
    if (const std::optional<QString> path = detectProjectPath()) {
        setIsDetectingProject(false);
        setStatusMessage(kMonitoringStatus);
        setCurrentContext(projectOnlyContext(*path));
        return;
    }
    scheduleProjectDetectionRetry();
}

// Only a found path is cached. After a failure the next call asks the window and the document
// again.
std::optional<QString> XcodeObserver::detectProjectPath()
{
    if (m_cachedProjectPath)
        return m_cachedProjectPath;
    if (auto path = projectPathFromWindow()) {
        m_cachedProjectPath = path;
        return path;
    }
    auto path = projectPathFromDocument();
    if (path)
        m_cachedProjectPath = path;
    return path;
}

std::optional<QString> XcodeObserver::projectPathFromWindow()
{
    if (!m_xcodeApplication)
        return std::nullopt;
    const ax::ElementPtr window = readElement(m_xcodeApplication, ax::focusedWindow);
    if (!window)
        return std::nullopt;
    // The first attribute that can be read decides. When the document lies in no project the
    // result is absent, and the file name is not tried.
    if (const std::optional<QString> document = readString(window, ax::document))
        return xcode::findProjectRoot(*document);
    if (const std::optional<QString> filename = readString(window, ax::filename))
        return xcode::findProjectRoot(*filename);
    return std::nullopt;
}

std::optional<QString> XcodeObserver::projectPathFromDocument()
{
    if (!m_xcodeApplication)
        return std::nullopt;
    bool failed = false;
    const ax::ElementPtr focused = readElement(m_xcodeApplication, ax::focusedUIElement, &failed);
    // A failed read ends the search, while a successful read that yields no focused element goes
    // on to the application's own document.
    if (failed)
        return std::nullopt;
    if (focused) {
        if (const std::optional<QString> document = readString(focused, ax::document))
            return xcode::findProjectRoot(*document);
    }
    if (const std::optional<QString> document = readString(m_xcodeApplication, ax::document))
        return xcode::findProjectRoot(*document);
    return std::nullopt;
}

void XcodeObserver::scheduleProjectDetectionRetry()
{
    // Cancelling the pending timer keeps two chains of attempts from running side by side. The
    // running flag has to be set before the first attempt, which returns at once without it.
    m_projectDetectionTimer.cancel();
    setIsDetectingProject(true);
    setStatusMessage(kDetectingStatus);
    m_projectDetectionRunning = true;
    projectDetectionAttempt(1);
}

void XcodeObserver::projectDetectionAttempt(int attempt)
{
    if (!m_projectDetectionRunning)
        return;
    // A refresh may have supplied a context between two attempts; the search then stops without
    // replacing it by a project-only one.
    if (m_currentContext) {
        m_projectDetectionRunning = false;
        setIsDetectingProject(false);
        return;
    }
    // Clears the cache and calls both searches directly, so that each attempt looks at the
    // editor's present state and not at an earlier answer.
    m_cachedProjectPath.reset();
    std::optional<QString> path = projectPathFromWindow();
    if (!path)
        path = projectPathFromDocument();
    if (path) {
        m_projectDetectionRunning = false;
        m_cachedProjectPath = path;
        setCurrentContext(projectOnlyContext(*path));
        setIsDetectingProject(false);
        setStatusMessage(kMonitoringStatus);
        return;
    }
    m_projectDetectionTimer.schedule([this, attempt] {
        // The search can be stopped during the wait, by a folder chosen by hand or by the editor
        // ending, and this test keeps a late timer from carrying on.
        if (!m_projectDetectionRunning)
            return;
        if (attempt >= kProjectDetectionAttempts) {
            m_projectDetectionRunning = false;
            setIsDetectingProject(false);
            setStatusMessage(QStringLiteral("Xcode found \u2014 Open a project"));
            return;
        }
        projectDetectionAttempt(attempt + 1);
    });
}

void XcodeObserver::setProjectPathManually(const QString &path)
{
    // The retries are stopped before the choice is stored, so that no later attempt replaces it.
    // The path is taken as given, without a search upward for a project root.
    m_projectDetectionTimer.cancel();
    m_projectDetectionRunning = false;
    setIsDetectingProject(false);
    m_cachedProjectPath = path;
    // The user's choice is a project change like a detected one: its index
    // opens, and a new project is indexed or offered for indexing.
    setCurrentContext(projectOnlyContext(path));
    setStatusMessage(kMonitoringStatus);
    Q_EMIT projectChosenManually(path);
}

} // namespace tandro
