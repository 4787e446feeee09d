// Launching a built app on a simulator or the Mac, and ending exactly the one an earlier run started.
#include "agent/tools/Logging.h"
#include "agent/tools/XcodeBuildRunner.h"

#include "base/Log.h"

#include <QFileInfo>
#include <QHash>

// Launching a built app, and ending the one an earlier run of the same project
// started.
namespace tandro {

namespace {

const QString launchTag = QStringLiteral("RUN");

// What this process launched last, per project file: enough to end exactly
// that app again and nothing else.
struct LaunchedApp {
    // Selects how stopPreviousRun ends the app: by bundle identifier through simctl when true, by
    // executable path through pkill when false.
    bool onSimulator = false;
    QString bundleIdentifier;
    // Mac apps: the executable inside the app bundle in the derived-data folder.
    QString executablePath;
};

// Shared by all runners of the process. RunAppTool creates a new runner for each call, so a record
// kept in the runner would be gone before the next run could use it.
QHash<QString, LaunchedApp> &launchedApps()
{
    static QHash<QString, LaunchedApp> apps;
    return apps;
}

// A pattern for pkill that matches exactly this text: every character that
// means something in an extended regular expression is escaped.
QString exactProcessPattern(const QString &text)
{
    // The two anchors make the pattern cover the whole text, so a longer path that merely contains
    // this one does not match. "/out/My.app" becomes "^/out/My\.app$".
    QString pattern = QStringLiteral("^");
    for (const QChar c : text) {
        if (QStringLiteral("\\^$.|?*+()[]{}").contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QLatin1Char('$');
}

} // namespace

// Looks for a line of the form "KEY = value" and returns the value of the first one. The " = "
// belongs to the prefix, so EXECUTABLE_NAME does not match a longer key that starts the same way.
// The trim comes first because xcodebuild indents its settings.
std::optional<QString> XcodeBuildRunner::extractBuildSetting(const QString &key, const QString &settings)
{
    const QString prefix = key + QStringLiteral(" = ");
    for (const QString &rawLine : settings.split(QLatin1Char('\n'))) {
        const QString line = trimSpacesAndTabs(rawLine);
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return std::nullopt;
}

// Asks xcodebuild for the settings of the scheme and derives the app's location from them. A
// failed command or a missing setting gives a default AppInfo, not an exception.
QCoro::Task<AppInfo> XcodeBuildRunner::getAppInfo(BuildEnvironment environment, std::optional<QString> simulator)
{
    QStringList arguments = {QStringLiteral("-showBuildSettings"), QStringLiteral("-scheme"), environment.scheme,
                             QStringLiteral("-project"), environment.projectFile};
    arguments += derivedDataArguments(environment.projectFile);
    // The products folder depends on the destination: simulator builds go to a different folder
    // than device builds, so the query must name the simulator.
    if (environment.platform == QLatin1String("iphoneos") && simulator)
        arguments << QStringLiteral("-destination") << QStringLiteral("platform=iOS Simulator,name=") + *simulator;
    auto task = runCommand(m_toolchain->programs().xcodebuild, arguments);
    const CommandResult settings = co_await std::move(task);
    if (settings.status != 0)
        co_return AppInfo();
    const auto productsFolder = extractBuildSetting(QStringLiteral("BUILT_PRODUCTS_DIR"), settings.output);
    const auto executable = extractBuildSetting(QStringLiteral("EXECUTABLE_NAME"), settings.output);
    const auto bundleIdentifier = extractBuildSetting(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), settings.output);
    if (!productsFolder || !executable || !bundleIdentifier)
        co_return AppInfo();
    // A products folder of /out and an executable named Demo give /out/Demo.app.
    co_return AppInfo{*productsFolder + QLatin1Char('/') + *executable + QStringLiteral(".app"), *bundleIdentifier,
                      *executable};
}

// The order is fixed: install and launch address the "booted" device, so the boot has to come
// before them, and an app must be installed before it can be launched. Failures come back as text,
// with the command's output attached.
QCoro::Task<QString> XcodeBuildRunner::launchOnSimulator(QString appPath, QString simulator, QString bundleIdentifier)
{
    const QString xcrun = m_toolchain->programs().xcrun;
    // An already booted simulator fails this step, which is fine.
    auto boot = runCommand(xcrun, {QStringLiteral("simctl"), QStringLiteral("boot"), simulator});
    co_await std::move(boot);

    auto install = runCommand(xcrun, {QStringLiteral("simctl"), QStringLiteral("install"), QStringLiteral("booted"), appPath});
    const CommandResult installed = co_await std::move(install);
    if (installed.status != 0)
        co_return QStringLiteral("Failed to install app on simulator: ") + installed.output;

    auto launch = runCommand(xcrun, {QStringLiteral("simctl"), QStringLiteral("launch"), QStringLiteral("booted"),
                                     bundleIdentifier});
    const CommandResult launched = co_await std::move(launch);
    if (launched.status != 0)
        co_return QStringLiteral("Failed to launch app: ") + launched.output;
    // launchApp recognises success by the opening words of this text, so they must stay in step
    // with its successPrefix.
    co_return QStringLiteral("App successfully launched on iOS Simulator. Bundle ID: ") + bundleIdentifier;
}

// The open command returns once the app has been started, so the status tells whether the launch
// worked, not how the app ended. The success text must begin with launchApp's successPrefix.
QCoro::Task<QString> XcodeBuildRunner::launchMacApp(QString appPath)
{
    auto task = runCommand(m_toolchain->programs().open, {appPath});
    const CommandResult opened = co_await std::move(task);
    if (opened.status != 0)
        co_return QStringLiteral("Failed to launch macOS app: ") + opened.output;
    co_return QStringLiteral("App successfully launched on macOS.");
}

// Picks a simulator, looks up the built app and launches it in the way its platform needs. A
// successful launch is recorded under the project file, where stopPreviousRun finds it at the next
// run.
QCoro::Task<QString> XcodeBuildRunner::launchApp(BuildEnvironment environment)
{
    auto listing = getAvailableSimulators(environment.platform);
    const QStringList available = co_await std::move(listing);
    const QString simulator = selectBestSimulator(environment.platform, available);
    auto query = getAppInfo(environment, simulator);
    const AppInfo info = co_await std::move(query);

    static const QString successPrefix = QStringLiteral("App successfully launched");
    if (environment.platform == QLatin1String("iphoneos")) {
        auto launch = launchOnSimulator(info.appPath, simulator, info.bundleIdentifier);
        const QString result = co_await std::move(launch);
        // A failed launch records nothing, so a later run does not try to end an app that was not
        // started here.
        if (result.startsWith(successPrefix))
            launchedApps().insert(environment.projectFile, LaunchedApp{true, info.bundleIdentifier, {}});
        co_return result;
    }
    if (environment.platform == QLatin1String("macosx")) {
        auto launch = launchMacApp(info.appPath);
        const QString result = co_await std::move(launch);
        // The recorded path points inside the bundle, because that is the program the process
        // runs: /out/Demo.app with the executable Demo gives /out/Demo.app/Contents/MacOS/Demo.
        if (result.startsWith(successPrefix))
            launchedApps().insert(environment.projectFile,
                                  LaunchedApp{false, info.bundleIdentifier,
                                              info.appPath + QStringLiteral("/Contents/MacOS/") + info.executableName});
        co_return result;
    }
    co_return QStringLiteral("App built successfully but auto-run is only supported for iOS and macOS.");
}

// Does nothing when no launch is on record for the project file. The outcome is only logged, so a
// failed stop does not keep the new run from going on.
QCoro::Task<void> XcodeBuildRunner::stopPreviousRun(BuildEnvironment environment)
{
    const auto found = launchedApps().constFind(environment.projectFile);
    if (found == launchedApps().constEnd())
        co_return;
    // The copy must be taken before the erase, which invalidates the iterator. Both happen before
    // the co_await, so no iterator into the shared table is held while this coroutine is
    // suspended, and the same record is not used twice.
    const LaunchedApp app = *found;
    launchedApps().erase(found);
    QString program;
    QStringList arguments;
    if (app.onSimulator) {
        program = m_toolchain->programs().xcrun;
        arguments = {QStringLiteral("simctl"), QStringLiteral("terminate"), QStringLiteral("booted"),
                     app.bundleIdentifier};
    } else {
        program = m_toolchain->programs().pkill;
        // With -f pkill compares the full command line and with -x it demands an exact match, so
        // the pattern has to be the escaped executable path. The -9 sends SIGKILL, which the app
        // cannot handle or delay.
        arguments = {QStringLiteral("-9"), QStringLiteral("-x"), QStringLiteral("-f"),
                     exactProcessPattern(app.executablePath)};
    }
    auto task = runCommand(program, arguments);
    const CommandResult stopped = co_await std::move(task);
    logLine(lcAgentTools(), stopped.status == 0 ? QStringLiteral("🛑") : QStringLiteral("ℹ️"), launchTag,
            stopped.status == 0 ? QStringLiteral("Stopped the app of the previous run")
                                : QStringLiteral("The app of the previous run was no longer running"));
}

} // namespace tandro
