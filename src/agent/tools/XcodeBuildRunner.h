// XcodeBuildRunner: building the open project, its progress texts, and where the built app is.
#pragma once

#include "agent/tools/ToolStrategy.h"
#include "platform/toolchain/Toolchain.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

// What a build works on: the scheme, the project file and the SDK it targets
// ("iphoneos", "appletvos", "watchos" or "macosx").
struct BuildEnvironment {
    QString scheme;
    QString projectFile;
    QString platform;

    bool operator==(const BuildEnvironment &) const = default;
};

// Where the built app is and who it is; both empty when the build settings
// could not be read.
struct AppInfo {
    QString appPath;
    QString bundleIdentifier;
    QString executableName;
};

using BuildProgress = std::function<void(const QString &)>;

// Turns a build's output, as it arrives, into progress texts: one report
// each time 20000 bytes have come in since the last one, counted in reads of
// at most 4096 bytes. A report decodes only the tail it shows, never the
// whole output.
class BuildOutputReader {
public:
    static constexpr qsizetype readSize = 4096;
    static constexpr qsizetype reportEvery = 20000;
    static constexpr int tailCharacters = 500;

    explicit BuildOutputReader(BuildProgress progress) : m_progress(std::move(progress)) {}

    void append(const QByteArray &bytes);
    // The process ended: the closing report.
    void finish();
    // The whole output as text; empty when it is not UTF-8.
    QString text() const;

    // The last `characters` user-perceived characters of the UTF-8 bytes,
    // decoding no more than it needs; a character cut at either end is left
    // out, and bytes that are not UTF-8 give an empty text.
    static QString decodedTail(const QByteArray &bytes, int characters);

private:
    void reportIfDue();

    BuildProgress m_progress;
    QByteArray m_output;
    qsizetype m_reported = 0;
};

// The routines behind the build and run tools: finding the project and its
// schemes, the target platform and a simulator, running xcodebuild with
// progress and a time limit, and launching the built app.
//
// Builds write to a derived-data folder the app owns (one per project,
// Toolchain::derivedDataFolder); the project's own folders are never removed.
class XcodeBuildRunner {
public:
    static constexpr std::chrono::seconds buildTimeLimit{300};

    // The call's stop token ends any program the runner waits for.
    XcodeBuildRunner(std::shared_ptr<const Toolchain> toolchain, Clock &clock, std::stop_token stop = {});
    // The toolchain and clock of a tool call's context.
    XcodeBuildRunner(const ToolContext &context, std::stop_token stop);

    const Toolchain &toolchain() const { return *m_toolchain; }

    static std::optional<QString> findXcodeProject(const QString &projectFolder);
    // Shared schemes, else the schemes "xcodebuild -list" names; possibly
    // none. Throws missingXcodeProject.
    QCoro::Task<QStringList> discoverSchemes(QString projectFolder);
    static QStringList parseSchemeList(const QString &listOutput);
    // The platform the project builds for, from its settings file (read
    // inside the project folder only); macOS when it cannot be told.
    static QString detectPlatform(const QString &projectFolder, const QString &projectFile);
    // Throws missingScheme or missingXcodeProject.
    QCoro::Task<BuildEnvironment> prepareBuildEnvironment(std::optional<QString> scheme, QString projectFolder);

    QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments);
    // Removes the project's derived-data folder (never anything of the project).
    void cleanBuildDirectory(const QString &projectFolder);

    static QStringList fallbackSimulators(const QString &platform);
    QCoro::Task<QStringList> getAvailableSimulators(QString platform);
    // The names of the usable devices of the platform in a "simctl list
    // devices --json" answer; nullopt when the answer has not that form.
    static std::optional<QStringList> parseSimulatorList(const QString &platform, const QString &json);
    static QString selectBestSimulator(const QString &platform, const QStringList &available);

    QCoro::Task<QStringList> buildXcodebuildArguments(BuildEnvironment environment, bool clean);
    // (output, status). Throws compileTimeout after 300 seconds (the process
    // is ended first), or the start failure.
    QCoro::Task<CommandResult> runXcodebuild(BuildEnvironment environment, bool clean, BuildProgress progress = {});

    // ---- launching the built app -------------------------------------------------------

    static std::optional<QString> extractBuildSetting(const QString &key, const QString &settings);
    QCoro::Task<AppInfo> getAppInfo(BuildEnvironment environment, std::optional<QString> simulator);
    QCoro::Task<QString> launchOnSimulator(QString appPath, QString simulator, QString bundleIdentifier);
    QCoro::Task<QString> launchMacApp(QString appPath);
    // Result texts only; never throws for the app's sake.
    QCoro::Task<QString> launchApp(BuildEnvironment environment);
    // Ends the app an earlier launch of this project started, if any: on a
    // simulator by its bundle identifier, on the Mac by its executable's path
    // inside the derived-data folder. Never anything matched by a bare name.
    QCoro::Task<void> stopPreviousRun(BuildEnvironment environment);

private:
    // Spaces and tabs trimmed from both ends (not other white space), as the
    // tools' listings are read.
    static QString trimSpacesAndTabs(const QString &line);
    QStringList derivedDataArguments(const QString &projectFile) const;

    std::shared_ptr<const Toolchain> m_toolchain;
    Clock &m_clock;
    std::stop_token m_stop;
};

} // namespace tandro
