// Tests of the build tools against a fake toolchain: schemes, simulators, settings, progress, time-outs.
#include "agent/tools/BuildTools.h"
#include "agent/tools/XcodeBuildRunner.h"
#include "platform/toolchain/Toolchain.h"

#include "ToolRun.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include "support/TestFolder.h"
#include <QTest>

#include <sys/stat.h>

using namespace tandro;

namespace {

// Tests the build tools without Xcode: fake programs answer from prepared files and log how they
// were called. FakeProject makes the project and a state folder and names the latter in the
// environment, so a test first creates it, then writes the answers, then runs a tool. The tool's
// text and the log, rewritten with placeholders, are compared with what the scenario expects;
// taking the log also empties it, which separates one run from the next. Other tests hand text
// straight to the parsers, and the time-out test moves a virtual clock.
const QString fakeToolchainDir = QStringLiteral(TANDRO_FAKE_TOOLCHAIN_DIR);

// Reads one recorded output as UTF-8. A missing file ends the whole test program, because this is
// called from functions that return values, where QVERIFY with its plain return would not compile.
QString recorded(const QString &name)
{
    QFile file(fakeToolchainDir + QStringLiteral("/recorded/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded output %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// Makes the parent folders, then opens and writes, in that order through the short-circuiting &&.
// A short write counts as failure, and existing content is replaced.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

// Only paths inside the fake toolchain folder are given, so a test using this never starts the
// real xcodebuild, xcrun, open or pkill.
std::shared_ptr<const Toolchain> fakeToolchain()
{
    ToolchainPrograms programs;
    programs.xcodebuild = fakeToolchainDir + QStringLiteral("/xcodebuild");
    programs.xcrun = fakeToolchainDir + QStringLiteral("/xcrun");
    programs.open = fakeToolchainDir + QStringLiteral("/open");
    programs.pkill = fakeToolchainDir + QStringLiteral("/pkill");
    return std::make_shared<const Toolchain>(programs);
}

// One answer file of the fake toolchain ("xcodebuild.build.out") and its
// content; "@name" stands for a recorded output.
struct Answer {
    // Named after the program, the call where there is one, and the kind of answer: "out" and
    // "err" for the two streams, "status" for the exit code, as in "xcrun.simctl-boot.status".
    QString file;
    QString content;
};

// The rows below fill this by position, so a field added or moved in the middle shifts the values
// after it. Only hasProject has a default and may be left out at the end.
struct Scenario {
    const char *name;
    // "run_app" picks the running tool; runNamedTool takes any other name as the compiling one.
    const char *tool;
    QJsonObject arguments;
    // The SDK setting line of project.pbxproj; empty: the file is missing.
    QString sdk;
    // Names without the file extension. With none, no scheme folder is made, and the rows that
    // have a project expect a -list call instead.
    QStringList sharedSchemes;
    QList<Answer> answers;
    // The tool's result or failure text.
    QString outcome;
    // The logged calls, arguments separated by "|"; <project> is the project
    // file, <derived> the derived-data folder.
    QStringList calls;
    // When false, the project folder is left empty, without a .xcodeproj.
    bool hasProject = true;
};

// Drops each line that contains the key anywhere, so a longer setting name that includes it goes
// too.
QString settingsWithout(const QString &key)
{
    QStringList lines = recorded(QStringLiteral("build-settings.txt")).split(QLatin1Char('\n'));
    lines.removeIf([&key](const QString &line) { return line.contains(key); });
    return lines.join(QLatin1Char('\n'));
}

// Builds the table anew on each call. The data function and the test both call it and meet through
// the row number, so the order must not change from one call to the next.
std::vector<Scenario> scenarios()
{
    // The clean and the settings call pass no -configuration; the build call alone names Debug.
    const QString clean = QStringLiteral("xcodebuild|clean|-scheme|App|-project|<project>|-derivedDataPath|<derived>");
    const QString build = QStringLiteral(
        "xcodebuild|build|-scheme|App|-configuration|Debug|-project|<project>|-derivedDataPath|<derived>");
    const QString list = QStringLiteral("xcodebuild|-list|-project|<project>");
    const QString simulators = QStringLiteral("xcrun|simctl|list|devices|--json");
    // Appended to a call when an iOS simulator is its destination. It comes last, after the
    // derived-data path.
    const QString iPhone15 = QStringLiteral("|-destination|platform=iOS Simulator,name=iPhone 15 Pro");
    const QString settings = QStringLiteral("xcodebuild|-showBuildSettings|-scheme|App|-project|<project>|-derivedDataPath|<derived>");
    // The path the tools work out from the recorded build settings. It is not the run's own
    // derived-data folder, so takeCalls leaves it as it is.
    const QString app = QStringLiteral("/derived/Build/Products/Debug-iphonesimulator/Demo.app");
    const QString buildLog = recorded(QStringLiteral("build-succeeded.log"));
    const QString failedLog = recorded(QStringLiteral("build-failed.log"));
    const Answer succeeds{QStringLiteral("xcodebuild.build.out"), QStringLiteral("@build-succeeded.log")};
    // The log and the status belong together: the expected failure text quotes the 65 and then the
    // whole log.
    const QList<Answer> fails = {{QStringLiteral("xcodebuild.build.out"), QStringLiteral("@build-failed.log")},
                                 {QStringLiteral("xcodebuild.build.status"), QStringLiteral("65")}};
    const Answer devices{QStringLiteral("xcrun.simctl-list.out"), QStringLiteral("@simctl-devices.json")};
    const Answer buildSettings{QStringLiteral("xcodebuild.showBuildSettings.out"), QStringLiteral("@build-settings.txt")};
    const QString iosSdk = QStringLiteral("SDKROOT = iphoneos;");
    const QString macSdk = QStringLiteral("SDKROOT = macosx;");
    const QStringList app1 = {QStringLiteral("App")};

    // In the simulator rows the device list is asked for before the clean, again before the build
    // and, in run_app, before the settings, so it appears two or three times. On the Mac the
    // compiling tool never asks, while run_app asks once, just before the settings. A step that
    // fails ends the list of calls: a failed build has no settings call after it, and a failed
    // install no launch. Booting is the exception, as its status 149 does not keep the install
    // from following.
    return {
        {"shared schemes; an unknown scheme builds the first; no pbxproj is macOS",
         "compile_app",
         {{QStringLiteral("scheme"), QStringLiteral("Nope")}},
         {},
         {QStringLiteral("App"), QStringLiteral("AppTests")},
         {succeeds},
         QStringLiteral("Build successful!\n") + buildLog,
         {clean, build}},
        {"schemes from -list; a requested scheme; the preferred simulator",
         "compile_app",
         {{QStringLiteral("scheme"), QStringLiteral("Demo Widgets")}},
         iosSdk,
         {},
         {{QStringLiteral("xcodebuild.list.out"), QStringLiteral("@xcodebuild-list.txt")}, devices, succeeds},
         QStringLiteral("Build successful!\n") + buildLog,
         {list, simulators,
          QStringLiteral("xcodebuild|clean|-scheme|Demo Widgets|-project|<project>|-derivedDataPath|<derived>") + iPhone15,
          simulators,
          QStringLiteral("xcodebuild|build|-scheme|Demo Widgets|-configuration|Debug|-project|<project>|"
                         "-derivedDataPath|<derived>") +
              iPhone15}},
        {"a scheme that is not a text is no scheme; a failing simctl gives iPhone 16 Pro",
         "compile_app",
         {{QStringLiteral("scheme"), 7}},
         QStringLiteral("\"SDKROOT\" = iphoneos;"),
         app1,
         {{QStringLiteral("xcrun.simctl-list.status"), QStringLiteral("1")}, succeeds},
         QStringLiteral("Build successful!\n") + buildLog,
         {simulators, clean + QStringLiteral("|-destination|platform=iOS Simulator,name=iPhone 16 Pro"), simulators,
          build + QStringLiteral("|-destination|platform=iOS Simulator,name=iPhone 16 Pro")}},
        {"tvOS: both runs get a tvOS simulator",
         "compile_app",
         {},
         QStringLiteral("SDKROOT = appletvos;"),
         app1,
         {devices, succeeds},
         QStringLiteral("Build successful!\n") + buildLog,
         {simulators, clean + QStringLiteral("|-destination|platform=tvOS Simulator,name=Apple TV 4K"), simulators,
          build + QStringLiteral("|-destination|platform=tvOS Simulator,name=Apple TV 4K")}},
        {"a compile error fails with the log",
         "compile_app",
         {},
         macSdk,
         app1,
         fails,
         QStringLiteral("Tool execution failed: Compilation failed (exit code 65):\n") + failedLog,
         {clean, build}},
        {"-list without schemes",
         "compile_app",
         {},
         macSdk,
         {},
         {{QStringLiteral("xcodebuild.list.out"), QStringLiteral("@xcodebuild-list-without-schemes.txt")}},
         QStringLiteral("No Xcode scheme found"),
         {list}},
        {"a failing -list", "compile_app", {}, macSdk, {}, {{QStringLiteral("xcodebuild.list.status"), QStringLiteral("70")}},
         QStringLiteral("No Xcode scheme found"), {list}},
        {"no project file", "compile_app", {}, {}, {}, {}, QStringLiteral("No .xcodeproj file found"), {}, false},
        {"run on the Mac",
         "run_app",
         {},
         macSdk,
         app1,
         {succeeds, buildSettings},
         QStringLiteral("App successfully launched on macOS."),
         {clean, build, simulators, settings, QStringLiteral("open|") + app}},
        {"the Mac app does not open",
         "run_app",
         {},
         macSdk,
         app1,
         {succeeds, buildSettings, {QStringLiteral("open.status"), QStringLiteral("1")},
          {QStringLiteral("open.err"), QStringLiteral("The application cannot be opened.\n")}},
         QStringLiteral("Failed to launch macOS app: The application cannot be opened.\n"),
         {clean, build, simulators, settings, QStringLiteral("open|") + app}},
        {"run on the iOS simulator; a simulator already booted is fine",
         "run_app",
         {},
         iosSdk,
         app1,
         {devices, succeeds, buildSettings, {QStringLiteral("xcrun.simctl-boot.status"), QStringLiteral("149")}},
         QStringLiteral("App successfully launched on iOS Simulator. Bundle ID: com.example.Demo"),
         {simulators, clean + iPhone15, simulators, build + iPhone15, simulators, settings + iPhone15,
          QStringLiteral("xcrun|simctl|boot|iPhone 15 Pro"), QStringLiteral("xcrun|simctl|install|booted|") + app,
          QStringLiteral("xcrun|simctl|launch|booted|com.example.Demo")}},
        {"build settings without EXECUTABLE_NAME: the install fails",
         "run_app",
         {},
         iosSdk,
         app1,
         {devices, succeeds, {QStringLiteral("xcodebuild.showBuildSettings.out"), settingsWithout(QStringLiteral("EXECUTABLE_NAME"))},
          {QStringLiteral("xcrun.simctl-install.status"), QStringLiteral("2")},
          {QStringLiteral("xcrun.simctl-install.err"), QStringLiteral("An error was encountered processing the command.\n")}},
         QStringLiteral("Failed to install app on simulator: An error was encountered processing the command.\n"),
         {simulators, clean + iPhone15, simulators, build + iPhone15, simulators, settings + iPhone15,
          QStringLiteral("xcrun|simctl|boot|iPhone 15 Pro"), QStringLiteral("xcrun|simctl|install|booted|")}},
        {"the launch fails after the install",
         "run_app",
         {},
         iosSdk,
         app1,
         {devices, succeeds, buildSettings, {QStringLiteral("xcrun.simctl-launch.status"), QStringLiteral("1")},
          {QStringLiteral("xcrun.simctl-launch.out"), QStringLiteral("FBSOpenApplicationServiceErrorDomain\n")}},
         QStringLiteral("Failed to launch app: FBSOpenApplicationServiceErrorDomain\n"),
         {simulators, clean + iPhone15, simulators, build + iPhone15, simulators, settings + iPhone15,
          QStringLiteral("xcrun|simctl|boot|iPhone 15 Pro"), QStringLiteral("xcrun|simctl|install|booted|") + app,
          QStringLiteral("xcrun|simctl|launch|booted|com.example.Demo")}},
        {"watchOS is built but not run",
         "run_app",
         {},
         QStringLiteral("SDKROOT = watchos;"),
         app1,
         {devices, succeeds, buildSettings},
         QStringLiteral("App built successfully but auto-run is only supported for iOS and macOS."),
         {simulators, clean + QStringLiteral("|-destination|platform=watchOS Simulator,name=Apple Watch Ultra 2 (49mm)"),
          simulators, build + QStringLiteral("|-destination|platform=watchOS Simulator,name=Apple Watch Ultra 2 (49mm)"),
          simulators, settings}},
        {"the build fails before running",
         "run_app",
         {},
         macSdk,
         app1,
         fails,
         QStringLiteral("Tool execution failed: Build failed before running (exit code 65):\n") + failedLog,
         {clean, build}},
    };
}

// A project folder and the fake toolchain's answer folder for one run.
class FakeProject {
public:
    // The project and the answers lie side by side, so answer files and the log never appear
    // inside the project.
    explicit FakeProject(const QString &parent)
        : m_root(parent + QStringLiteral("/Project")), m_state(parent + QStringLiteral("/state"))
    {
        QDir().mkpath(m_root);
        QDir().mkpath(m_state);
        // The variable belongs to the whole process and is inherited by the programs the tools
        // start. A second FakeProject would redirect the first one's calls, so a test uses one at
        // a time.
        qputenv("TANDRO_FAKE_TOOLCHAIN_STATE", QFile::encodeName(m_state));
    }

    QString root() const { return m_root; }
    QString projectFile() const { return m_root + QStringLiteral("/Demo.xcodeproj"); }
    // Asked with the same path the context carries as its project, so takeCalls can find the
    // folder in the logged arguments.
    QString derived() const { return *Toolchain::derivedDataFolder(m_root); }
    QString state() const { return m_state; }

    // The .xcodeproj folder is made in any case; an empty SDK line leaves out project.pbxproj and
    // an empty list leaves out the scheme folder. The first step that fails makes the result false
    // and the writes after it are skipped.
    bool addProject(const QString &sdk, const QStringList &sharedSchemes) const
    {
        bool ok = QDir().mkpath(projectFile());
        if (!sdk.isEmpty())
            ok = ok && writeText(projectFile() + QStringLiteral("/project.pbxproj"),
                                 QByteArray("buildSettings = {\n\t\t\t\t") + sdk.toUtf8() + "\n\t\t\t};\n");
        for (const QString &scheme : sharedSchemes)
            ok = ok && writeText(projectFile() + QStringLiteral("/xcshareddata/xcschemes/") + scheme +
                                     QStringLiteral(".xcscheme"),
                                 "<Scheme/>\n");
        // A file of another type beside the schemes, which must not turn up as a scheme.
        if (!sharedSchemes.isEmpty())
            ok = ok && writeText(projectFile() + QStringLiteral("/xcshareddata/xcschemes/notes.txt"), "not a scheme\n");
        return ok;
    }

    // "@build-settings.txt" writes the recorded file of that name; other content is written as it
    // stands. A literal answer can therefore not begin with "@".
    bool answer(const Answer &answer) const
    {
        const QString content =
            answer.content.startsWith(QLatin1Char('@')) ? recorded(answer.content.mid(1)) : answer.content;
        return writeText(m_state + QLatin1Char('/') + answer.file, content.toUtf8());
    }

    // Has no clock and no progress callback; a test that needs one sets it on the returned copy.
    ToolContext context() const
    {
        ToolContext c;
        c.projectPath = m_root;
        c.toolchain = fakeToolchain();
        return c;
    }

    // The calls logged so far, in the scenario's notation; the log is emptied.
    QStringList takeCalls() const
    {
        // No log means that no program was started, which the row without a project file expects.
        QFile log(m_state + QStringLiteral("/calls.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(log.readAll());
        // Removed after reading, so the next call returns only what was run since.
        log.remove();
        text.replace(derived(), QStringLiteral("<derived>"));
        text.replace(projectFile(), QStringLiteral("<project>"));
        // The log separates arguments by tabs: "xcodebuild", tab, "clean" becomes
        // "xcodebuild|clean".
        text.replace(QLatin1Char('\t'), QLatin1Char('|'));
        QStringList calls = text.split(QLatin1Char('\n'));
        // Each logged call ends with a line feed, so the split leaves one empty piece at the end.
        calls.removeLast();
        return calls;
    }

private:
    QString m_root;
    QString m_state;
};

// Gives the result or, when the tool throws, the message of the failure, so a scenario needs one
// outcome text for both. The tools are made anew for each call and carry nothing over themselves.
QString runNamedTool(const QString &name, const ToolArguments &arguments, const ToolContext &context)
{
    CompileAppTool compile;
    RunAppTool run;
    // The cast gives both branches of the conditional a common type, as the two tools are
    // unrelated classes apart from their base.
    ToolStrategy &tool = name == QLatin1String("run_app") ? static_cast<ToolStrategy &>(run) : compile;
    try {
        return test::runTool(tool, arguments, context);
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
}

struct SimulatorCase {
    const char *name;
    QString platform;
    QByteArray json;
    // No value means that the text could not be read as a device list; an empty list means that it
    // was read but holds no device for the platform.
    std::optional<QStringList> available;
    // The pick after the fallback has been applied, so it has a value even where no device was
    // found.
    QString chosen;
};

std::vector<SimulatorCase> simulatorCases()
{
    const QByteArray devices = recorded(QStringLiteral("simctl-devices.json")).toUtf8();
    // JSON objects are kept in key order, so iOS-17-5 is read before iOS-18-0 although it stands
    // second. From it "iPhone Air" stays, as "yes" is no false, and "iPhone Old" stays, being shut
    // down with an availability error. "Gone" has no such error, "Busy" is booted, "New" is still
    // being created and 5 is no name, so these four drop out. The second "iPhone Air" is not
    // listed again, and "iPhone 12 mini" comes last.
    const QByteArray others = R"({"devices": {
        "com.apple.CoreSimulator.SimRuntime.iOS-18-0": [
            {"name": "iPhone Air", "state": "Shutdown"},
            {"name": "iPhone 12 mini", "state": "Booted", "isAvailable": true}],
        "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
            {"name": "iPhone Air", "state": "Shutdown", "isAvailable": "yes"},
            {"name": "iPhone Old", "state": "Shutdown", "isAvailable": false, "availabilityError": "runtime missing"},
            {"name": "iPhone Gone", "state": "Shutdown", "isAvailable": false},
            {"name": "iPhone Busy", "state": "Booted", "isAvailable": false, "availabilityError": "runtime missing"},
            {"name": "iPhone New", "state": "Creating", "isAvailable": true},
            {"name": 5, "state": "Shutdown"}]}})";
    // The rows cover three kinds of answer: usable devices, a well-formed list with none for the
    // platform, and text of the wrong shape. The last two differ in what the parser returns, yet
    // both end with a name from the fallback list.
    return {
        {"preference beats list order", QStringLiteral("iphoneos"), devices,
         QStringList{QStringLiteral("iPhone SE (3rd generation)"), QStringLiteral("iPhone 15 Pro")},
         QStringLiteral("iPhone 15 Pro")},
        {"only models outside the table: the first (runtimes in key order); states and availability filter", QStringLiteral("iphoneos"),
         others, QStringList{QStringLiteral("iPhone Air"), QStringLiteral("iPhone Old"), QStringLiteral("iPhone 12 mini")},
         QStringLiteral("iPhone Air")},
        {"watchOS", QStringLiteral("watchos"), devices, QStringList{QStringLiteral("Apple Watch Ultra 2 (49mm)")},
         QStringLiteral("Apple Watch Ultra 2 (49mm)")},
        {"no device of the platform", QStringLiteral("appletvos"), others, QStringList{}, QStringLiteral("Apple TV")},
        {"the Mac has no simulators", QStringLiteral("macosx"), devices, QStringList{}, QStringLiteral("iPhone 16 Pro")},
        {"not JSON", QStringLiteral("iphoneos"), "xcrun: error: unable to find utility", std::nullopt,
         QStringLiteral("iPhone 16 Pro")},
        {"devices of the wrong type", QStringLiteral("iphoneos"), R"({"devices": []})", std::nullopt,
         QStringLiteral("iPhone 16 Pro")},
        {"a runtime that is not an array", QStringLiteral("iphoneos"),
         R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-17-5": {}}})", std::nullopt,
         QStringLiteral("iPhone 16 Pro")},
    };
}

} // namespace

// The class has no fields: a test that needs folders makes its own, so the tests share only what
// belongs to the process, such as the environment.
class TestXcodeBuild : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schemeListing()
    {
        QCOMPARE(XcodeBuildRunner::parseSchemeList(recorded(QStringLiteral("xcodebuild-list.txt"))),
                 QStringList({QStringLiteral("Demo"), QStringLiteral("Demo Widgets")}));
        QCOMPARE(XcodeBuildRunner::parseSchemeList(recorded(QStringLiteral("xcodebuild-list-without-schemes.txt"))),
                 QStringList());
        // The blank line after A does not end the list, but the next heading does, even though it
        // is indented; C, which follows it, is no scheme.
        QCOMPARE(XcodeBuildRunner::parseSchemeList(
                     QStringLiteral("Schemes:\n  A\n\n  B\n    Build Configurations:\n  C\n")),
                 QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    }

    void platformDetection_data()
    {
        QTest::addColumn<QByteArray>("pbxproj");
        // Chooses how the settings file is laid out on disk; a form that matches no branch of the
        // test, such as "none", creates no file.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("platform");
        // macosx stands first in the text and still loses: the order of preference decides, not
        // the position.
        QTest::newRow("iOS before macOS") << QByteArray("SDKROOT = macosx;\nSDKROOT = iphoneos;\n") << "file"
                                          << "iphoneos";
        QTest::newRow("quoted key") << QByteArray("\"SDKROOT\" = iphoneos;\n") << "file" << "iphoneos";
        QTest::newRow("tvOS") << QByteArray("SDKROOT = appletvos;\n") << "file" << "appletvos";
        QTest::newRow("watchOS") << QByteArray("SDKROOT = watchos;\n") << "file" << "watchos";
        QTest::newRow("macOS") << QByteArray("SDKROOT = macosx;\n") << "file" << "macosx";
        // A missing settings file means macOS, and so do the refused files below.
        QTest::newRow("no file") << QByteArray() << "none" << "macosx";
        // Never read: a pipe would block the main thread, and a file or a
        // package reached through a link leads out of the project.
        QTest::newRow("a pipe") << QByteArray() << "pipe" << "macosx";
        QTest::newRow("file linked out") << QByteArray("SDKROOT = iphoneos;\n") << "file link out" << "macosx";
        QTest::newRow("package linked out") << QByteArray("SDKROOT = iphoneos;\n") << "package link out"
                                            << "macosx";
        QTest::newRow("link inside") << QByteArray("SDKROOT = iphoneos;\n") << "file link inside" << "iphoneos";
    }
    void platformDetection()
    {
        QFETCH(QByteArray, pbxproj);
        QFETCH(QString, form);
        QFETCH(QString, platform);
        tandro::test::TestFolder dir;
        // A second temporary folder, so that links into it really leave the project.
        tandro::test::TestFolder outside;
        const QString projectFolder = dir.path() + QStringLiteral("/App");
        const QString project = projectFolder + QStringLiteral("/A.xcodeproj");
        const QString settings = project + QStringLiteral("/project.pbxproj");
        // When the package itself is to be a link, only its parent is made, since the link needs a
        // free name.
        QVERIFY(QDir().mkpath(form == QLatin1String("package link out") ? projectFolder : project));
        const QString elsewhere = outside.path() + QStringLiteral("/project.pbxproj");
        if (form == QLatin1String("file")) {
            QVERIFY(writeText(settings, pbxproj));
        } else if (form == QLatin1String("pipe")) {
            // Opening a pipe for reading waits until someone writes; nobody does here, so a
            // detection that opened it would hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        } else if (form == QLatin1String("file link out")) {
            QVERIFY(writeText(elsewhere, pbxproj));
            QVERIFY(QFile::link(elsewhere, settings));
        } else if (form == QLatin1String("package link out")) {
            QVERIFY(writeText(elsewhere, pbxproj));
            QVERIFY(QFile::link(outside.path(), project));
        } else if (form == QLatin1String("file link inside")) {
            QVERIFY(writeText(projectFolder + QStringLiteral("/settings.txt"), pbxproj));
            // A relative target is resolved from the folder that holds the link, A.xcodeproj, so
            // it leads to App/settings.txt, which is still inside the project.
            QVERIFY(QFile::link(QStringLiteral("../settings.txt"), settings));
        }
        QCOMPARE(XcodeBuildRunner::detectPlatform(projectFolder, project), platform);
    }

    void simulatorChoice_data()
    {
        // The column holds a position in simulatorCases, which the test builds once more to fetch
        // the case itself.
        QTest::addColumn<int>("row");
        const auto cases = simulatorCases();
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }
    void simulatorChoice()
    {
        QFETCH(int, row);
        const SimulatorCase c = simulatorCases()[size_t(row)];
        const auto available = XcodeBuildRunner::parseSimulatorList(c.platform, QString::fromUtf8(c.json));
        // Compares the optional as a whole, so an unreadable answer and an empty list are told
        // apart here. In the next step both are replaced by the fallback names.
        QCOMPARE(available, c.available);
        // What getAvailableSimulators gives for an unusable or empty list.
        const QStringList offered =
            available && !available->isEmpty() ? *available : XcodeBuildRunner::fallbackSimulators(c.platform);
        // For "appletvos" the second device text yields an empty list, so the choice is made among
        // the fallback names and gives "Apple TV".
        QCOMPARE(XcodeBuildRunner::selectBestSimulator(c.platform, offered), c.chosen);
    }

    void buildSettings()
    {
        // The added key begins with PRODUCT_NAME, so a lookup that compared only the start of a
        // line could come back with X.
        const QString settings = recorded(QStringLiteral("build-settings.txt")) +
                                 QStringLiteral("\tPRODUCT_NAME_SUFFIX = X\n");
        QCOMPARE(XcodeBuildRunner::extractBuildSetting(QStringLiteral("EXECUTABLE_NAME"), settings), QStringLiteral("Demo"));
        QCOMPARE(XcodeBuildRunner::extractBuildSetting(QStringLiteral("PRODUCT_NAME"), settings), QStringLiteral("Demo"));
        // A setting that is not found gives no value, which differs from an empty text.
        QCOMPARE(XcodeBuildRunner::extractBuildSetting(QStringLiteral("INFOPLIST_FILE"), settings), std::nullopt);
    }

    // Checks when the reader reports, what the reports show and that the full text survives. The
    // callback only appends, so the list also proves the order.
    void progressReports()
    {
        QStringList reports;
        BuildOutputReader reader([&reports](const QString &text) { reports.append(text); });
        // Delivered in pieces that do not line up with the reads.
        const QByteArray output = QByteArray(44999, 'x') + 'y';
        // Six pieces of 7000 bytes and one of 3000. The third brings the total to 21,000, past
        // 20,480, and the sixth to 42,000, past 40,960. The whole 45,000 stays below 61,440, so no
        // third size is reported.
        for (qsizetype at = 0; at < output.size(); at += 7000)
            reader.append(output.mid(at, 7000));
        // Adds the closing report. The bytes after the last full 20 KB get no report of their own.
        reader.finish();
        const QString tail = QString(499, QLatin1Char('x'));
        // Each tail is 499 + 1 = 500 characters. The final y lies past the second report and
        // appears in neither.
        QCOMPARE(reports, QStringList({QStringLiteral("🔨 Building... (20 KB)\n\nLast output:\n") + tail + QLatin1Char('x'),
                                       QStringLiteral("🔨 Building... (40 KB)\n\nLast output:\n") + tail + QLatin1Char('x'),
                                       QStringLiteral("✅ Build completed! Reading final output...")}));
        // Here the y has to be present: the text holds all that was delivered, not just what was
        // reported.
        QCOMPARE(reader.text(), QString::fromLatin1(output));
    }

    void progressTailDecoding_data()
    {
        QTest::addColumn<QByteArray>("output");
        // The tail is counted in visible characters: 499 accented letters and the bare "e" make
        // 500, although they take 2 × 499 + 1 = 999 UTF-16 units.
        QTest::addColumn<QString>("tail");
        // Three bytes in UTF-8, so 7000 of them make 21,000 bytes. The report is made at 20,480 =
        // 6826 × 3 + 2, two bytes into the next character.
        const QString euro = QStringLiteral("€");
        // 20480 bytes of three-byte characters end inside one: it is left out.
        QTest::newRow("character cut at the end") << QString(7000, euro[0]).toUtf8() << QString(500, euro[0]);
        // The cut leaves a last "e" whose accent has not arrived yet.
        QTest::newRow("clusters of two code points")
            << QStringLiteral("e\u0301").repeated(7000).toUtf8() << QStringLiteral("e\u0301").repeated(499) + QLatin1Char('e');
        // The bad byte is the very first of the 20,480 that are reported, far ahead of the last
        // 500 characters, so it does not spoil the tail.
        QTest::newRow("bytes that are not UTF-8 before the tail") << QByteArray("\xff") + QByteArray(20480, 'a')
                                                                   << QString(500, QLatin1Char('a'));
        // 20,470 + 2 + 8 = 20,480 bytes, so the two bad ones lie ten bytes before the end. With
        // them inside the tail, the report shows no tail at all.
        QTest::newRow("bytes that are not UTF-8 in the tail") << QByteArray(20470, 'a') + QByteArray("\xff\xfe") + QByteArray(8, 'b')
                                                                << QString();
    }
    void progressTailDecoding()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, tail);
        QStringList reports;
        BuildOutputReader reader([&reports](const QString &text) { reports.append(text); });
        // Delivered in one piece and never finished, so the first report is the one made at 20 KB.
        reader.append(output);
        QVERIFY(!reports.isEmpty());
        // Takes everything after the heading, which is an empty text when the tail was left out.
        QCOMPARE(reports.first().section(QStringLiteral("Last output:\n"), 1), tail);
    }

