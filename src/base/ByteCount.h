#pragma once

#include <QString>
#include <QStringView>

namespace tandro {

// "20 MB", "512 KB", "1 byte": decimal units as file sizes are shown
// (kilobytes whole, megabytes to one decimal, larger units to two).
QString formattedByteCount(qint64 bytes);

// The length of the text in UTF-8, counted without encoding it.
qint64 utf8Length(QStringView text);

} // namespace tandro
