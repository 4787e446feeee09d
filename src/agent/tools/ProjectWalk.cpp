// Walking a project folder by descriptors, what each walk skips, and the notes on folders not read.
#include "agent/tools/ProjectWalk.h"

#include "base/ProjectRoot.h"

#include <QFile>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isSkippedFolder(std::string_view name, WalkRules rules)
{
    if (name == "DerivedData" || name == "build")
        return true;
    return rules == WalkRules::fileTree && (name == "Pods" || name == "node_modules");
}

bool isSkippedFile(std::string_view name, WalkRules rules)
{
    if (rules != WalkRules::grep)
        return false;
    for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".gif", ".pdf"})
        if (endsWith(name, suffix))
            return true;
    return false;
}

struct Walker {
    const ProjectRoot &root;
    WalkRules rules;
    const std::function<bool(WalkedFile &&)> &each;
    std::vector<UnreadFolder> *unread;
    const std::function<bool()> &keepWalking;
    std::string relative; // the folder being read relative to the project, "" or with a trailing "/"
    bool ended = false;
    // Below kHeldFolderDepth: the descriptors kept, one every
    // kHeldFolderDepth levels, with the length of `relative` at each.
    std::vector<std::pair<int, size_t>> anchors;

    void missed(std::string path, int error)
    {
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        if (unread)
            unread->push_back({std::move(path), error});
    }

    // The folder `relative` opened again from the nearest anchor, a name at
    // a time and never through a link; -1 with errno set when it fails.
    int reopen() const
    {
        const auto [anchor, from] = anchors.back();
        int current = ::fcntl(anchor, F_DUPFD_CLOEXEC, 0);
        for (size_t start = from; current >= 0 && start < relative.size();) {
            const size_t slash = relative.find('/', start);
            const std::string name = relative.substr(start, slash - start);
            const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            const int error = errno;
            ::close(current);
            errno = error;
            current = next;
            start = slash + 1;
        }
        return current;
    }

    // Reads the folder open at `folder` (owned) and descends into its
    // folders by their descriptors, never by a name looked up again.
    void walk(int folder, size_t depth)
    {
        if (!ended && keepWalking && !keepWalking())
            ended = true;
        if (ended) {
            ::close(folder);
            return;
        }
        DIR *dir = fdopendir(folder);
        if (!dir) {
            missed(relative, errno);
            ::close(folder);
            return;
        }
        // Deep down, a folder keeps its descriptor while it is read only,
        // but for one every kHeldFolderDepth levels, which the others below
        // it open again from.
        const bool anchor = depth >= kHeldFolderDepth && depth % kHeldFolderDepth == 0;
        const bool held = depth < kHeldFolderDepth || anchor;
        if (anchor)
            anchors.emplace_back(dirfd(dir), relative.size());
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') // hidden, "." and ".."
                continue;
            entries.emplace_back(entry->d_name, entry->d_type);
        }
        std::sort(entries.begin(), entries.end());