    // Names each row after its scenario, so a failure points at the case and not just at its
    // number.
    void toolchainScenarios_data()
    {
        QTest::addColumn<int>("row");
        const auto all = scenarios();
        for (size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << int(i);
    }
    void toolchainScenarios()
    {
        QFETCH(int, row);
        const Scenario s = scenarios()[size_t(row)];
        tandro::test::TestFolder dir;
        FakeProject project(dir.path());
        if (s.hasProject)
            QVERIFY(project.addProject(s.sdk, s.sharedSchemes));
        // The answers have to be in place before the tool runs, as the fake programs read them
        // while it is running.
        for (const Answer &answer : s.answers)
            QVERIFY(project.answer(answer));

        QCOMPARE(runNamedTool(QString::fromLatin1(s.tool), s.arguments, project.context()), s.outcome);
        // The whole list is compared, so an additional, missing or reordered call fails the
        // scenario even when the outcome text is right.
        QCOMPARE(project.takeCalls(), s.calls);
    }

    void aNewRunStopsOnlyTheAppTheLastOneLaunched_data()
    {
        QTest::addColumn<QString>("sdk");
        // The complete logged call that has to end the earlier app, in the notation of takeCalls.
        QTest::addColumn<QString>("stop");
        QTest::newRow("simulator") << "SDKROOT = iphoneos;" << "xcrun|simctl|terminate|booted|com.example.Demo";
        // With -f and -x the pattern has to match the whole command line, and the dot of ".app" is
        // escaped, so a program at another path or started with arguments is not hit.
        QTest::newRow("Mac")
            << "SDKROOT = macosx;"
            << "pkill|-9|-x|-f|^/derived/Build/Products/Debug-iphonesimulator/Demo\\.app/Contents/MacOS/Demo$";
    }
    void aNewRunStopsOnlyTheAppTheLastOneLaunched()
    {
        QFETCH(QString, sdk);
        QFETCH(QString, stop);
        tandro::test::TestFolder dir;
        FakeProject project(dir.path());
        QVERIFY(project.addProject(sdk, {QStringLiteral("App")}));
        // The settings are the only answer needed, because they give the bundle id and the path
        // that both launching and stopping use. The same recording serves the Mac row.
        QVERIFY(project.answer({QStringLiteral("xcodebuild.showBuildSettings.out"), QStringLiteral("@build-settings.txt")}));

        QVERIFY(runNamedTool(QStringLiteral("run_app"), {}, project.context()).startsWith(QLatin1String("App successfully")));
        const QStringList first = project.takeCalls();
        // Nothing has been launched for this project yet, so the first run must not try to stop an
        // app of that name.
        QVERIFY(!first.join(QLatin1Char('\n')).contains(QLatin1String("pkill")));
        QVERIFY(!first.join(QLatin1Char('\n')).contains(QLatin1String("terminate")));

        // A new tool and a new context are used, so what was launched is remembered outside both
        // of them.
        QVERIFY(runNamedTool(QStringLiteral("run_app"), {}, project.context()).startsWith(QLatin1String("App successfully")));
        const QStringList second = project.takeCalls();
        // Stopped once, before the new build's clean.
        QCOMPARE(second.count(stop), 1);
        // A pattern search in a string list has to match an entire entry, hence the ".*" after the
        // part of interest.
        const qsizetype clean = second.indexOf(QRegularExpression(QStringLiteral("^xcodebuild\\|clean.*")));
        // If there were no clean at all, its position would be -1 and the comparison would fail as
        // well.
        QVERIFY(second.indexOf(stop) < clean);
    }

    // Shared schemes are read inside the project only: a scheme folder linked
    // in from elsewhere is not listed, and the schemes come from -list.
    void sharedSchemesLinkedFromOutsideAreNotRead()
    {
        tandro::test::TestFolder dir;
        tandro::test::TestFolder outside;
        FakeProject project(dir.path());
        // No shared schemes are written, which leaves the name xcshareddata free for the link
        // below.
        QVERIFY(project.addProject(QStringLiteral("SDKROOT = macosx;"), {}));
        // The file lies in xcschemes directly under the outside folder, so through the link it has
        // just the path of a proper shared scheme.
        QVERIFY(writeText(outside.path() + QStringLiteral("/xcschemes/Outside.xcscheme"), "<Scheme/>\n"));
        QVERIFY(QFile::link(outside.path(), project.projectFile() + QStringLiteral("/xcshareddata")));
        QVERIFY(project.answer({QStringLiteral("xcodebuild.list.out"), QStringLiteral("@xcodebuild-list.txt")}));
        QVERIFY(project.answer({QStringLiteral("xcodebuild.build.out"), QStringLiteral("@build-succeeded.log")}));

        QVERIFY(runNamedTool(QStringLiteral("compile_app"), {}, project.context())
                    .startsWith(QLatin1String("Build successful!")));
        const QStringList calls = project.takeCalls();
        QVERIFY(!calls.isEmpty());
        // That -list comes first shows that no shared scheme was accepted; otherwise the run would
        // begin with the clean.
        QCOMPARE(calls.first(), QStringLiteral("xcodebuild|-list|-project|<project>"));
        QVERIFY(!calls.join(QLatin1Char('\n')).contains(QLatin1String("Outside")));
    }

    void buildProgressAndTheProjectsOwnBuildFolder()
    {
        tandro::test::TestFolder dir;
        FakeProject project(dir.path());
        QVERIFY(project.addProject(QStringLiteral("SDKROOT = macosx;"), {QStringLiteral("App")}));
        QVERIFY(project.answer({QStringLiteral("xcodebuild.build.out"), QString(45000, QLatin1Char('b'))}));
        // As long as the build's output, so it would cause reports of its own if the clean were
        // read for progress. The expected list has none with the letter c.
        QVERIFY(project.answer({QStringLiteral("xcodebuild.clean.out"), QString(45000, QLatin1Char('c'))}));
        const QString own = project.root() + QStringLiteral("/build/keep.txt");
        // Left over in the derived-data folder, where the run has to remove it, while the file in
        // the project's own build folder has to stay.
        const QString stale = project.derived() + QStringLiteral("/Build/stale.o");
        QVERIFY(writeText(own, "mine"));
        QVERIFY(writeText(stale, "old"));

        ToolContext context = project.context();
        QStringList progress;
        context.onProgressUpdate = [&progress](const QString &text) { progress.append(text); };
        CompileAppTool tool;
        // The result carries the output of the build alone; nothing the clean printed is mixed in.
        QCOMPARE(test::runTool(tool, {}, context),
                 QStringLiteral("Build successful!\n") + QString(45000, QLatin1Char('b')));

        const QString tail = QStringLiteral("\n\nLast output:\n") + QString(500, QLatin1Char('b'));
        // The three stage messages come before the first size report, and 45,000 bytes reach the
        // marks of 20 and 40 KB but not 60.
        QCOMPARE(progress, QStringList({QStringLiteral("🔨 Preparing build environment..."),
                                        QStringLiteral("🧹 Cleaning previous build..."), QStringLiteral("🔨 Building App..."),
                                        QStringLiteral("🔨 Building... (20 KB)") + tail,
                                        QStringLiteral("🔨 Building... (40 KB)") + tail,
                                        QStringLiteral("✅ Build completed! Reading final output...")}));
        QVERIFY(QFile::exists(own));
        QVERIFY(!QFile::exists(stale));
    }

    void aBuildThatNeverEndsTimesOut()
    {
        tandro::test::TestFolder dir;
        FakeProject project(dir.path());
        QVERIFY(project.addProject(QStringLiteral("SDKROOT = macosx;"), {QStringLiteral("App")}));
        QVERIFY(project.answer({QStringLiteral("xcodebuild.build.out"), QStringLiteral("Compiling...\n")}));
        // The content is empty; the file with this name is what tells the fake xcodebuild to keep
        // the build running.
        QVERIFY(project.answer({QStringLiteral("xcodebuild.build.forever"), QString()}));
        // Time moves only where the test advances it, so the clean beforehand uses up none of the
        // build's five minutes.
        test::VirtualClock clock;
        ToolContext context = project.context();
        context.clock = &clock;

        test::BackgroundCall outcome;
        auto task = test::runInBackground(std::make_unique<CompileAppTool>(), {}, context, &outcome);
        const QString pidFile = project.state() + QStringLiteral("/xcodebuild.build.pid");
        // Waits for the build's own id before the clock is touched, so the limit runs out on the
        // build and not on an earlier step.
        QVERIFY(test::spinUntil([&] { return QFile(pidFile).size() > 0; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);

        // One second short of the limit, with what fell due run: still building.
        clock.advance(std::chrono::seconds(299));
        QVERIFY(!outcome.done);
        // 299 + 1 = 300 seconds, which are the five minutes of the message.
        clock.advance(std::chrono::seconds(1));
        QVERIFY(test::spinUntil([&] {
            clock.advance(std::chrono::seconds(1)); // the stopping ladder's grace periods
            return outcome.done;
        }));
        QCOMPARE(outcome.error, QStringLiteral("Compilation timed out after 5 minutes"));
        // The end of the call is not enough: the process that would never finish has to be gone as
        // well.
        QVERIFY(test::spinUntil([&] { return test::processGone(pid); }));
    }

    void aProgramThatCannotStart()
    {
        tandro::test::TestFolder dir;
        FakeProject project(dir.path());
        QVERIFY(project.addProject(QStringLiteral("SDKROOT = macosx;"), {QStringLiteral("App")}));
        ToolchainPrograms missing;
        // On a macOS project the compiling tool starts with xcodebuild and asks for no simulators,
        // so this is the first program it fails to start.
        missing.xcodebuild = dir.path() + QStringLiteral("/no-such-xcodebuild");
        ToolContext context = project.context();
        context.toolchain = std::make_shared<const Toolchain>(missing);
        QVERIFY(runNamedTool(QStringLiteral("compile_app"), {}, context).contains(QLatin1String("no-such-xcodebuild")));
        // Without an open project nothing is looked for in the working folder.
        context.projectPath.clear();
        // The working folder is moved to one that does hold a .xcodeproj. The failure text then
        // shows that an empty project path is not taken to mean the current folder.
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(project.root()));
        const QString failure = runNamedTool(QStringLiteral("compile_app"), {}, context);
        // Restored before the comparison, because a failing one returns at once and would leave
        // later tests in a folder about to be deleted.
        QVERIFY(QDir::setCurrent(working));
        QCOMPARE(failure, QStringLiteral("No .xcodeproj file found"));

        XcodeBuildRunner runner(context, {});
        const CommandResult result = test::runSync(runner.runCommand(missing.xcodebuild, {}));
        // At this level a program that cannot start is no exception: it gives status -1 and a text
        // beginning with "Error: ".
        QCOMPARE(result.status, -1);
        QVERIFY(result.output.startsWith(QLatin1String("Error: ")));
    }
};

TANDRO_TEST_MAIN(TestXcodeBuild)
#include "tst_xcode_build.moc"
