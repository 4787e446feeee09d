// Finding the project, schemes, platform and simulator, and running xcodebuild with streamed progress.
#include "agent/tools/XcodeBuildRunner.h"

#include "agent/tools/Logging.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/WithTimeout.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"
#include "base/RegularFile.h"
#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <fcntl.h>
#include <sys/stat.h>

namespace tandro {

namespace {

// Finds what to build in a project folder and runs xcodebuild on it. prepareBuildEnvironment comes
// first: it lists the schemes, picks one and reads the target SDK from the settings file.
// runXcodebuild turns that result into arguments, adding a simulator destination where the
// platform has one, and streams the process under a time limit. The output and the way the process
// ended meet in one shared BuildStreamState, which is read after the run is over. A missing
// project or scheme throws, while an unreadable settings file or simulator listing falls back to
// fixed defaults.
const QString buildTag = QStringLiteral("XCODE");

// The names in a project folder that end with `suffix`, in order; listed
// through the project's descriptor, so a folder swapped for a link leading out
// lists nothing. None when the folder cannot be listed.
std::optional<QStringList> entriesEndingWith(const ProjectRoot &root, const QString &folder, const QString &suffix)
{
    const std::optional<std::vector<ProjectFolderEntry>> entries = root.list(folder);
    if (!entries)
        return std::nullopt;
    QStringList names;
    for (const ProjectFolderEntry &entry : *entries) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
        if (name.endsWith(suffix))
            names.append(name);
    }
    // Callers take the first name as their default, so sorting keeps that choice the same from
    // call to call: with B.xcodeproj and A.xcodeproj in the folder, A.xcodeproj is used.
    names.sort();
    return names;
}

bool isContinuationByte(char byte)
{
    // The top two bits of a UTF-8 continuation byte are 10. In the three bytes E2 82 AC, 82 and AC
    // pass this test, while E2 masks to C0 and does not.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The end of the last complete UTF-8 sequence in bytes[begin, end).
qsizetype completeUtf8End(const QByteArray &bytes, qsizetype begin, qsizetype end)
{
    // Steps back over at most four continuation bytes to find the lead byte of the last sequence.
    // For a range ending in E2 82, lead stops on E2, which announces three bytes where two are
    // present, so the end moves back to before E2. With E2 82 AC the sequence fits and the end
    // stays.
    qsizetype lead = end;
    while (lead > begin && end - lead < 4 && isContinuationByte(bytes[lead - 1]))
        --lead;
    // The range is empty or holds nothing but continuation bytes. There is no lead byte to judge
    // by, so the end is left as it is and the strict decoding that follows decides.
    if (lead == begin)
        return end;
    --lead; // the byte before the continuation bytes
    const auto first = static_cast<unsigned char>(bytes[lead]);
    const qsizetype length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return lead + length > end ? lead : end;
}

// The last n grapheme clusters of text.
QString lastCharacters(const QString &text, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    // Moves back one cluster boundary per step. A text with fewer than n clusters reaches 0, the
    // finder then answers -1, and the whole text is returned.
    qsizetype start = text.size();
    for (int i = 0; i < n; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
    }
    return text.mid(start);
}

// Ties a platform to simctl and xcodebuild: runtimePrefix selects the runtime keys in the simctl
// listing whatever their version, and destinationPrefix becomes a -destination value once a device
// name is appended.
struct SimulatorPlatform {
    QString runtimePrefix;
    QString destinationPrefix;
};

// None means that the platform has no simulator, as for "macosx". buildXcodebuildArguments then
// leaves out the destination, and parseSimulatorList answers with an empty list.
std::optional<SimulatorPlatform> simulatorPlatform(const QString &platform)
{
    if (platform == QLatin1String("iphoneos"))
        return SimulatorPlatform{QStringLiteral("com.apple.CoreSimulator.SimRuntime.iOS"),
                                 QStringLiteral("platform=iOS Simulator,name=")};
    if (platform == QLatin1String("appletvos"))
        return SimulatorPlatform{QStringLiteral("com.apple.CoreSimulator.SimRuntime.tvOS"),
                                 QStringLiteral("platform=tvOS Simulator,name=")};
    if (platform == QLatin1String("watchos"))
        return SimulatorPlatform{QStringLiteral("com.apple.CoreSimulator.SimRuntime.watchOS"),
                                 QStringLiteral("platform=watchOS Simulator,name=")};
    return std::nullopt;
}

// Held through a shared_ptr by the output callback, the streaming coroutine and runXcodebuild, so
// it lives as long as the last of them. The reader fills during the run; end is set once the
// process is over.
struct BuildStreamState {
    explicit BuildStreamState(BuildProgress progress) : reader(std::move(progress)) {}
    BuildOutputReader reader;
    StreamedCommandEnd end;
};

// Parameters are taken by value so that the coroutine frame owns them across the await. The clock
// is a bare pointer and must outlive the run.
QCoro::Task<void> streamXcodebuild(std::shared_ptr<const Toolchain> toolchain, QStringList arguments,
                                   std::shared_ptr<BuildStreamState> state, Clock *clock, std::stop_token stop)
{
    std::function<void(const QByteArray &)> onOutput = [state](const QByteArray &bytes) { state->reader.append(bytes); };
    auto task = toolchain->runStreamed(toolchain->programs().xcodebuild, arguments, onOutput, clock, stop);
    state->end = co_await std::move(task);
    // The closing report is sent for a process that started and ended by itself, whatever its exit
    // status; the caller learns the status from state->end.
    if (!state->end.startFailure && !state->end.stopped)
        state->reader.finish();
}

} // namespace

// ---- BuildOutputReader -------------------------------------------------------------------

void BuildOutputReader::append(const QByteArray &bytes)
{
    // Split at every multiple of the read size, so reports fall where reads of
    // that size would put them however the pipe delivered the bytes.
    qsizetype offset = 0;
    // With 4000 bytes held and 5000 arriving, the pieces are 96, 4096 and 808 bytes, and each is
    // followed by a check whether a report is due.
    while (offset < bytes.size()) {
        const qsizetype room = readSize - m_output.size() % readSize;
        const qsizetype take = std::min(room, bytes.size() - offset);
        m_output.append(bytes.constData() + offset, take);
        offset += take;
        reportIfDue();
    }
}

void BuildOutputReader::reportIfDue()
{
    // When one large block arrives, the held size grows in steps of 4096, so the first report
    // comes at 20480 bytes and reads "20 KB". The next is due from 40480 bytes on and comes at
    // 40960.
    if (m_output.size() - m_reported < reportEvery)
        return;
    if (m_progress)
        m_progress(QStringLiteral("🔨 Building... (%1 KB)\n\nLast output:\n").arg(m_output.size() / 1024) +
                   decodedTail(m_output, tailCharacters));
    // Set to the actual size rather than raised by reportEvery, so the next interval starts at
    // this report. It also advances when nobody listens.
    m_reported = m_output.size();
}

void BuildOutputReader::finish()
{
    if (m_progress)
        m_progress(QStringLiteral("✅ Build completed! Reading final output..."));
}

QString BuildOutputReader::text() const
{
    return text::decodeUtf8Strict(m_output).value_or(QString());
}

// Works on a window at the end of the bytes, so the cost of a report does not grow with the whole
// output. For 500 characters the first window is 2004 bytes.
QString BuildOutputReader::decodedTail(const QByteArray &bytes, int characters)
{
    // A character is at most four bytes, but a cluster may be longer: widen
    // the window until it holds more than enough clusters or all the bytes.
    qsizetype window = qsizetype(characters) * 4 + 4;
    for (;;) {
        qsizetype begin = std::max<qsizetype>(0, bytes.size() - window);
        // The window may start inside a character. Skipping its leftover continuation bytes keeps
        // the strict decoding from rejecting the whole tail; at 0 nothing was cut off, so nothing
        // is skipped.
        while (begin > 0 && begin < bytes.size() && isContinuationByte(bytes[begin]))
            ++begin;
        const qsizetype end = completeUtf8End(bytes, begin, bytes.size());
        const std::optional<QString> decoded = text::decodeUtf8Strict(bytes.mid(begin, end - begin));
        if (!decoded)
            return {};
        // With bytes left out in front, the first cluster may be cut: keep it
        // only when the whole output is decoded.
        if (begin == 0 || text::graphemeCount(*decoded) > characters)
            return lastCharacters(*decoded, characters);
        // Reached when long clusters fill the window, for example 2004 bytes that hold only 300 of
        // them. The window doubles to 4008 and so on; once it covers all the bytes, begin is 0 and
        // the loop ends.
        window *= 2;
    }
}

// ---- XcodeBuildRunner ----------------------------------------------------------------------

QString XcodeBuildRunner::trimSpacesAndTabs(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}


// A null toolchain is replaced by the system one, so m_toolchain can be used without a check. The
// clock is kept by reference and must outlive the runner.
XcodeBuildRunner::XcodeBuildRunner(std::shared_ptr<const Toolchain> toolchain, Clock &clock, std::stop_token stop)
    : m_toolchain(toolchain ? std::move(toolchain) : Toolchain::system()), m_clock(clock), m_stop(std::move(stop))
{
}

XcodeBuildRunner::XcodeBuildRunner(const ToolContext &context, std::stop_token stop)
    : XcodeBuildRunner(context.toolchain, context.clockOrSystem(), std::move(stop))
{
}

// Gives the first .xcodeproj by name order directly inside the folder; subfolders are not
// searched. A folder that cannot be listed is logged, one without a project is not, and both give
// none.
std::optional<QString> XcodeBuildRunner::findXcodeProject(const QString &projectFolder)
{
    // No open project: never the application's own working folder.
    if (projectFolder.isEmpty())
        return std::nullopt;
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectFolder);
    const std::optional<QStringList> projects =
        root ? entriesEndingWith(*root, QStringLiteral("."), QStringLiteral(".xcodeproj")) : std::nullopt;
    if (!projects) {
        logLine(lcAgentTools(), QStringLiteral("❌"), buildTag, QStringLiteral("Error finding xcodeproj: cannot list ") + projectFolder);
        return std::nullopt;
    }
    if (projects->isEmpty())
        return std::nullopt;
    return QDir(projectFolder).filePath(projects->first());
}

