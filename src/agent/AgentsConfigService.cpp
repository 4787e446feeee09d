// Finding the AGENTS.md files from the editor's file up to the project or repository root, and caching them.
#include "agent/AgentsConfigService.h"

#include "agent/Logging.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tandro {

namespace {

// Turns the path of a source file into the text of the AGENTS.md instructions that apply to it. A
// request reads the configuration row, then tries the cache, and otherwise follows a custom path,
// takes the nearest file or joins those of the enclosing folders. Each of these ends in the same
// guarded read, which bounds the size, wants strict UTF-8 and drops blank text. A load that
// succeeds replaces the cache entry and then publishes the state; one that finds nothing clears
// the state. The folder search looks at names only, so a file it finds may still give no content.
const QString kAgentsFileName = QStringLiteral("AGENTS.md");
// Both limits count folders looked at, the file's own included: 20 means that folder and at most
// 19 above it. They bound the walk when no root marker turns up.
constexpr int kNearestFolderLimit = 20;
constexpr int kMonorepoFolderLimit = 30;

const QStringList &projectRootMarkers()
{
    static const QStringList markers{QStringLiteral(".git"), QStringLiteral(".xcodeproj"),
                                     QStringLiteral(".xcworkspace"), QStringLiteral("Package.swift")};
    return markers;
}

// An entry with exactly this name inside the folder.
bool hasEntry(const QString &folder, const QString &name)
{
    const QFileInfo info(folder + QLatin1Char('/') + name);
    // exists() follows links and is false for a dangling one; isSymLink() makes such an entry
    // count as present too.
    return info.exists() || info.isSymLink();
}

// The folder holding path; "/" for a top-level entry, nothing without a folder.
std::optional<QString> parentFolder(const QString &path)
{
    QString p = path;
    // Without this "/a/b/" would give "/a/b" instead of "/a". The size test keeps "/" itself from
    // becoming empty.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // A bare name such as "main.swift" has no folder, which ends a search before it starts.
    if (slash < 0)
        return std::nullopt;
    // "/a" gives "/", not an empty string. "/" gives "/" again, so a caller walking upwards has to
    // stop there itself.
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString appendingPathComponent(const QString &base, const QString &component)
{
    if (base.endsWith(QLatin1Char('/')))
        return base + component;
    return base + QLatin1Char('/') + component;
}

// Says once per path why an instruction file was passed over: the file sits
// in a project anybody may have written, so it is logged, not shown.
void logSkippedOnce(const QString &path, const QString &reason)
{
    // Lives as long as the process and is keyed by path alone: a second, different reason for the
    // same path is not logged.
    static QSet<QString> logged;
    if (logged.contains(path))
        return;
    logged.insert(path);
    logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[AGENTS]"),
            QStringLiteral("Ignoring %1: %2").arg(path, reason));
}

// The bytes of an instruction file already opened without blocking, when it
// is a regular file of at most maxInstructionFileBytes. A device, a pipe or a
// folder, or a larger file, counts as absent. The checks run on the open
// descriptor, so a swap between check and read changes nothing.
std::optional<QByteArray> readInstructionFile(int fd, const QString &path)
{
    QFile file;
    // Once open succeeds the QFile owns the descriptor and closes it on every later return; when
    // it fails the descriptor is still ours and is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        logSkippedOnce(path, QStringLiteral("not a regular file"));
        return std::nullopt;
    }
    if (status.st_size > AgentsConfigService::maxInstructionFileBytes) {
        logSkippedOnce(path, QStringLiteral("larger than 1 MiB"));
        return std::nullopt;
    }
    // The file may grow after the check: never read past the limit.
    QByteArray bytes = file.read(AgentsConfigService::maxInstructionFileBytes + 1);
    // The one extra byte asked for tells a file of exactly the limit, which passes, from one that
    // has grown past it. A failed read gives empty bytes, which readAgentsFile then drops as
    // blank.
    if (bytes.size() > AgentsConfigService::maxInstructionFileBytes) {
        logSkippedOnce(path, QStringLiteral("larger than 1 MiB"));
        return std::nullopt;
    }
    return bytes;
}

