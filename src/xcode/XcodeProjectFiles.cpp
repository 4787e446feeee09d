#include "xcode/XcodeProjectFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace tandro::xcode {

namespace {

constexpr int kProjectRootSearchDepth = 10;

bool hasSkippedProjectFolder(const QString &path)
{
    static const QStringList skippedProjectFolders = {"build", "Build", "DerivedData", ".build", "Pods", "Carthage"};
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(components.begin(), components.end(),
                       [](const QString &c) { return skippedProjectFolders.contains(c); });
}

bool isPackageDirectory(const QFileInfo &info)
{
    static const QStringList packageSuffixes = {"xcodeproj", "xcworkspace", "app", "bundle", "framework",
                                                "xcassets", "playground", "xcframework"};
    return info.isDir() && packageSuffixes.contains(info.suffix());
}

// Depth-first, in name order; hidden entries and package contents are not entered.
std::optional<QString> searchTreeForFile(const QString &fileName, const QString &directory)
{
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (hasSkippedProjectFolder(path))
            continue;
        if (entry.fileName() == fileName)
            return path;
        if (entry.isDir() && !isPackageDirectory(entry)) {
            if (auto found = searchTreeForFile(fileName, path))
                return found;
        }
    }
    return std::nullopt;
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
    if (!QFileInfo::exists(directory))
        return std::nullopt;
    return searchTreeForFile(fileName, directory);
}

std::optional<QString> findFileInProject(const QString &fileName, const QString &projectPath)
{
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
