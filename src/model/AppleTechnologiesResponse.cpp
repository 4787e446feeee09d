// The JSON fields of the documentation technologies index, read leniently as an outside format.
#include "model/AppleTechnologiesResponse.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Reference = AppleReference;
using Index = AppleTechnologiesResponse;

// Each table pairs a struct's members with their JSON keys. The same table serves both toJson and
// fromJson below, so a key changed in one row changes for reading and writing alike. The structs
// nest: the index holds sections, a section holds groups, a group holds symbols, and a symbol
// carries only an identifier.
constexpr wire::Field<AppleSymbolReference> symbolFields[] = {
    wire::field<&AppleSymbolReference::identifier>(u"identifier"),
};

constexpr wire::Field<AppleGroup> groupFields[] = {
    wire::field<&AppleGroup::title>(u"title"),
    wire::field<&AppleGroup::symbols>(u"symbols"),
};

constexpr wire::Field<AppleSection> sectionFields[] = {
    wire::field<&AppleSection::title>(u"title"),
    wire::field<&AppleSection::groups>(u"groups"),
};

constexpr wire::Field<AppleAbstractPart> abstractFields[] = {
    wire::field<&AppleAbstractPart::type>(u"type"),
    wire::field<&AppleAbstractPart::text>(u"text"),
};

// The abstract is a list of parts rather than one string, so its rows are in abstractFields.
constexpr wire::Field<Reference> referenceFields[] = {
    wire::field<&Reference::title>(u"title"),
    wire::field<&Reference::url>(u"url"),
    wire::field<&Reference::abstract>(u"abstract"),
    wire::field<&Reference::identifier>(u"identifier"),
    wire::field<&Reference::kind>(u"kind"),
    wire::field<&Reference::role>(u"role"),
};

// The keys inside references are data from the document, so no table names them; only the members
// of each value are listed, in referenceFields.
constexpr wire::Field<Index> indexFields[] = {
    wire::field<&Index::sections>(u"sections"),
    wire::field<&Index::references>(u"references"),
};

} // namespace

QJsonObject AppleSymbolReference::toJson() const { return wire::toJson(symbolFields, *this); }
AppleSymbolReference AppleSymbolReference::fromJson(const QJsonObject &object)
{
    return wire::read(symbolFields, object);
}

QJsonObject AppleGroup::toJson() const { return wire::toJson(groupFields, *this); }
AppleGroup AppleGroup::fromJson(const QJsonObject &object) { return wire::read(groupFields, object); }

QJsonObject AppleSection::toJson() const { return wire::toJson(sectionFields, *this); }
AppleSection AppleSection::fromJson(const QJsonObject &object) { return wire::read(sectionFields, object); }

QJsonObject AppleAbstractPart::toJson() const { return wire::toJson(abstractFields, *this); }
AppleAbstractPart AppleAbstractPart::fromJson(const QJsonObject &object) { return wire::read(abstractFields, object); }

// Reference is an alias local to this file, so this defines AppleReference::toJson, the member the
// header declares.
QJsonObject Reference::toJson() const { return wire::toJson(referenceFields, *this); }
Reference Reference::fromJson(const QJsonObject &object) { return wire::read(referenceFields, object); }

QJsonObject Index::toJson() const { return wire::toJson(indexFields, *this); }
Index Index::fromJson(const QJsonObject &object) { return wire::read(indexFields, object); }

// Goes from bytes to a JSON object and then through indexFields. Nothing is caught here, so an
// error thrown by either step reaches the caller and no partly filled index is returned.
AppleTechnologiesResponse AppleTechnologiesResponse::parse(const QByteArray &document)
{
    return fromJson(json::parseObject(document));
}

} // namespace tandro