// Opens the instruction file: inside `within` through that folder's
// descriptor (a link or a folder on the way that leads out of it counts as
// absent), else by its path (a file the user named in the settings).
int openInstructionFile(const QString &path, const std::optional<QString> &within)
{
    // O_NONBLOCK keeps a named pipe without a writer from hanging the open; readInstructionFile
    // then refuses it as not a regular file.
    if (!within)
        return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(*within);
    const std::optional<QString> relative = root ? root->relativePath(path) : std::nullopt;
    // Reached both when the folder cannot be opened and when the path does not lie inside it.
    if (!relative) {
        logSkippedOnce(path, QStringLiteral("outside ") + *within);
        return -1;
    }
    ProjectFd opened = root->openFile(*relative, O_RDONLY | O_NONBLOCK);
    if (!opened.isValid()) {
        if (opened.error == EXDEV || opened.error == ELOOP)
            logSkippedOnce(path, QStringLiteral("it leads out of ") + *within);
        return -1; // missing or unreadable: simply absent
    }
    // Ownership passes to the caller with the plain descriptor; readInstructionFile closes it on
    // each of its paths.
    return opened.fd.release();
}

} // namespace

AgentsConfigService::AgentsConfigService(std::shared_ptr<AgentsConfigSourceProtocol> settingsRepository, QObject *parent)
    : QObject(parent)
    , m_settingsRepository(std::move(settingsRepository))
{
}

// Nothing in here is awaited, so the configuration read, the folder walk and the file reads all
// run on the calling thread and hold it up until they are done.
QCoro::Task<std::optional<QString>> AgentsConfigService::getAgentsContent(QString filePath,
                                                                          std::optional<QString> projectPath)
{
    std::optional<AgentsConfigEntity> config;
    try {
        config = m_settingsRepository->getOrCreateConfig(projectPath);
    } catch (...) {
        // A failed read is treated like a disabled configuration below: the state is cleared and
        // the caller gets no instructions rather than an exception.
        config.reset();
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[AGENTS]"),
                QStringLiteral("Reading the agents configuration failed, no AGENTS.md is used: ")
                    + errorMessage(std::current_exception()));
    }
    if (!config || !config->isEnabled) {
        clearState();
        co_return std::nullopt;
    }
    // Asked only after the configuration was read, so switching the feature off takes effect even
    // while the cached text is still fresh.
    if (isCacheValid(filePath, config->includeParentAgentsFiles)) {
        std::optional<QString> cached = m_cache->content;
        co_return cached;
    }
    // A custom path wins over the search and works with autoDetect off; an empty one counts as not
    // set.
    if (config->customPath && !config->customPath->isEmpty()) {
        co_return loadFromCustomPath(*config->customPath, projectPath, filePath);
    }
    if (config->autoDetect) {
        if (config->includeParentAgentsFiles)
            co_return loadMonorepoAgentsFiles(filePath, projectPath);
        co_return loadNearestAgentsFile(filePath, projectPath);
    }
    // Enabled, but with neither a custom path nor detection there is nothing to load.
    clearState();
    co_return std::nullopt;
}

bool AgentsConfigService::isCacheValid(const QString &filePath, bool includeParent) const
{
    if (!m_cache)
        return false;
    if (m_cache->currentFilePath != filePath)
        return false;
    if (m_cache->isMonorepoMode != includeParent)
        return false;
    // One file that is gone, or newer than its recorded date, spoils the whole entry: recorded at
    // 10:00 and now dated 10:05 means a reload, while an equal date still passes.
    for (auto it = m_cache->modificationDates.cbegin(); it != m_cache->modificationDates.cend(); ++it) {
        const std::optional<QDateTime> date = modificationDate(it.key());
        if (!date || *date > it.value())
            return false;
    }
    return true;
}