// Shared scheme files are tried first because they need no process; xcodebuild is asked when they
// give no names. A failed xcodebuild run gives an empty list, which prepareBuildEnvironment turns
// into missingScheme.
QCoro::Task<QStringList> XcodeBuildRunner::discoverSchemes(QString projectFolder)
{
    const std::optional<QString> projectFile = findXcodeProject(projectFolder);
    if (!projectFile)
        throw ToolExecutorError::missingXcodeProject();

    // The shared schemes sit inside the project folder's .xcodeproj package:
    // listed through its descriptor, never by a name looked up again.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectFolder);
    // The path is relative to the project root, as the descriptor lookups expect: for
    // /work/App/App.xcodeproj it is "App.xcodeproj/xcshareddata/xcschemes".
    const QString sharedFolder = QFileInfo(*projectFile).fileName() + QStringLiteral("/xcshareddata/xcschemes");
    const std::optional<struct stat> shared = root ? root->status(sharedFolder, false) : std::nullopt;
    if (shared && S_ISDIR(shared->st_mode)) {
        QStringList schemes;
        if (const auto files = entriesEndingWith(*root, sharedFolder, QStringLiteral(".xcscheme"))) {
            for (const QString &file : *files) {
                // The scheme's name is the file name without its nine-character suffix:
                // "App.xcscheme" becomes "App".
                schemes.append(file.chopped(int(qstrlen(".xcscheme"))));
                logLine(lcAgentTools(), QStringLiteral("✅"), buildTag, QStringLiteral("Found shared scheme: ") + schemes.last());
            }
        } else {
            logLine(lcAgentTools(), QStringLiteral("⚠️"), buildTag,
                    QStringLiteral("Error reading shared schemes: cannot list ") + *projectFile +
                        QStringLiteral("/xcshareddata/xcschemes"));
        }
        // A folder that is empty or could not be listed falls through to xcodebuild instead of
        // ending the search.
        if (!schemes.isEmpty())
            co_return schemes;
    }

    auto task = m_toolchain->runProgram(m_toolchain->programs().xcodebuild,
                                        {QStringLiteral("-list"), QStringLiteral("-project"), *projectFile}, &m_clock,
                                        m_stop);
    const ProcessResult result = co_await std::move(task);
    // Comes before the checks that turn a failure into an empty list, so that a cancelled call is
    // not taken for a project without schemes.
    result.throwIfCancelled();
    if (result.failedToStart) {
        logLine(lcAgentTools(), QStringLiteral("❌"), buildTag, QStringLiteral("Error running xcodebuild -list: ") + result.errorMessage);
        co_return QStringList();
    }
    if (commandStatus(result) != 0)
        co_return QStringList();
    co_return parseSchemeList(text::decodeUtf8Strict(result.standardOutput).value_or(QString()));
}

