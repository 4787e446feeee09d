// The JSON fields of a mentioned file, and the texts of a mention refused for its size.
#include "model/MentionedFileInfo.h"

#include "base/ByteCount.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Writes and reads a mentioned file through one field table, so both directions use the same keys,
// and words the errors for a file or a pasted text over the size limit. Both errors show the size
// beside the limit and keep the exact byte count for the caller.
constexpr wire::Field<MentionedFileInfo> fileFields[] = {
    wire::field<&MentionedFileInfo::fileName>(u"fileName"),
    wire::field<&MentionedFileInfo::filePath>(u"filePath"),
    wire::field<&MentionedFileInfo::content>(u"content"),
    wire::field<&MentionedFileInfo::language>(u"language"),
};

} // namespace

QJsonObject MentionedFileInfo::toJson() const { return wire::toJson(fileFields, *this); }
MentionedFileInfo MentionedFileInfo::fromJson(const QJsonObject &object) { return wire::read(fileFields, object); }

MentionTooLargeError::MentionTooLargeError(QString message, qint64 bytes) : Error(std::move(message)), m_bytes(bytes) {}

MentionTooLargeError MentionTooLargeError::file(const QString &fileName, qint64 bytes)
{
    const auto [size, limit] = distinctByteCounts(bytes, MentionedFileInfo::maxContentBytes);
    // All three texts go in with one arg call, so a file name that itself contains "%1" is shown
    // unchanged.
    return {QStringLiteral("%1 is too large to mention (the limit is %2): “%3”").arg(size, limit, fileName),
            bytes};
}

MentionTooLargeError MentionTooLargeError::pastedText(qint64 bytes)
{
    const auto [size, limit] = distinctByteCounts(bytes, MentionedFileInfo::maxContentBytes);
    return {QStringLiteral("%1 of pasted text is too large to attach (the limit is %2).").arg(size, limit),
            bytes};
}

} // namespace tandro
