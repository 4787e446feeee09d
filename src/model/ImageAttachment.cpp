// Image formats told from their first bytes, and an attachment's shared data and its data URL made once.
#include "model/ImageAttachment.h"

#include "base/Json.h"
#include "wire/JsonForms.h"

#include <mutex>

namespace tandro {

// Shared by all copies of one attachment. What is derived from the bytes is
// made on first use, once, also when copies are used from several threads.
struct ImageAttachment::Data {
    QUuid id;
    QByteArray data;
    ImageMimeType mimeType = ImageMimeType::png;
    std::optional<QString> fileName;
    // Kept apart from the bytes: fromData takes it from their count, fromJson from the stored
    // field.
    qint64 fileSize = 0;

    // Attachments hold this struct as const, so what is filled in later has to be mutable. Each
    // result has its own flag, so asking for the URL does not decode the image, nor the other way
    // round.
    mutable std::once_flag decodedOnce;
    mutable std::any decoded;
    mutable std::once_flag urlOnce;
    mutable QString dataUrl;
};

QString rawValue(ImageMimeType type)
{
    switch (type) {
    case ImageMimeType::png: return QStringLiteral("image/png");
    case ImageMimeType::jpeg: return QStringLiteral("image/jpeg");
    case ImageMimeType::gif: return QStringLiteral("image/gif");
    case ImageMimeType::webp: break;
    }
    return QStringLiteral("image/webp");
}

std::optional<ImageMimeType> imageMimeTypeFromRaw(QStringView raw)
{
    for (ImageMimeType t : {ImageMimeType::png, ImageMimeType::jpeg, ImageMimeType::gif, ImageMimeType::webp})
        if (raw == rawValue(t))
            return t;
    return std::nullopt;
}

std::optional<ImageMimeType> detectImageMimeType(const QByteArray &data)
{
    // The WebP test reads up to b[11], so this check must come before any byte is looked at.
    if (data.size() < 12)
        return std::nullopt;
    // Plain char may be signed, and a byte such as 0x89 would then be negative and match no case.
    const auto *b = reinterpret_cast<const unsigned char *>(data.constData());
    switch (b[0]) {
    case 0x89:
        if (b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47)
            return ImageMimeType::png;
        break;
    case 0xFF:
        if (b[1] == 0xD8 && b[2] == 0xFF)
            return ImageMimeType::jpeg;
        break;
    case 0x47:
        if (b[1] == 0x49 && b[2] == 0x46 && b[3] == 0x38)
            return ImageMimeType::gif;
        break;
    case 0x52:
        // Bytes 4 to 7 are skipped as they may hold anything; the first four alone do not settle
        // the format, so bytes 8 to 11 must match too.
        if (b[1] == 0x49 && b[2] == 0x46 && b[3] == 0x46 && b[8] == 0x57 && b[9] == 0x45 && b[10] == 0x42 &&
            b[11] == 0x50)
            return ImageMimeType::webp;
        break;
    default:
        break;
    }
    return std::nullopt;
}

ImageAttachmentError ImageAttachmentError::couldNotCreateImage()
{
    return {Kind::couldNotCreateImage, QStringLiteral("Could not create image from data")};
}

ImageAttachmentError ImageAttachmentError::unsupportedFormat()
{
    return {Kind::unsupportedFormat, QStringLiteral("Unsupported image format. Please use PNG, JPEG, GIF, or WebP.")};
}

ImageAttachment ImageAttachment::fromData(QByteArray data, ImageMimeType mimeType, std::optional<QString> fileName)
{
    auto d = std::make_shared<Data>();
    // A new id each time: two attachments made from the same bytes are not equal, while copies of
    // one are.
    d->id = QUuid::createUuid();
    // The size has to be read before the next line moves the bytes away.
    d->fileSize = data.size();
    d->data = std::move(data);
    d->mimeType = mimeType;
    d->fileName = std::move(fileName);
    return ImageAttachment(std::move(d));
}

// The references returned here and below point into the shared data, and hold only while some copy
// of the attachment is alive.
const QUuid &ImageAttachment::id() const { return d->id; }
const QByteArray &ImageAttachment::data() const { return d->data; }
ImageMimeType ImageAttachment::mimeType() const { return d->mimeType; }
const std::optional<QString> &ImageAttachment::fileName() const { return d->fileName; }
qint64 ImageAttachment::fileSize() const { return d->fileSize; }

const QString &ImageAttachment::dataUrl() const
{
    // Threads that arrive during the first call wait for it, and later ones find the text
    // finished.
    std::call_once(d->urlOnce, [this] {
        const QString prefix = QStringLiteral("data:") + rawValue(d->mimeType) + QStringLiteral(";base64,");
        const QByteArray base64 = d->data.toBase64();
        QString url;
        // Sized ahead so that the long text is not moved while it grows: 3000 bytes of PNG need 22
        // characters of prefix and 4000 of Base64.
        url.reserve(prefix.size() + base64.size());
        url.append(prefix).append(QLatin1StringView(base64));
        d->dataUrl = std::move(url);
    });
    return d->dataUrl;
}

const std::any &ImageAttachment::decoded(const std::function<std::any(const QByteArray &)> &make) const
{
    // Only the first call's make is run; later calls get its result whatever they pass. If make
    // throws, nothing is kept and the next call tries again. It must not call decoded on the same
    // attachment, which would wait for itself.
    std::call_once(d->decodedOnce, [&] { d->decoded = make(d->data); });
    return d->decoded;
}

QJsonObject ImageAttachment::toJson() const
{
    // Takes the Base64 text from the data URL rather than encoding again, so writing an attachment
    // also creates and keeps its URL. The first comma ends the prefix, and Base64 contains none;
    // for a PNG it is at 21 and the data starts at 22.
    const QString &url = dataUrl();
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    QJsonObject out;
    json::put(out, QStringLiteral("id"), d->id);
    out.insert(QStringLiteral("data"), url.mid(comma + 1));
    out.insert(QStringLiteral("mimeType"), rawValue(d->mimeType));
    json::putOptional(out, QStringLiteral("fileName"), d->fileName);
    out.insert(QStringLiteral("fileSize"), d->fileSize);
    return out;
}

ImageAttachment ImageAttachment::fromJson(const QJsonObject &object)
{
    auto d = std::make_shared<Data>();
    // The stored id is kept, so an attachment read back equals the one that was written.
    d->id = json::required<QUuid>(object, QStringLiteral("id"));
    const QString base64 = json::required<QString>(object, QStringLiteral("data"));
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoder accepts text without its padding, so the length is checked as well: "QUI" would
    // decode to two bytes but is refused, "QUI=" is taken.
    if (!decoded || base64.size() % 4 != 0)
        json::fail(QStringLiteral("Key \"data\" is not Base64 data"));
    d->data = *std::move(decoded);
    d->mimeType = jsonform::requiredEnum(object, QStringLiteral("mimeType"), &imageMimeTypeFromRaw);
    d->fileName = json::optional<QString>(object, QStringLiteral("fileName"));
    d->fileSize = json::required<qint64>(object, QStringLiteral("fileSize"));
    // Bytes that are no image still read: the attachment then shows an empty image.
    return ImageAttachment(std::move(d));
}

} // namespace tandro
