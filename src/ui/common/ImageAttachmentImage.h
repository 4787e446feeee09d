// The graphical side of image attachments: making one from dropped or pasted bytes, the decoded image.
#pragma once

#include "model/ImageAttachment.h"

#include <QImage>

// The graphical side of image attachments: the bytes decoded into an image.
namespace tandro::ui {

// A new attachment from the bytes of a dropped or pasted image. Throws
// ImageAttachmentError::couldNotCreateImage when the bytes do not decode and
// unsupportedFormat when they are not PNG, JPEG, GIF or WebP.
ImageAttachment createImageAttachment(QByteArray data, std::optional<QString> fileName = std::nullopt);

// The decoded image for display; a null image when the bytes do not decode.
// Decoded once per attachment; copies share the result.
QImage attachmentImage(const ImageAttachment &attachment);

} // namespace tandro::ui
