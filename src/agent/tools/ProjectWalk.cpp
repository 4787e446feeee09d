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
    std::vector<std::string> files;
    std::string relative; // the folder being read relative to the project, "" or with a trailing "/"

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
        for (auto &[name, type] : entries) {
            unsigned char kind = type;
            if (kind == DT_UNKNOWN) {
                struct stat info {};
                if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                kind = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : 0;
            }
            if (kind == DT_LNK) {
                // A link counts as the regular file it leads to inside the
                // project, looked up below the project's descriptor.
                const std::optional<struct stat> target = root.status(relative + name, true);
                if (!target || !S_ISREG(target->st_mode))
                    continue; // a link to a folder or out of the project
                kind = DT_REG;
            }
            if (kind == DT_DIR) {
                if (isSkippedFolder(name, rules))
                    continue;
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
                files.push_back(relative + name);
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

std::vector<std::string> walkProject(const ProjectRoot &root, WalkRules rules)
{
    ProjectFd top = root.openFolder(QStringLiteral("."));
    if (!top.isValid())
        return {};
    Walker walker{root, rules, {}, {}};
    walker.walk(top.fd.release());
    return std::move(walker.files);
}

std::vector<std::string> walkProject(const QString &projectPath, WalkRules rules)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(projectRootText(projectPath));
    return root ? walkProject(*root, rules) : std::vector<std::string>{};
}

} // namespace tandro