        int fd = dirfd(dir);
        // The folder's descriptor for the reads of its files, made with the first.
        std::shared_ptr<const UniqueFd> shared;
        for (auto &[name, type] : entries) {
            if (ended)
                break;
            if (!dir) {
                // Opened again after a subfolder, as the walk left it.
                const int again = reopen();
                dir = again >= 0 ? fdopendir(again) : nullptr;
                if (!dir) {
                    missed(relative, errno);
                    if (again >= 0)
                        ::close(again);
                    return;
                }
                fd = dirfd(dir);
            }
            unsigned char kind = type;
            if (kind == DT_UNKNOWN) {
                struct stat info {};
                if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                kind = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : 0;
            }
            bool viaLink = false;
            if (kind == DT_LNK) {
                // A link counts as the regular file it leads to inside the
                // project, looked up below the project's descriptor.
                const std::optional<struct stat> target = root.status(relative + name, true);
                if (!target || !S_ISREG(target->st_mode))
                    continue; // a link to a folder or out of the project
                kind = DT_REG;
                viaLink = true;
            }
            if (kind == DT_DIR) {
                if (isSkippedFolder(name, rules))
                    continue;
                if (ProjectRoot::hasStepHook())
                    ProjectRoot::runStepHook("walk", QFile::decodeName(QByteArray::fromStdString(relative + name)));
                // O_NOFOLLOW: a folder swapped for a link since it was listed is skipped.
                const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                if (child < 0) {
                    // Gone or swapped for a link since it was listed is no
                    // loss; anything else is told.
                    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                        missed(relative + name, errno);
                    continue;
                }
                if (!held) {
                    shared.reset();
                    closedir(dir);
                    dir = nullptr;
                }
                const size_t relSize = relative.size();
                relative.append(name).push_back('/');
                walk(child, depth + 1);
                relative.resize(relSize);
            } else if (kind == DT_REG && !isSkippedFile(name, rules)) {
                WalkedFile file{relative + name, relative.size(), {}};
                if (!viaLink) {
                    if (!shared) {
                        // Without a spare descriptor the file is opened from the project's.
                        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                        if (copy.isValid())
                            shared = std::make_shared<const UniqueFd>(std::move(copy));
                    }
                    file.folder = shared;
                }
                if (!each(std::move(file)))
                    ended = true;
            }
        }
        if (anchor)
            anchors.pop_back();
        if (dir)
            closedir(dir);
    }
};

} // namespace

QString projectRootText(const QString &projectPath)
{
    QString root = projectPath;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

void walkProject(const ProjectRoot &root, WalkRules rules, const std::function<bool(WalkedFile &&)> &each,
                 std::vector<UnreadFolder> *unread, const std::function<bool()> &keepWalking)
{
    ProjectFd top = root.openFolder(QStringLiteral("."));
    if (!top.fd.isValid()) {
        if (unread)
            unread->push_back({std::string(), top.error});
        return;
    }
    Walker walker{root, rules, each, unread, keepWalking, {}, false, {}};
    walker.walk(top.fd.release(), 0);
}

std::vector<std::string> walkProject(const ProjectRoot &root, WalkRules rules, std::vector<UnreadFolder> *unread)
{
    std::vector<std::string> files;
    walkProject(
        root, rules,
        [&files](WalkedFile &&file) {
            files.push_back(std::move(file.path));
            return true;
        },
        unread);
    return files;
}

std::vector<std::string> walkProject(const QString &projectPath, WalkRules rules, std::vector<UnreadFolder> *unread)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectRootText(projectPath));
    // A project folder that is not there lists nothing, as an empty one.
    return root ? walkProject(*root, rules, unread) : std::vector<std::string>{};
}

namespace {

// "permission denied", "too many open files".
QString reasonText(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString shortened(const QString &path)
{
    constexpr qsizetype kShown = 120;
    if (path.size() <= kShown)
        return path;
    return path.first(kShown / 2) + QStringLiteral("…") + path.last(kShown / 2);
}

} // namespace

QString unreadFoldersNote(const std::vector<UnreadFolder> &unread)
{
    if (unread.empty())
        return {};
    // A few named, each with its reason (told once for a run that shares it).
    constexpr size_t kNamed = 5;
    QStringList named;
    for (size_t i = 0; i < unread.size() && i < kNamed; ++i) {
        QString item = unread[i].path.empty() ? QStringLiteral("the project folder")
                                              : shortened(QFile::decodeName(QByteArray::fromStdString(unread[i].path)));
        const bool last = i + 1 == unread.size() || i + 1 == kNamed;
        if (last || unread[i + 1].error != unread[i].error)
            item += QStringLiteral(" (") + reasonText(unread[i].error) + QLatin1Char(')');
        named.append(item);
    }
    QString note = QStringLiteral("%1 %2 could not be read: %3")
                       .arg(unread.size())
                       .arg(unread.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                            named.join(QStringLiteral(", ")));
    if (unread.size() > kNamed)
        note += QStringLiteral(", and %1 more").arg(unread.size() - kNamed);
    return note;
}

QString unreadProjectNote(const QString &projectPath, int error)
{
    return QStringLiteral("The project folder could not be read: %1 (%2)").arg(projectPath, reasonText(error));
}

} // namespace tandro
