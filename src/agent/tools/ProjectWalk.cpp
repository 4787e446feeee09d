#include "agent/tools/ProjectWalk.h"

#include "base/ProjectRoot.h"

#include <QFile>

#include <algorithm>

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
    std::string relative; // the folder being read relative to the project, "" or with a trailing "/"
    bool ended = false;

    // Reads the folder open at `folder` (owned) and descends into its
    // folders by their descriptors, never by a name looked up again.
    void walk(int folder)
    {
        DIR *dir = fdopendir(folder);
        if (!dir) {
            ::close(folder);
            return;
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') // hidden, "." and ".."
                continue;
            entries.emplace_back(entry->d_name, entry->d_type);
        }
        std::sort(entries.begin(), entries.end());

        const int fd = dirfd(dir);
        // The folder's descriptor for the reads of its files, made with the first.
        std::shared_ptr<const UniqueFd> shared;
        for (auto &[name, type] : entries) {
            if (ended)
                break;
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
                if (child < 0)
                    continue;
                const size_t relSize = relative.size();
                relative.append(name).push_back('/');
                walk(child);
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

void walkProject(const ProjectRoot &root, WalkRules rules, const std::function<bool(WalkedFile &&)> &each)
{
    ProjectFd top = root.openFolder(QStringLiteral("."));
    if (!top.fd.isValid())
        return;
    Walker walker{root, rules, each, {}};
    walker.walk(top.fd.release());
}

std::vector<std::string> walkProject(const ProjectRoot &root, WalkRules rules)
{
    std::vector<std::string> files;
    walkProject(root, rules, [&files](WalkedFile &&file) {
        files.push_back(std::move(file.path));
        return true;
    });
    return files;
}

std::vector<std::string> walkProject(const QString &projectPath, WalkRules rules)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectRootText(projectPath));
    return root ? walkProject(*root, rules) : std::vector<std::string>{};
}

} // namespace tandro
