// Reading a file's modification time to the millisecond, in UTC.
#include "base/FileTimes.h"

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

namespace tandro {

QDateTime fileModificationTime(const struct stat &info)
{
    const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1'000'000;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

std::optional<QDateTime> fileModificationTime(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return fileModificationTime(info);
}

} // namespace tandro
