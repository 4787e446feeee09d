#include "model/MentionedFileInfo.h"

#include "base/ByteCount.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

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
    return {QStringLiteral("“%1” is too large to mention: it is %2, and a mentioned file may hold at most %3.")
                .arg(fileName, formattedByteCount(bytes), formattedByteCount(MentionedFileInfo::maxContentBytes)),
            bytes};
}

MentionTooLargeError MentionTooLargeError::pastedText(qint64 bytes)
{
    return {QStringLiteral("The pasted text is too large to attach: it is %1, and an attached text may hold at most %2.")
                .arg(formattedByteCount(bytes), formattedByteCount(MentionedFileInfo::maxContentBytes)),
            bytes};
}

} // namespace tandro
