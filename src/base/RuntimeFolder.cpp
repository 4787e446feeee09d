// Checking and making the private runtime folder: a real folder of this user that no one else may enter.
#include "base/RuntimeFolder.h"

#include "base/Error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::runtimeFolder {

namespace {

Error notPrivate(const QString &path, const QString &why)
{
    return Error(QStringLiteral("The folder %1 is not private: %2").arg(path, why));
}

} // namespace

void checkPrivate(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat: a link is judged as itself, never by what it points to.
    if (::lstat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            throw notPrivate(path, QStringLiteral("it does not exist"));
        throw notPrivate(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISLNK(info.st_mode))
        throw notPrivate(path, QStringLiteral("it is a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        throw notPrivate(path, QStringLiteral("it is not a folder"));
    if (info.st_uid != ::geteuid())
        throw notPrivate(path, QStringLiteral("it belongs to another user (id %1)").arg(info.st_uid));
    if ((info.st_mode & 0077) != 0)
        throw notPrivate(path, QStringLiteral("others may open it (mode %1)")
                                   .arg(static_cast<uint>(info.st_mode & 07777), 4, 8, QLatin1Char('0')));
}

QString makePrivate(const QString &path)
{
    // mkdir never follows a link at the name, and umask can only take bits away from 0700.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw notPrivate(path, QString::fromLocal8Bit(std::strerror(errno)));
    checkPrivate(path);
    return path;
}

QString privateFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        try {
            checkPrivate(runtime);
            return QDir::cleanPath(runtime);
        } catch (const Error &) {
            // Expected: a runtime folder others may enter is passed over for the app's own one.
        }
    }
    return makePrivate(QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tandro-") + QString::number(::geteuid()));
}

} // namespace tandro::runtimeFolder