// Collects the lines between the "Schemes:" heading and the next known heading or the end of the
// text. From "Targets:", "App", "Schemes:", "App", "AppTests" it returns App and AppTests; the
// first App is passed over because the heading has not been seen yet.
QStringList XcodeBuildRunner::parseSchemeList(const QString &listOutput)
{
    QStringList schemes;
    bool inSchemes = false;
    for (const QString &rawLine : listOutput.split(QLatin1Char('\n'))) {
        const QString line = trimSpacesAndTabs(rawLine);
        if (!inSchemes) {
            inSchemes = line == QLatin1String("Schemes:");
            continue;
        }
        // A blank line does not end the section; names after it still count.
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("Build Configurations:")) || line.startsWith(QLatin1String("Targets:")))
            break;
        schemes.append(line);
        logLine(lcAgentTools(), QStringLiteral("✅"), buildTag, QStringLiteral("Found scheme via xcodebuild: ") + line);
    }
    return schemes;
}

QString XcodeBuildRunner::detectPlatform(const QString &projectFolder, const QString &projectFile)
{
    // Read through the project folder's descriptor, without blocking and only
    // when it is a regular file of a sane size: a pipe or a link leading out
    // of the project reads as no settings at all.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectFolder);
    const std::optional<QString> relative =
        root ? root->relativePath(projectFile + QStringLiteral("/project.pbxproj")) : std::nullopt;
    if (!relative)
        return QStringLiteral("macosx");
    ProjectFd opened = root->openFile(*relative, O_RDONLY | O_NONBLOCK);
    if (!opened.isValid())
        return QStringLiteral("macosx");
    QString failure;
    constexpr qint64 largestProjectFile = 64 * 1024 * 1024;
    const std::optional<RegularFileContents> bytes =
        readRegularFile(opened.fd.release(), largestProjectFile, failure);
    if (!bytes) {
        logLine(lcAgentTools(), QStringLiteral("⚠️"), buildTag,
                QStringLiteral("Could not read the project settings, building for macOS: ") + failure);
        return QStringLiteral("macosx");
    }
    const std::optional<QString> content = text::decodeUtf8Strict(bytes->bytes);
    if (!content)
        return QStringLiteral("macosx");
    // The search covers the whole settings file and does not tell targets apart, so the order of
    // these checks decides: a project that names both iphoneos and watchos counts as iphoneos.
    if (content->contains(QLatin1String("SDKROOT = iphoneos")) ||
        content->contains(QLatin1String("\"SDKROOT\" = iphoneos")))
        return QStringLiteral("iphoneos");
    if (content->contains(QLatin1String("SDKROOT = appletvos")))
        return QStringLiteral("appletvos");
    if (content->contains(QLatin1String("SDKROOT = watchos")))
        return QStringLiteral("watchos");
    return QStringLiteral("macosx");
}

