// Files' modification times as stored: UTC to the millisecond, so a stored time reads back equal.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct stat;

// Modification times of files as they are stored (the code index keeps
// them): UTC, to the millisecond, so that a stored time equals the file's own
// time when read back.
namespace tandro {

QDateTime fileModificationTime(const struct stat &info);
// The time of the file at the path (links followed); none when it cannot be read.
std::optional<QDateTime> fileModificationTime(const QString &path);

} // namespace tandro
