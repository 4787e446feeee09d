// Resolving paths physically (links, "." and "..", missing tails) to confine them to a project folder.
#include "base/ProjectPath.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <vector>

namespace tandro {

namespace {

// Linux follows at most 40 links while resolving one path.
constexpr int maxLinkDepth = 40;

QString parentOf(const QString &absolute)
{
    const qsizetype slash = absolute.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
}

QString join(const QString &dir, const QString &name)
{
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

// The raw target of a symbolic link, as stored (may be relative to the link's folder).
std::optional<QString> readLink(const QString &link)
{
    const QByteArray encoded = QFile::encodeName(link);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(encoded.constData(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

// Walks the components of an absolute path from the root as the kernel would,
// replacing each symbolic link by its resolved target. Below a component that
// does not exist nothing can be a link, so names there are joined as text; a
// ".." that climbs back out of the missing part returns to existing folders,
// whose later components are resolved again. `links` counts the links
// followed in the whole resolution, so a chain of links that each name the
// next twice ends after 40 of them, as the kernel's lookup does, instead of
// taking time that doubles per level.
std::optional<QString> resolve(const QString &absolute, int &links)
{
    QString current = QStringLiteral("/");
    bool exists = true;
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == u".")
            continue;
        if (part == u"..") {
            current = parentOf(current);
            if (!exists)
                exists = QFileInfo::exists(current);
            continue;
        }
        const QString next = join(current, part);
        if (!exists) {
            current = next;
            continue;
        }
        const QFileInfo info(next);
        if (info.isSymLink()) {
            if (++links > maxLinkDepth)
                return std::nullopt;
            const auto target = readLink(next);
            if (!target || target->isEmpty())
                return std::nullopt;
            auto resolved = resolve(QDir::isAbsolutePath(*target) ? *target : join(current, *target), links);
            if (!resolved)
                return std::nullopt;
            current = *resolved;
            exists = QFileInfo::exists(current);
        } else {
            current = next;
            exists = info.exists();
        }
    }
    return current;
}

bool isSameOrBelow(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return path.startsWith(prefix);
}

} // namespace

std::optional<QString> physicalPath(const QString &path)
{
    int links = 0;
    return resolve(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path), links);
}

std::optional<QString> resolveInProject(const QString &projectRoot, const QString &path)
{
    if (projectRoot.isEmpty())
        return std::nullopt;
    const auto root = physicalPath(projectRoot);
    if (!root)
        return std::nullopt;
    const QString combined = QDir::isAbsolutePath(path) ? path : join(QDir(projectRoot).absolutePath(), path);
    const auto resolved = physicalPath(combined);
    if (!resolved || !isSameOrBelow(*resolved, *root))
        return std::nullopt;
    return resolved;
}

bool isInsideProject(const QString &projectRoot, const QString &path)
{
    return resolveInProject(projectRoot, path).has_value();
}

} // namespace tandro