QCoro::Task<BuildEnvironment> XcodeBuildRunner::prepareBuildEnvironment(std::optional<QString> scheme,
                                                                         QString projectFolder)
{
    auto discover = discoverSchemes(projectFolder);
    const QStringList schemes = co_await std::move(discover);
    if (schemes.isEmpty())
        throw ToolExecutorError::missingScheme();

    QString chosen;
    // The match is exact, including case. An unknown name is not an error: asking for "Demo" when
    // the project has App and AppTests logs a warning and builds App.
    if (scheme && schemes.contains(*scheme)) {
        chosen = *scheme;
        logLine(lcAgentTools(), QStringLiteral("📱"), buildTag, QStringLiteral("Using provided scheme: ") + chosen);
    } else if (scheme) {
        logLine(lcAgentTools(), QStringLiteral("⚠️"), buildTag,
                QStringLiteral("Scheme '") + *scheme + QStringLiteral("' not found. Available schemes: ") +
                    schemes.join(QStringLiteral(", ")));
        chosen = schemes.first();
        logLine(lcAgentTools(), QStringLiteral("🔄"), buildTag, QStringLiteral("Using default scheme: ") + chosen);
    } else {
        chosen = schemes.first();
        logLine(lcAgentTools(), QStringLiteral("🔍"), buildTag, QStringLiteral("Auto-discovered scheme: ") + chosen);
    }

    // Looked up again because the project may have been moved or removed while the schemes were
    // being listed.
    const std::optional<QString> projectFile = findXcodeProject(projectFolder);
    if (!projectFile)
        throw ToolExecutorError::missingXcodeProject();
    co_return BuildEnvironment{chosen, *projectFile, detectPlatform(projectFolder, *projectFile)};
}

