#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct stat;

// Modification times of indexed files, as the index stores them: UTC, to the
// millisecond (what the stored text holds), so that a stored time equals the
// file's own time when read back.
namespace tandro {

QDateTime fileModificationTime(const struct stat &info);
// The time of the file at the path (links followed); none when it cannot be read.
std::optional<QDateTime> fileModificationTime(const QString &path);

} // namespace tandro