std::optional<QString> AgentsConfigService::loadFromCustomPath(const QString &customPath,
                                                               const std::optional<QString> &projectPath,
                                                               const QString &filePath)
{
    // An absolute path is the user's own choice and read as it stands; a
    // relative one names a file inside the project and is read inside it.
    if (customPath.startsWith(QLatin1Char('/')))
        return loadSingleFile(customPath, filePath, std::nullopt);
    if (projectPath)
        return loadSingleFile(appendingPathComponent(*projectPath, customPath), filePath, *projectPath);
    // A relative path without a project has no folder to start from.
    clearState();
    return std::nullopt;
}

std::optional<QString> AgentsConfigService::loadNearestAgentsFile(const QString &filePath,
                                                                  const std::optional<QString> &projectPath)
{
    const std::optional<QString> found = findNearestAgentsFile(filePath);
    if (!found) {
        clearState();
        return std::nullopt;
    }
    return loadSingleFile(*found, filePath, confinementFor(*found, projectPath));
}

std::optional<QString> AgentsConfigService::loadSingleFile(const QString &agentsPath, const QString &filePath,
                                                           const std::optional<QString> &within)
{
    const std::optional<QString> content = readAgentsFile(agentsPath, within);
    if (!content) {
        clearState();
        return std::nullopt;
    }
    CacheEntry entry;
    entry.content = *content;
    entry.filePaths = {agentsPath};
    // If the file vanished after it was read, the current time stands in for its date; the next
    // isCacheValid finds no date for it and reloads.
    entry.modificationDates.insert(agentsPath,
                                   modificationDate(agentsPath).value_or(QDateTime::currentDateTimeUtc()));
    entry.currentFilePath = filePath;
    entry.isMonorepoMode = false;
    // Stored before updateState emits, so a slot that asks again during the signal already meets
    // the new entry.
    m_cache = std::move(entry);
    updateState(*content, {agentsPath}, false);
    return content;
}

std::optional<QString> AgentsConfigService::loadMonorepoAgentsFiles(const QString &filePath,
                                                                    const std::optional<QString> &projectPath)
{
    const QStringList paths = findAllAgentsFiles(filePath);
    if (paths.isEmpty()) {
        clearState();
        return std::nullopt;
    }
    const std::optional<QString> combined = combineAgentsFiles(paths, projectPath);
    // Files were found, but each was unreadable, blank or refused.
    if (!combined) {
        clearState();
        return std::nullopt;
    }
    CacheEntry entry;
    entry.content = *combined;
    // Holds every file found, also those that combineAgentsFiles skipped. Their dates are watched
    // too, so text later written into a blank AGENTS.md leads to a reload.
    entry.filePaths = paths;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &path : paths)
        entry.modificationDates.insert(path, modificationDate(path).value_or(now));
    entry.currentFilePath = filePath;
    entry.isMonorepoMode = true;
    m_cache = std::move(entry);
    updateState(*combined, paths, true);
    return combined;
}

std::optional<QString> AgentsConfigService::findNearestAgentsFile(const QString &filePath)
{
    std::optional<QString> folder = parentFolder(filePath);
    for (int i = 0; i < kNearestFolderLimit && folder && *folder != QStringLiteral("/"); ++i) {
        // Tested before the markers, so an AGENTS.md lying in the project root itself is still
        // found. For "/p/src/a.swift" with "/p/.git" the walk looks in "/p/src", then "/p", and
        // goes no higher.
        if (hasEntry(*folder, kAgentsFileName))
            return appendingPathComponent(*folder, kAgentsFileName);
        const auto &markers = projectRootMarkers();
        const bool atRoot = std::any_of(markers.cbegin(), markers.cend(),
                                        [&](const QString &marker) { return hasEntry(*folder, marker); });
        if (atRoot)
            return std::nullopt;
        folder = parentFolder(*folder);
    }
    return std::nullopt;
}