// Runs under the runner's clock and stop token and adds no time limit of its own. A failing
// program shows in the returned status, which the caller has to check.
QCoro::Task<CommandResult> XcodeBuildRunner::runCommand(QString program, QStringList arguments)
{
    auto task = m_toolchain->runCommand(std::move(program), std::move(arguments), &m_clock, m_stop);
    CommandResult result = co_await std::move(task);
    co_return result;
}

// Does nothing when the project has no derived-data folder. A failed removal is logged but not
// reported to the caller, so old build products may still be there afterwards.
void XcodeBuildRunner::cleanBuildDirectory(const QString &projectFolder)
{
    const std::optional<QString> folder = Toolchain::derivedDataFolder(projectFolder);
    if (!folder)
        return;
    if (!QDir(*folder).removeRecursively())
        logLine(lcAgentTools(), QStringLiteral("⚠️"), buildTag, QStringLiteral("Could not remove build directory: ") + *folder);
}

// Starts from the folder that holds the project file, /work/App for /work/App/App.xcodeproj. That
// must be the folder given to cleanBuildDirectory, or cleaning and building would use different
// places. Without a folder the option is left out and xcodebuild uses its own default location.
QStringList XcodeBuildRunner::derivedDataArguments(const QString &projectFile) const
{
    const std::optional<QString> folder = Toolchain::derivedDataFolder(QFileInfo(projectFile).absolutePath());
    if (!folder)
        return {};
    return {QStringLiteral("-derivedDataPath"), *folder};
}

// The order matters: selectBestSimulator reads it as a ranking, best first, and
// getAvailableSimulators returns it when simctl gives nothing usable.
QStringList XcodeBuildRunner::fallbackSimulators(const QString &platform)
{
    if (platform == QLatin1String("iphoneos"))
        return {QStringLiteral("iPhone 16 Pro"), QStringLiteral("iPhone 15 Pro"), QStringLiteral("iPhone 14 Pro"),
                QStringLiteral("iPhone 13 Pro")};
    if (platform == QLatin1String("appletvos"))
        return {QStringLiteral("Apple TV"), QStringLiteral("Apple TV 4K")};
    if (platform == QLatin1String("watchos"))
        return {QStringLiteral("Apple Watch Series 9 (45mm)"), QStringLiteral("Apple Watch Series 8 (45mm)")};
    return {};
}

// A failed command, an answer of another form and an answer without usable devices all end in the
// fallback names, so for the three simulator platforms the result is not empty, but its names need
// not be installed.
QCoro::Task<QStringList> XcodeBuildRunner::getAvailableSimulators(QString platform)
{
    auto task = runCommand(m_toolchain->programs().xcrun,
                           {QStringLiteral("simctl"), QStringLiteral("list"), QStringLiteral("devices"),
                            QStringLiteral("--json")});
    const CommandResult result = co_await std::move(task);
    if (result.status != 0)
        co_return fallbackSimulators(platform);
    const std::optional<QStringList> names = parseSimulatorList(platform, result.output);
    if (!names || names->isEmpty())
        co_return fallbackSimulators(platform);
    co_return *names;
}

std::optional<QStringList> XcodeBuildRunner::parseSimulatorList(const QString &platform, const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue devices = document.object().value(QLatin1String("devices"));
    if (!devices.isObject())
        return std::nullopt;
    const QJsonObject runtimes = devices.toObject();
    // Checks the form of the whole listing before any name is taken, so a malformed entry under
    // another platform's runtime also gives nullopt. The second pass can then convert arrays and
    // objects without checking them again.
    for (auto it = runtimes.begin(); it != runtimes.end(); ++it) {
        if (!it->isArray())
            return std::nullopt;
        for (const QJsonValue device : it->toArray()) {
            if (!device.isObject())
                return std::nullopt;
        }
    }

    const std::optional<SimulatorPlatform> simulators = simulatorPlatform(platform);
    if (!simulators)
        return QStringList();
    QStringList names;
    for (auto it = runtimes.begin(); it != runtimes.end(); ++it) {
        if (!it.key().startsWith(simulators->runtimePrefix))
            continue;
        for (const QJsonValue entry : it->toArray()) {
            const QJsonObject device = entry.toObject();
            const QJsonValue name = device.value(QLatin1String("name"));
            const QJsonValue state = device.value(QLatin1String("state"));
            if (!name.isString() || !state.isString())
                continue;
            const bool shutdown = state.toString() == QLatin1String("Shutdown");
            if (!shutdown && state.toString() != QLatin1String("Booted"))
                continue;
            const QJsonValue available = device.value(QLatin1String("isAvailable"));
            // A device that does not state its availability counts as available.
            const bool isAvailable = available.isBool() ? available.toBool() : true;
            const bool hasAvailabilityError = device.value(QLatin1String("availabilityError")).isString();
            // The same device name can appear under several runtimes, for example two iOS
            // versions. The destination goes by name alone, so one entry is enough.
            if ((isAvailable || (shutdown && hasAvailabilityError)) && !names.contains(name.toString()))
                names.append(name.toString());
        }
    }
    return names;
}

