// File work below a project folder's descriptor: openat2 where the kernel has it, else a checked walk.
#include "base/ProjectRoot.h"

#include "base/FileIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandro {

namespace {

// Linux follows at most 40 links while resolving one path.
constexpr int maxProjectLinks = 40;

std::atomic<bool> walkOnly{false};
// 0: not asked yet, 1: the kernel has openat2, 2: it has not.
std::atomic<int> openat2State{0};

ProjectRoot::StepHook &stepHook()
{
    static ProjectRoot::StepHook hook;
    return hook;
}

int callOpenat2(int dirFd, const char *path, int flags, std::uint64_t resolve)
{
    open_how how{};
    how.flags = std::uint64_t(unsigned(flags));
    how.resolve = resolve;
    return int(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

bool useOpenat2()
{
    return !walkOnly.load() && ProjectRoot::kernelHasOpenat2();
}

using Components = std::deque<std::string>;

// The components of a path, empty ones left out.
Components splitPath(const std::string &path)
{
    Components parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Whether one of the components is a repository's own folder or file.
bool namesGitFolder(const Components &parts)
{
    return std::find(parts.cbegin(), parts.cend(), std::string(".git")) != parts.cend();
}

std::optional<std::string> readLinkAt(int dirFd, const char *name)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name, buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

QString trimmedFolder(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// What follows `folder` in `path` when the path lies at or below it.
std::optional<QString> below(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    if (path == folder)
        return QString();
    if (folder == u"/")
        return path.mid(1);
    if (path.startsWith(folder) && path.at(folder.size()) == u'/')
        return path.mid(folder.size() + 1);
    return std::nullopt;
}

} // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// The folder that holds the final name of a path, and that name ("." when the
// path names the folder itself), or the errno value of the failed lookup.
struct ProjectRoot::Located {
    UniqueFd folder;
    std::string name;
    int error = 0;
};

ProjectRoot::ProjectRoot(UniqueFd root, QString path, QString physical, FileIdentity identity)
    : m_root(std::move(root)), m_path(std::move(path)), m_physical(std::move(physical)), m_identity(identity)
{
}

std::shared_ptr<const ProjectRoot> ProjectRoot::open(const QString &projectPath)
{
    if (projectPath.isEmpty() || projectPath.contains(QChar(0)))
        return nullptr;
    const QString path = trimmedFolder(projectPath);
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        return nullptr;
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return nullptr;
    const QString physical = QFile::decodeName(resolved);
    ::free(resolved);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return nullptr;
    const FileIdentity identity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    return std::shared_ptr<const ProjectRoot>(new ProjectRoot(std::move(fd), path, physical, identity));
}

std::optional<QString> ProjectRoot::relativePath(const QString &path) const
{
    if (!path.startsWith(u'/'))
        return path;
    if (auto rest = below(path, m_path))
        return rest;
    return below(path, m_physical);
}

bool ProjectRoot::kernelHasOpenat2()
{
    int state = openat2State.load();
    if (state == 0) {
        const int fd = callOpenat2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0);
        state = fd < 0 && errno == ENOSYS ? 2 : 1;
        if (fd >= 0)
            ::close(fd);
        openat2State.store(state);
    }
    return state == 1;
}

void ProjectRoot::setStepHookForTesting(StepHook hook)
{
    stepHook() = std::move(hook);
}

bool ProjectRoot::hasStepHook()
{
    return bool(stepHook());
}

void ProjectRoot::setWalkOnlyForTesting(bool only)
{
    walkOnly.store(only);
}

void ProjectRoot::runStepHook(const char *step, const QString &path)
{
    if (const StepHook &hook = stepHook())
        hook(step, path);
}

ProjectRoot::Located ProjectRoot::locate(const QString &path, bool followLastLink, bool createFolders,
                                         bool refuseGit) const
{
    Located located;
    const std::optional<QString> relative = relativePath(path);
    if (!relative) {
        located.error = EXDEV;
        return located;
    }
    if (relative->contains(QChar(0))) {
        located.error = EINVAL;
        return located;
    }
    return locateBytes(QFile::encodeName(*relative).toStdString(), followLastLink, createFolders, refuseGit);
}

ProjectRoot::Located ProjectRoot::locateBytes(const std::string &relative, bool followLastLink, bool createFolders,
                                              bool refuseGit) const
{
    Located located;
    if (relative.find('\0') != std::string::npos || relative.starts_with('/')) {
        located.error = relative.starts_with('/') ? EXDEV : EINVAL;
        return located;
    }
    Components pending = splitPath(relative);
    int links = 0;
    // Every component is looked at before the walk creates a folder: the
    // written ones here, each link's target as it is read.
    if (refuseGit && namesGitFolder(pending)) {
        located.error = gitFolderRefused;
        return located;
    }

    // The kernel's own lookup of the folder that holds the final name, when
    // nothing calls for the walk: openat2 refuses absolute links, which a
    // project may hold to its own files, and creates no folders.
    const bool plainLast = !pending.empty() && pending.back() != "." && pending.back() != "..";
    if (plainLast && !refuseGit && useOpenat2()) {
        std::string folderPath = ".";
        for (size_t i = 0; i + 1 < pending.size(); ++i)
            folderPath += '/' + pending[i];
        UniqueFd folder(callOpenat2(m_root.get(), folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                                    RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
        const int failure = folder.isValid() ? 0 : errno;
        if (folder.isValid()) {
            struct stat info {};
            const std::string &name = pending.back();
            if (!followLastLink || ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(info.st_mode)) {
                located.folder = std::move(folder);
                located.name = name;
                return located;
            }
            // A final link: the walk below resolves it from the project's descriptor.
        } else if (failure == ENOSYS) {
            openat2State.store(2);
        } else if (failure != EXDEV && failure != EAGAIN && failure != ELOOP && !(failure == ENOENT && createFolders)) {
            located.error = failure;
            return located;
        }
    }

    // The walk: one component at a time, never following a link by name.
    std::vector<UniqueFd> folders;
    folders.emplace_back(::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0));
    if (!folders.back().isValid()) {
        located.error = errno;
        return located;
    }
    // Reset with assign(1, '.'): GCC 12 optimising warns, wrongly, of an
    // overflow in copying the literal "." into it.
    std::string last = ".";
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") {
            last.assign(1, '.');
            continue;
        }
        if (part == "..") {
            if (folders.size() == 1) {
                located.error = EXDEV;
                return located;
            }
            folders.pop_back();
            last.assign(1, '.');
            continue;
        }
        const int current = folders.back().get();
        std::optional<std::string> target;
        if (pending.empty()) {
            struct stat info {};
            if (!followLastLink || ::fstatat(current, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(info.st_mode)) {
                last = std::move(part);
                break;
            }
            target = readLinkAt(current, part.c_str());
            if (!target) {
                located.error = errno;
                return located;
            }
        } else {
            UniqueFd next(::openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isValid() && errno == ENOENT && createFolders) {
                if (::mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST) {
                    located.error = errno;
                    return located;
                }
                next = UniqueFd(::openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!next.isValid()) {
                located.error = errno;
                return located;
            }
            struct stat info {};
            if (::fstat(next.get(), &info) != 0) {
                located.error = errno;
                return located;
            }
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(std::move(next));
                continue;
            }
            if (!S_ISLNK(info.st_mode)) {
                located.error = ENOTDIR;
                return located;
            }
            target = readLinkAt(next.get(), "");
            if (!target) {
                located.error = errno;
                return located;
            }
        }
        // A link: its target takes its place, looked up from the link's
        // folder, or from the project's descriptor when it is absolute.
        if (++links > maxProjectLinks) {
            located.error = ELOOP;
            return located;
        }
        if (target->empty()) {
            located.error = ENOENT;
            return located;
        }
        if (target->front() == '/') {
            const std::optional<QString> inside = relativePath(QFile::decodeName(QByteArray::fromStdString(*target)));
            if (!inside) {
                located.error = EXDEV;
                return located;
            }
            folders.resize(1);
            *target = QFile::encodeName(*inside).toStdString();
        }
        Components parts = splitPath(*target);
        if (refuseGit && namesGitFolder(parts)) {
            located.error = gitFolderRefused;
            return located;
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
        last.assign(1, '.');
    }
    located.folder = std::move(folders.back());
    located.name = std::move(last);
    return located;
}

ProjectFd ProjectRoot::openFile(const QString &path, int flags) const
{
    return openLocated(locate(path, true, false), path, flags);
}

ProjectFd ProjectRoot::openFile(const std::string &relativeBytes, int flags) const
{
    return openLocated(locateBytes(relativeBytes, true, false), QFile::decodeName(QByteArray::fromStdString(relativeBytes)), flags);
}

ProjectFd ProjectRoot::openLocated(Located located, const QString &path, int flags) const
{
    if (located.error != 0)
        return {{}, located.error};
    runStepHook("open", path);
    UniqueFd fd(::openat(located.folder.get(), located.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid())
        return {{}, errno};
    return {std::move(fd), 0};
}

ProjectFd ProjectRoot::openFolder(const QString &path) const
{
    return openFile(path, O_RDONLY | O_DIRECTORY);
}

std::optional<struct stat> ProjectRoot::status(const QString &path, bool followLastLink, int *error) const
{
    return statusLocated(locate(path, followLastLink, false), path, error);
}

std::optional<struct stat> ProjectRoot::status(const std::string &relativeBytes, bool followLastLink) const
{
    return statusLocated(locateBytes(relativeBytes, followLastLink, false), QFile::decodeName(QByteArray::fromStdString(relativeBytes)), nullptr);
}

std::optional<struct stat> ProjectRoot::statusLocated(Located located, const QString &path, int *error) const
{
    if (located.error == 0) {
        runStepHook("status", path);
        struct stat info {};
        if (::fstatat(located.folder.get(), located.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return info;
        located.error = errno;
    }
    if (error)
        *error = located.error;
    return std::nullopt;
}

std::optional<std::vector<ProjectFolderEntry>> ProjectRoot::list(const QString &path, int *error) const
{
    ProjectFd folder = openFolder(path);
    if (!folder.isValid()) {
        if (error)
            *error = folder.error;
        return std::nullopt;
    }
    runStepHook("list", path);
    DIR *dir = ::fdopendir(folder.fd.get());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    folder.fd.release(); // closedir closes it
    std::vector<ProjectFolderEntry> entries;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.push_back({entry->d_name, entry->d_type});
    }
    ::closedir(dir);
    return entries;
}

bool ProjectRoot::leadsIntoGitFolder(const QString &path) const
{
    return locate(path, true, false, true).error == gitFolderRefused;
}

int ProjectRoot::makeFolders(const QString &path) const
{
    Located located = locate(path, true, true, true);
    if (located.error != 0)
        return located.error;
    if (located.name == ".")
        return 0;
    if (::mkdirat(located.folder.get(), located.name.c_str(), 0777) == 0)
        return 0;
    const int failure = errno;
    struct stat info {};
    if (failure == EEXIST && ::fstatat(located.folder.get(), located.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        return 0;
    return failure;
}

namespace {

// Whether this process may change the existing file as it stands (see
// ProjectRoot::readOnlyRefused): 0 or readOnlyRefused.
int refusal(int folder, const std::string &name, const struct stat &existing)
{
    // No write permission for anyone: the owner's word, which root too keeps.
    if ((existing.st_mode & 0222) == 0)
        return ProjectRoot::readOnlyRefused;
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return ProjectRoot::readOnlyRefused;
    // A replacement would be this process's own file.
    if (existing.st_uid != ::geteuid() && !mayChangeOwner())
        return ProjectRoot::readOnlyRefused;
    return 0;
}

// Opens the existing file itself, without following a link put there since it
// was looked at; invalid unless it is still that file.
UniqueFd openSameFile(int folder, const std::string &name, int flags, const struct stat &existing, int &error)
{
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid()) {
        error = errno;
        return fd;
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(now.st_mode) || now.st_dev != existing.st_dev || now.st_ino != existing.st_ino) {
        error = EAGAIN;
        return {};
    }
    return fd;
}

int writeInPlace(int folder, const std::string &name, const QByteArray &bytes, std::optional<mode_t> permissions,
                 const struct stat &existing)
{
    int error = 0;
    UniqueFd fd = openSameFile(folder, name, O_WRONLY, existing, error);
    if (!fd.isValid())
        return error == EACCES || error == EPERM || error == EROFS ? int(ProjectRoot::readOnlyRefused) : error;
    if (const int failure = writeIntoFile(fd.get(), bytes, permissions); failure != 0)
        return failure;
    if (::close(fd.release()) != 0)
        return errno;
    return 0;
}

// Gives the replacement the owner and group of the file it replaces, before
// anything is written into it: the replacement is private (0600) until it is
// complete, so that owner may read it and no one else. False when they
// cannot be given.
bool carryOwner(const struct stat &existing, int replacement)
{
    struct stat created {};
    if (::fstat(replacement, &created) != 0)
        return false;
    return (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid) ||
           ::fchown(replacement, existing.st_uid, existing.st_gid) == 0;
}

// Gives the complete replacement the rest of the replaced file's identity:
// its mode (or the one asked for), then its attributes and access lists (an
// access list sets the group's mode bits, so it comes last). False when one
// of them cannot be given.
bool carryAccess(int folder, const std::string &name, const struct stat &existing, int replacement, mode_t mode)
{
    if (::fchmod(replacement, mode) != 0)
        return false;
    int error = 0;
    const UniqueFd original = openSameFile(folder, name, O_RDONLY, existing, error);
    if (!original.isValid())
        return false;
    return copyFileAttributes(original.get(), replacement) == 0;
}

} // namespace

int ProjectRoot::writeFile(const QString &path, const QByteArray &bytes, std::optional<mode_t> permissions) const
{
    Located located = locate(path, true, true, true);
    if (located.error != 0)
        return located.error;
    if (located.name == ".")
        return EISDIR;
    runStepHook("write", path);
    const int folder = located.folder.get();
    struct stat existing {};
    bool replacesFile = false;
    if (::fstatat(folder, located.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode))
            return EISDIR;
        if (S_ISREG(existing.st_mode)) {
            if (const int refused = refusal(folder, located.name, existing); refused != 0)
                return refused;
            replacesFile = true;
            if (!permissions)
                permissions = existing.st_mode & 07777;
        }
    }
    // Every name of a file with other links must see the new text.
    if (replacesFile && existing.st_nlink > 1)
        return writeInPlace(folder, located.name, bytes, permissions, existing);

    // A temporary file beside it, hidden, with a name of its own.
    static std::mutex randomLock;
    static std::mt19937_64 random{std::random_device{}()};
    UniqueFd file;
    std::string temporary;
    for (int attempt = 0; attempt < 100 && !file.isValid(); ++attempt) {
        std::uint64_t suffix;
        {
            const std::lock_guard lock(randomLock);
            suffix = random();
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(suffix));
        temporary = '.' + located.name.substr(0, 200) + '.' + text;
        // Private until it is complete: the folder may be open to others,
        // and what one opens while the file lets it in stays open to it.
        file = UniqueFd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isValid() && errno != EEXIST)
            return errno;
    }
    if (!file.isValid())
        return EEXIST;
    runStepHook("made", path);
    auto fail = [&](int failure) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return failure;
    };
    // Before a byte is written: a replacement that cannot be the same
    // owner's gives way to writing into the file itself.
    if (replacesFile && !carryOwner(existing, file.get())) {
        fail(0);
        return writeInPlace(folder, located.name, bytes, permissions, existing);
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += n;
    }
    runStepHook("written", path);
    // Complete: now it takes the mode it keeps.
    if (replacesFile) {
        if (!carryAccess(folder, located.name, existing, file.get(), *permissions)) {
            fail(0);
            return writeInPlace(folder, located.name, bytes, permissions, existing);
        }
    } else if (::fchmod(file.get(), permissions ? *permissions : newFileMode(folder)) != 0) {
        return fail(errno);
    }
    if (::close(file.release()) != 0)
        return fail(errno);
    if (::renameat(folder, temporary.c_str(), folder, located.name.c_str()) != 0)
        return fail(errno);
    return 0;
}

int ProjectRoot::writeFileAt(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QFileInfo resolved(target.exists() ? target.canonicalFilePath() : target.absoluteFilePath());
    const std::shared_ptr<const ProjectRoot> folder = open(resolved.absolutePath());
    if (!folder)
        return ENOENT;
    return folder->writeFile(resolved.fileName(), bytes);
}

int ProjectRoot::removeFile(const QString &path) const
{
    Located located = locate(path, false, false, true);
    if (located.error != 0)
        return located.error;
    if (located.name == ".")
        return EISDIR;
    runStepHook("remove", path);
    struct stat info {};
    if (::fstatat(located.folder.get(), located.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    // Without AT_REMOVEDIR a folder put here in the meantime is refused too.
    if (::unlinkat(located.folder.get(), located.name.c_str(), 0) != 0)
        return errno;
    return 0;
}

QString ProjectRoot::describe(int error)
{
    if (error == EXDEV)
        return QStringLiteral("The path leads outside the project folder");
    if (error == gitFolderRefused)
        return QStringLiteral("The path leads into a .git folder");
    if (error == readOnlyRefused)
        return QStringLiteral("The file is read-only");
    return qt_error_string(error);
}

} // namespace tandro
