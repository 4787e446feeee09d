#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>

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
// the bytes, the decoded image and the data URL, which is encoded once.
// Two attachments are equal exactly when their ids are.
class ImageAttachment {
public:
    // A new attachment with a new id. Throws ImageAttachmentError when the
    // bytes are not a readable image or not PNG, JPEG, GIF or WebP.
    static ImageAttachment create(QByteArray data, std::optional<QString> fileName = std::nullopt);

    const QUuid &id() const;
    // The decoded image for display; a null image when the bytes do not decode.
    QImage image() const;
    const QByteArray &data() const;
    ImageMimeType mimeType() const;
    const std::optional<QString> &fileName() const;
    qint64 fileSize() const;

    // "data:<mime type>;base64,<standard Base64 with padding>", computed once per attachment.
    const QString &dataUrl() const;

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