// Rank wins over listing order: from iPhone SE, iPhone 14 Pro and iPhone 15 Pro it picks iPhone 15
// Pro. If no ranked name is present, the first available device is taken.
QString XcodeBuildRunner::selectBestSimulator(const QString &platform, const QStringList &available)
{
    const QStringList preferred = fallbackSimulators(platform);
    for (const QString &name : preferred) {
        if (available.contains(name))
            return name;
    }
    if (!available.isEmpty())
        return available.first();
    if (!preferred.isEmpty())
        return preferred.first();
    // Reached when the platform has no ranking and no devices were passed in;
    // buildXcodebuildArguments does not call this method for such platforms.
    return QStringLiteral("iPhone 16 Pro");
}

// A typical result is: build, -scheme, App, -configuration, Debug, -project, the project file,
// -derivedDataPath, its folder, -destination, "platform=iOS Simulator,name=iPhone 16 Pro". Each
// option and value is its own list element, so names with spaces need no quotes.
QCoro::Task<QStringList> XcodeBuildRunner::buildXcodebuildArguments(BuildEnvironment environment, bool clean)
{
    QStringList arguments;
    if (clean)
        arguments = {QStringLiteral("clean"), QStringLiteral("-scheme"), environment.scheme, QStringLiteral("-project"),
                     environment.projectFile};
    else
        arguments = {QStringLiteral("build"),         QStringLiteral("-scheme"),  environment.scheme,
                     QStringLiteral("-configuration"), QStringLiteral("Debug"),    QStringLiteral("-project"),
                     environment.projectFile};
    arguments += derivedDataArguments(environment.projectFile);
    // A macOS build skips this block, so it neither starts simctl nor gets a -destination.
    if (const std::optional<SimulatorPlatform> simulators = simulatorPlatform(environment.platform)) {
        auto listing = getAvailableSimulators(environment.platform);
        const QStringList available = co_await std::move(listing);
        arguments << QStringLiteral("-destination")
                  << simulators->destinationPrefix + selectBestSimulator(environment.platform, available);
    }
    co_return arguments;
}

// Uses the runner's members after its first await, so the runner must stay alive until the task
// has ended. A build that fails with a nonzero status is a normal result here, returned with its
// output.
QCoro::Task<CommandResult> XcodeBuildRunner::runXcodebuild(BuildEnvironment environment, bool clean,
                                                           BuildProgress progress)
{
    auto prepare = buildXcodebuildArguments(environment, clean);
    const QStringList arguments = co_await std::move(prepare);

    auto state = std::make_shared<BuildStreamState>(std::move(progress));
    std::shared_ptr<const Toolchain> toolchain = m_toolchain;
    Clock *clock = &m_clock;
    // Captures copies and the clock's address rather than the runner, and hands them on as
    // arguments, so the streaming coroutine does not depend on this closure.
    std::function<QCoro::Task<void>(std::stop_token)> operation = [toolchain, arguments, state,
                                                                   clock](std::stop_token token) {
        return streamXcodebuild(toolchain, arguments, state, clock, token);
    };
    try {
        // The 300 seconds cover xcodebuild alone; choosing the simulator was awaited before and
        // does not count against them.
        auto run = withTimeout(m_clock, buildTimeLimit, operation, m_stop);
        co_await std::move(run);
    } catch (const TimeoutError &) {
        logLine(lcAgentTools(), QStringLiteral("⏰"), buildTag, QStringLiteral("xcodebuild ran past its time limit and was ended"));
        throw ToolExecutorError::compileTimeout();
    }
    if (state->end.startFailure)
        throw Error(*state->end.startFailure);
    // A passed deadline has already left through the catch above, so a stop seen here came from
    // the caller's token and is reported as a cancel, not as a timeout.
    if (state->end.stopped)
        throw CancelledError();
    co_return CommandResult{state->reader.text(), state->end.status};
}

} // namespace tandro
