// Searching upward for the project root and through the tree for a file, skipping build output.
#include "xcode/XcodeProjectFiles.h"

#include "base/ProjectRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::xcode {

namespace {

// Counts the starting folder too: the search looks at that folder and at most nine above it.
constexpr int kProjectRootSearchDepth = 10;

// Compares whole path components with their exact case: "/p/build/a.c" is skipped,
// "/p/builder/a.c" is not.
bool hasSkippedProjectFolder(const QString &path)
{
    static const QStringList skippedProjectFolders = {"build", "Build", "DerivedData", ".build", "Pods", "Carthage"};
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(components.begin(), components.end(),
                       [](const QString &c) { return skippedProjectFolders.contains(c); });
}

// Looks only at what follows the last dot: "Shop.xcodeproj" is a package, "Shop.app.old" is not. A
// package is not entered, but its own name can still match the search.
bool isPackageDirectory(const QString &name)
{
    static const QStringList packageSuffixes = {"xcodeproj", "xcworkspace", "app", "bundle", "framework",
                                                "xcassets", "playground", "xcframework"};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && packageSuffixes.contains(name.mid(dot + 1));
}

// Depth-first, in name order; hidden entries, links and package contents are
// not entered. The walk descends by folder descriptors from the one it was
// given (owned), so a folder swapped for a link while it runs is skipped.
std::optional<QString> searchTreeForFile(const QString &fileName, int folderFd, const QString &directory)
{
    // On success the directory stream takes over the descriptor and closedir releases it; on
    // failure it still belongs to this function, which has to close it.
    DIR *dir = fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return std::nullopt;
    }
    struct Entry {
        QString name;
        QByteArray bytes;
        unsigned char type;
    };
    std::vector<Entry> entries;
    // Borrowed from the stream and valid only until closedir, so all lookups relative to this
    // folder happen before that.
    const int fd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') // hidden, "." and ".."
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type in the entry, so it is looked up without
        // following links. An entry that has vanished in the meantime is left out.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK)
            continue;
        // Keeps the raw bytes beside the decoded name: sorting and comparing use the text, while
        // openat needs the name exactly as the folder holds it.
        entries.push_back({QFile::decodeName(entry->d_name), QByteArray(entry->d_name), type});
    }
    // readdir promises no order. Sorting makes the choice among files of the same name repeatable:
    // "A/x.c" is found before "x.c" beside it, since folder "A" is entered first.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    std::optional<QString> found;
    for (const Entry &entry : entries) {
        const QString path = directory + QLatin1Char('/') + entry.name;
        if (hasSkippedProjectFolder(path))
            continue;
        if (entry.name == fileName) {
            found = path;
            break;
        }
        if (entry.type == DT_DIR && !isPackageDirectory(entry.name)) {
            ProjectRoot::runStepHook("walk", path);
            // Opens relative to the parent's descriptor and fails if the name is no longer a real
            // folder; that entry is then skipped and the walk goes on.
            const int child =
                openat(fd, entry.bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (child < 0)
                continue;
            // The recursive call takes over the child descriptor and closes it on each of its
            // paths, so it must not be closed here.
            found = searchTreeForFile(fileName, child, path);
            if (found)
                break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

std::optional<QString> findProjectRoot(const QString &pathOrUrl)
{
    QString path = pathOrUrl;
    if (path.startsWith(QLatin1String("file://"))) {
        const QUrl url(path, QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        path = url.path();
    }
    const QFileInfo start(path);
    if (!start.exists())
        return std::nullopt;
    QString directory = start.isDir() ? start.absoluteFilePath() : start.absolutePath();
    // For "/a/b/c/x.swift" this looks in "/a/b/c", then "/a/b", then "/a", and the nearest folder
    // holding a project or workspace wins. "/" has no components and ends the search unexamined.
    for (int i = 0; i < kProjectRootSearchDepth; ++i) {
        if (directory.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty())
            return std::nullopt;
        QDir dir(directory);
        if (!dir.isReadable())
            return std::nullopt;
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".xcodeproj")) || name.endsWith(QLatin1String(".xcworkspace")))
                return directory;
        }
        directory = QFileInfo(directory).absolutePath();
    }
    return std::nullopt;
}

std::optional<QString> findFile(const QString &fileName, const QString &directory)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(directory);
    ProjectFd top = root ? root->openFolder(QStringLiteral(".")) : ProjectFd{};
    if (!top.isValid())
        return std::nullopt;
    // Hands the descriptor over to the walk, which closes it; the absolute path serves only to
    // build the result and to test for skipped folders.
    return searchTreeForFile(fileName, top.fd.release(), QDir(directory).absolutePath());
}

std::optional<QString> findFileInProject(const QString &fileName, const QString &projectPath)
{
    // The project folder's own name is tried as a subfolder: for "/p/Shop" the order is "Sources",
    // "Source", "src", "Shop", then the whole tree. A file in one of these wins over one of the
    // same name elsewhere. With a trailing slash the name is empty and the project folder itself
    // is searched.
    const QString projectFolderName = projectPath.endsWith(QLatin1Char('/'))
                                          ? QString()
                                          : projectPath.section(QLatin1Char('/'), -1);
    const QStringList candidates = {"Sources", "Source", "src", projectFolderName};
    for (const QString &candidate : candidates) {
        const QString folder = candidate.isEmpty() ? projectPath : QDir(projectPath).filePath(candidate);
        if (auto found = findFile(fileName, folder))
            return found;
    }
    return findFile(fileName, projectPath);
}

std::optional<ProgrammingLanguage> languageForFile(const std::optional<QString> &fileName)
{
    if (!fileName)
        return std::nullopt;
    // Uses the part after the last dot in lower case, so "View.Test.SWIFT" is Swift. Headers
    // ending in "h" count as C, and an extension not listed gives no language.
    const QString extension = QFileInfo(*fileName).suffix().toLower();
    if (extension == QLatin1String("swift"))
        return ProgrammingLanguage::swift;
    if (extension == QLatin1String("m") || extension == QLatin1String("mm"))
        return ProgrammingLanguage::objectiveC;
    if (extension == QLatin1String("cpp") || extension == QLatin1String("cc") || extension == QLatin1String("cxx") ||
        extension == QLatin1String("c++"))
        return ProgrammingLanguage::cpp;
    if (extension == QLatin1String("c") || extension == QLatin1String("h"))
        return ProgrammingLanguage::c;
    return std::nullopt;
}

} // namespace tandro::xcode
