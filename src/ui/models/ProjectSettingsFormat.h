// Texts the project pages format: file sizes in decimal units, relative times and a memory's tags.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Texts the project pages format: file sizes, relative times, and the tags
// of a memory as the editor sheet types them.
namespace tandro::ui {

// A file size in decimal units: "Zero KB", "1 byte", "812 bytes", "14 KB",
// "2.4 MB", "1.05 GB".
QString fileSizeText(qint64 bytes);

enum class RelativeUnitsStyle { abbreviated, full };
// The time from `now` to `date` in its largest whole unit: "5 min. ago",
// "2 days ago", "in 3 hr." (abbreviated), "5 minutes ago" (full).
QString relativeTimeText(const QDateTime &date, const QDateTime &now, RelativeUnitsStyle style);

// The tags typed as one text: cut at commas, each piece without spaces and
// tabs at either end (line breaks stay), empty pieces dropped; order,
// duplicates and letter case kept.
QStringList parseMemoryTags(const QString &text);
// The tags as the sheet shows them: joined with ", ".
QString joinMemoryTags(const QStringList &tags);

} // namespace tandro::ui
