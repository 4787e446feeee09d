#include "model/MentionedFileInfo.h"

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

} // namespace tandro
