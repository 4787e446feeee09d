// Decodes an image attachment's bytes once, checking the format, and keeps the image for display.
#include "ui/common/ImageAttachmentImage.h"

namespace tandro::ui {

namespace {

std::any decodeImage(const QByteArray &data)
{
    return QImage::fromData(data);
}

} // namespace

ImageAttachment createImageAttachment(QByteArray data, std::optional<QString> fileName)
{
    QImage image = QImage::fromData(data);
    if (image.isNull())
        throw ImageAttachmentError::couldNotCreateImage();
    const auto mimeType = detectImageMimeType(data);
    if (!mimeType)
        throw ImageAttachmentError::unsupportedFormat();
    ImageAttachment attachment = ImageAttachment::fromData(std::move(data), *mimeType, std::move(fileName));
    // The image was decoded to check it: keep it for display.
    attachment.decoded([&image](const QByteArray &) { return std::any(std::move(image)); });
    return attachment;
}

QImage attachmentImage(const ImageAttachment &attachment)
{
    const QImage *image = std::any_cast<QImage>(&attachment.decoded(decodeImage));
    return image ? *image : QImage();
}

} // namespace tandro::ui