QStringList AgentsConfigService::findAllAgentsFiles(const QString &filePath)
{
    QStringList found;
    std::optional<QString> folder = parentFolder(filePath);
    for (int i = 0; i < kMonorepoFolderLimit && folder && *folder != QStringLiteral("/"); ++i) {
        if (hasEntry(*folder, kAgentsFileName))
            found.append(appendingPathComponent(*folder, kAgentsFileName));
        // Only ".git" ends this walk. A "Package.swift" on the way does not, so the files of a
        // nested package and of the repository around it are both collected.
        if (hasEntry(*folder, QStringLiteral(".git")))
            break;
        folder = parentFolder(*folder);
    }
    // Collected from the inside out, then turned round: "/r/AGENTS.md" comes before
    // "/r/app/AGENTS.md". The combined text thus goes from general to specific, and updateState
    // relies on the nearest file being last.
    std::reverse(found.begin(), found.end());
    return found;
}

std::optional<QString> AgentsConfigService::readAgentsFile(const QString &path, const std::optional<QString> &within)
{
    const int fd = openInstructionFile(path, within);
    if (fd < 0)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readInstructionFile(fd, path);
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text = text::decodeUtf8Strict(*bytes);
    if (!text)
        return std::nullopt;
    // Text of white space alone counts as no file, so callers never get an empty string.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> AgentsConfigService::confinementFor(const QString &path,
                                                           const std::optional<QString> &projectPath)
{
    if (projectPath && !projectPath->isEmpty()) {
        const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(*projectPath);
        // A monorepo file may lie above the project: with project "/r/app", "/r/AGENTS.md" is not
        // inside it and is confined to its own folder "/r" instead.
        if (root && root->relativePath(path))
            return *projectPath;
    }
    return parentFolder(path);
}

std::optional<QDateTime> AgentsConfigService::modificationDate(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime date = info.lastModified();
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QString> AgentsConfigService::combineAgentsFiles(const QStringList &paths,
                                                               const std::optional<QString> &projectPath)
{
    QStringList blocks;
    for (const QString &path : paths) {
        const std::optional<QString> content = readAgentsFile(path, confinementFor(path, projectPath));
        // One bad file costs only its own block; the others are still joined.
        if (!content)
            continue;
        // The heading tells the reader which folder a block speaks for, as in "### From:
        // lib/AGENTS.md".
        blocks.append(QStringLiteral("### From: ") + displayPath(path, projectPath) + QStringLiteral("\n\n")
                      + *content);
    }
    if (blocks.isEmpty())
        return std::nullopt;
    return blocks.join(QStringLiteral("\n\n---\n\n"));
}

QString AgentsConfigService::displayPath(const QString &path, const std::optional<QString> &projectPath)
{
    // With project "/r/app", "/r/app/lib/AGENTS.md" is shown as "lib/AGENTS.md". The slash is
    // removed separately because the project path may or may not end in one.
    if (projectPath && path.startsWith(*projectPath)) {
        QString rest = path.mid(projectPath->size());
        if (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        return rest.isEmpty() ? kAgentsFileName : rest;
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Up to three parts are shown whole; "/home/u/r/app/AGENTS.md" has five and becomes
    // ".../r/app/AGENTS.md".
    if (parts.size() < 4)
        return path;
    return QStringLiteral(".../") + parts.mid(parts.size() - 3).join(QLatin1Char('/'));
}

void AgentsConfigService::updateState(const QString &content, const QStringList &paths, bool monorepo)
{
    m_currentAgentsContent = content;
    // The last path is the file nearest to the source file when several were joined, or the only
    // one.
    m_currentAgentsPath = paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.last());
    m_currentAgentsPaths = paths;
    m_isLoaded = true;
    m_isMonorepoMode = monorepo;
    // Sent after all fields are set, so a slot sees them in agreement. It goes out on each load,
    // even when the content is the same as before.
    Q_EMIT stateChanged();
}

void AgentsConfigService::clearState()
{
    m_currentAgentsContent.reset();
    m_currentAgentsPath.reset();
    m_currentAgentsPaths.clear();
    m_isLoaded = false;
    m_isMonorepoMode = false;
    // Sent even when the state was already clear, so observers may hear of no real change.
    Q_EMIT stateChanged();
}

} // namespace tandro
