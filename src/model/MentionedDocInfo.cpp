// The JSON fields of a mentioned documentation page.
#include "model/MentionedDocInfo.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

constexpr wire::Field<MentionedDocInfo> docFields[] = {
    wire::field<&MentionedDocInfo::framework>(u"framework"),
    wire::field<&MentionedDocInfo::url>(u"url"),
};

} // namespace

QJsonObject MentionedDocInfo::toJson() const { return wire::toJson(docFields, *this); }
MentionedDocInfo MentionedDocInfo::fromJson(const QJsonObject &object) { return wire::read(docFields, object); }

} // namespace tandro
