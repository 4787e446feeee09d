// Opening a file without blocking and reading it only once its status shows a regular file in size.
#include "base/RegularFile.h"

#include "base/FileTimes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

QString largerThan(qint64 maxBytes)
{
    return QStringLiteral("The file is larger than %1 bytes").arg(maxBytes);
}

} // namespace

std::optional<RegularFileContents> readRegularFile(const QString &path, std::optional<qint64> maxBytes,
                                                   QString &failure, qint64 *tooLarge)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failure = qt_error_string(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        QFile described(path); // the platform's text for a folder
        described.open(QIODevice::ReadOnly);
        failure = described.errorString();
        return std::nullopt;
    }
    return readRegularFile(fd, maxBytes, failure, tooLarge);
}

std::optional<RegularFileContents> readRegularFile(int fd, std::optional<qint64> maxBytes, QString &failure,
                                                   qint64 *tooLarge)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        // For a folder, the text QFile gives when asked to open one.
        failure = folder ? QStringLiteral("file to open is a directory") : QStringLiteral("The file is not a regular file");
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        failure = file.errorString();
        return std::nullopt;
    }
    if (maxBytes && qint64(info.st_size) > *maxBytes) {
        failure = largerThan(*maxBytes);
        if (tooLarge)
            *tooLarge = qint64(info.st_size);
        return std::nullopt;
    }
    // With a limit, one byte past it is read: a file that grew since it was
    // measured is still refused rather than read whole.
    RegularFileContents contents;
    contents.bytes = maxBytes ? file.read(*maxBytes + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError) {
        failure = file.errorString();
        return std::nullopt;
    }
    if (maxBytes && contents.bytes.size() > *maxBytes) {
        failure = largerThan(*maxBytes);
        if (tooLarge)
            *tooLarge = std::max(qint64(info.st_size), *maxBytes + 1); // it grew since it was measured
        return std::nullopt;
    }
    contents.size = qint64(info.st_size);
    contents.modifiedAt = fileModificationTime(info);
    return contents;
}

} // namespace tandro
