// Byte counts written in decimal units, a size told from its limit where rounding hides it, UTF-8 lengths.
#include "base/ByteCount.h"

#include <QLocale>

namespace tandro {

QString formattedByteCount(qint64 bytes)
{
    const QLocale english(QLocale::English);
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : english.toString(bytes) + QStringLiteral(" bytes");
    // Kilobytes whole, megabytes to one decimal, larger units to two; trailing
    // zeros dropped.
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.5 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = english.toString(value, 'f', decimals);
    if (decimals > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

std::pair<QString, QString> distinctByteCounts(qint64 size, qint64 limit)
{
    QString sizeText = formattedByteCount(size);
    QString limitText = formattedByteCount(limit);
    if (sizeText == limitText) {
        const QLocale english(QLocale::English);
        sizeText = english.toString(size) + QStringLiteral(" bytes");
        limitText = english.toString(limit) + QStringLiteral(" bytes");
    }
    return {sizeText, limitText};
}

qint64 utf8Length(QStringView text)
{
    qint64 length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4; // the pair is one character of four bytes
            ++i;
        } else {
            length += 3; // a lone surrogate is written as U+FFFD
        }
    }
    return length;
}

} // namespace tandro
