// ImageAttachment: an image attached to a message, immutable and cheap to copy, with its format.
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace tandro {

enum class ImageMimeType { png, jpeg, gif, webp };

// "image/png", "image/jpeg", "image/gif", "image/webp".
QString rawValue(ImageMimeType type);
std::optional<ImageMimeType> imageMimeTypeFromRaw(QStringView raw);

// The format told from the first 12 bytes (PNG, JPEG, GIF, WebP); none for
// shorter data or anything else.
std::optional<ImageMimeType> detectImageMimeType(const QByteArray &data);

enum class ImageAttachmentErrorKind { couldNotCreateImage, unsupportedFormat };

class ImageAttachmentError : public KindError<ImageAttachmentError, ImageAttachmentErrorKind> {
public:
    using KindError::KindError;
    static ImageAttachmentError couldNotCreateImage();
    static ImageAttachmentError unsupportedFormat();
};

// An image attached to a message. Immutable and cheap to copy: copies share
// the bytes and the data URL, which is encoded once. Two attachments are equal
// exactly when their ids are.
//
// The domain value holds bytes only. Decoding them (checking a dropped or
// pasted image, showing it) is the graphical side's: ui/common/ImageAttachmentImage.h.
class ImageAttachment {
public:
    // A new attachment with a new id over bytes already known to be an image of
    // the given type.
    static ImageAttachment fromData(QByteArray data, ImageMimeType mimeType,
                                    std::optional<QString> fileName = std::nullopt);

    const QUuid &id() const;
    const QByteArray &data() const;
    ImageMimeType mimeType() const;
    const std::optional<QString> &fileName() const;
    qint64 fileSize() const;

    // "data:<mime type>;base64,<standard Base64 with padding>", computed once per attachment.
    const QString &dataUrl() const;

    // What the interface makes from the bytes to show them (the decoded image):
    // made by make on first use, once per attachment, and shared by its copies.
    const std::any &decoded(const std::function<std::any(const QByteArray &)> &make) const;

    bool operator==(const ImageAttachment &other) const { return id() == other.id(); }

    // {"id","data" (Base64),"mimeType","fileName" (when present),"fileSize"}.
    QJsonObject toJson() const;
    static ImageAttachment fromJson(const QJsonObject &object);

private:
    struct Data;
    explicit ImageAttachment(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

} // namespace tandro
