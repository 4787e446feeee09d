// Toolchain: where the build tools and the few system programs the tools start are, and running them.
#pragma once

#include "base/Clock.h"
#include "base/Process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// The Xcode command-line tools and the few system programs the build and run
// tools start. Nothing here knows what the programs do: it fixes where they
// are, runs them as argument lists (never through a shell) and hands back
// their output. The paths default to where a Mac installs them; tests point
// them at stand-ins.
namespace tandro {

struct ToolchainPrograms {
    QString xcodebuild = QStringLiteral("/usr/bin/xcodebuild");
    QString xcrun = QStringLiteral("/usr/bin/xcrun");
    QString open = QStringLiteral("/usr/bin/open");
    QString grep = QStringLiteral("/usr/bin/grep");
    QString pkill = QStringLiteral("/usr/bin/pkill");
};

// A finished command as the tools read it: standard output followed by
// standard error (each empty when it is not UTF-8), and the exit status.
struct CommandResult {
    QString output;
    int status = 0;
};

// The end of a streamed command.
struct StreamedCommandEnd {
    int status = 0;
    // Set when the program could not be started; the reason.
    std::optional<QString> startFailure;
    // The run was ended through its stop token.
    bool stopped = false;
};

class Toolchain {
public:
    explicit Toolchain(ToolchainPrograms programs = {}) : m_programs(std::move(programs)) {}

    // The programs at their standard places.
    static std::shared_ptr<const Toolchain> system();

    const ToolchainPrograms &programs() const { return m_programs; }

    // Every run takes the clock its stopping ladder is timed on (null: the
    // real one) and a stop token.

    // Runs a program to its end with standard output and standard error on
    // separate pipes. Never fails: a program that cannot be started gives
    // ("Error: " + the reason, -1). A stop ends the program and throws
    // CancelledError.
    QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments, Clock *clock = nullptr,
                                          std::stop_token stop = {}) const;

    // The same, with the raw result (for callers that read one stream only).
    QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments, Clock *clock = nullptr,
                                          std::stop_token stop = {}) const;

    // Runs a program with standard error joined into standard output and hands
    // every piece of output to onOutput as it arrives, in order. A stop ends
    // the program (closing, terminating, then killing it) and the call returns
    // once it is gone, with everything it wrote delivered.
    QCoro::Task<StreamedCommandEnd> runStreamed(QString program, QStringList arguments,
                                                std::function<void(const QByteArray &)> onOutput,
                                                Clock *clock = nullptr, std::stop_token stop = {}) const;

    // The folder the builds of one project write to: owned by the app, below
    // its data folder, one per project folder. nullopt when the data folder
    // cannot be made.
    static std::optional<QString> derivedDataFolder(const QString &projectFolder);

private:
    ToolchainPrograms m_programs;
};

// The exit status of a finished run: the exit code, or -1 for a run that
// did not end by itself with one.
int commandStatus(const ProcessResult &result);

} // namespace tandro
