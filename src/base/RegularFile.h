// Reading a file only when it is a regular one, within an optional size ceiling; pipes refused at once.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tandro {

// A file's bytes with what its status said when it was opened.
struct RegularFileContents {
    QByteArray bytes;
    qint64 size = 0;
    QDateTime modifiedAt;
};

// Reads a file only when it is a regular one: it is opened without blocking
// and checked before anything is read, so a pipe or a device named like a
// source file is refused at once instead of waited on. With `maxBytes`, a
// larger file is refused (also one that grew since it was measured). Gives
// none and sets `failure` to the reason when the file is not read; a file
// refused for its size sets `tooLarge` (when given) to its size.
std::optional<RegularFileContents> readRegularFile(const QString &path, std::optional<qint64> maxBytes,
                                                   QString &failure, qint64 *tooLarge = nullptr);

// The same for a file already opened (without blocking, e.g. through
// `ProjectRoot`); takes over the descriptor and closes it.
std::optional<RegularFileContents> readRegularFile(int fd, std::optional<qint64> maxBytes, QString &failure,
                                                   qint64 *tooLarge = nullptr);

} // namespace tandro
