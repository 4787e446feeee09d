// File sizes as shown ("20 MB", "1 byte"), a size beside its limit, and a text's UTF-8 length.
#pragma once

#include <QString>
#include <QStringView>

#include <utility>

namespace tandro {

// "20 MB", "512 KB", "1 byte": decimal units as file sizes are shown
// (kilobytes whole, megabytes to one decimal, larger units to two).
QString formattedByteCount(qint64 bytes);

// A size and a limit as formattedByteCount writes them, or both in bytes
// ("10,000,001 bytes") where rounding would write them alike.
std::pair<QString, QString> distinctByteCounts(qint64 size, qint64 limit);

// The length of the text in UTF-8, counted without encoding it.
qint64 utf8Length(QStringView text);

} // namespace tandro
