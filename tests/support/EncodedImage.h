// A small red test image encoded in a given file format.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace tandro::test {

// An 8 × 6 red image in the given file format ("PNG", "JPEG", "BMP", …).
// Tests that use it link Qt Gui.
inline QByteArray encodedImage(const char *format)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write %s", format);
    return bytes;
}

} // namespace tandro::test
