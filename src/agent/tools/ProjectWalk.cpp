#include "agent/tools/ProjectWalk.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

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

// Whether a symbolic link's final target lies inside the project folder
// (physicalRoot: resolved, with a trailing "/").
bool leadsInside(const std::string &link, const std::string &physicalRoot)
{
    char *target = realpath(link.c_str(), nullptr);
    if (!target)
        return false;
    const std::string_view resolved(target);
    const bool inside = resolved.size() > physicalRoot.size() && resolved.starts_with(physicalRoot);
    free(target);
    return inside;
}

struct Walker {
    WalkRules rules;
    std::string physicalRoot; // the project folder with links resolved, with a trailing "/"
    std::vector<std::string> files;
    std::string absolute; // the folder being read, with a trailing "/"
    std::string relative; // the same relative to the project, "" or with a trailing "/"

    void walk()
    {
        DIR *dir = opendir(absolute.c_str());
        if (!dir)
            return;
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') // hidden, "." and ".."
                continue;
            entries.emplace_back(entry->d_name, entry->d_type);
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end());

        const bool topLevel = relative.empty();
        for (auto &[name, type] : entries) {
            unsigned char kind = type;
            if (kind == DT_LNK || kind == DT_UNKNOWN) {
                struct stat info {};
                const std::string path = absolute + name;
                const int rc = kind == DT_LNK ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
                if (rc != 0)
                    continue;
                if (S_ISREG(info.st_mode) && (type != DT_LNK || leadsInside(path, physicalRoot)))
                    kind = DT_REG;
                else if (S_ISDIR(info.st_mode) && type == DT_UNKNOWN)
                    kind = DT_DIR;
                else
                    continue; // a link to a folder or out of the project, a device, a socket, a pipe
            }
            if (kind == DT_DIR) {
                if (!topLevel && isSkippedFolder(name, rules))
                    continue;
                const size_t absSize = absolute.size();
                const size_t relSize = relative.size();
                absolute.append(name).push_back('/');
                relative.append(name).push_back('/');
                walk();
                absolute.resize(absSize);
                relative.resize(relSize);
            } else if (kind == DT_REG && !isSkippedFile(name, rules)) {
                files.push_back(relative + name);
            }
        }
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

std::vector<std::string> walkProject(const QString &projectPath, WalkRules rules)
{
    Walker walker{rules, {}, {}, QFile::encodeName(projectRootText(projectPath)).toStdString(), {}};
    if (walker.absolute.empty())
        return {};
    if (walker.absolute.back() != '/')
        walker.absolute.push_back('/');
    char *root = realpath(walker.absolute.c_str(), nullptr);
    if (!root)
        return {};
    walker.physicalRoot = root;
    free(root);
    if (walker.physicalRoot.back() != '/')
        walker.physicalRoot.push_back('/');
    walker.walk();
    return std::move(walker.files);
}

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t min;
        std::uint32_t value;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            value = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

} // namespace tandro
