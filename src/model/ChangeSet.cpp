#include "model/ChangeSet.h"

#include "wire/WireRecord.h"

namespace tandro {

QString rawValue(DiffLineType type)
{
    switch (type) {
    case DiffLineType::removed: return QStringLiteral("removed");
    case DiffLineType::added: return QStringLiteral("added");
    case DiffLineType::unchanged: break;
    }
    return QStringLiteral("unchanged");
}

std::optional<DiffLineType> diffLineTypeFromRaw(QStringView raw)
{
    if (raw == u"removed")
        return DiffLineType::removed;
    if (raw == u"added")
        return DiffLineType::added;
    if (raw == u"unchanged")
        return DiffLineType::unchanged;
    return std::nullopt;
}

namespace {

using Summary = CodeChangeSummary;

constexpr wire::Field<DiffLine> lineFields[] = {
    wire::field<&DiffLine::id>(u"id"),
    wire::field<&DiffLine::content>(u"content"),
    wire::field<&DiffLine::type, wire::Enum<DiffLineType, &diffLineTypeFromRaw, &rawValue>>(u"type"),
    wire::field<&DiffLine::lineNumber>(u"lineNumber"),
};

constexpr wire::Field<Summary> summaryFields[] = {
    wire::field<&Summary::id>(u"id"),
    wire::field<&Summary::fileName>(u"fileName"),
    wire::field<&Summary::filePath>(u"filePath"),
    wire::field<&Summary::additions>(u"additions"),
    wire::field<&Summary::deletions>(u"deletions"),
    wire::field<&Summary::codeSnippet>(u"codeSnippet"),
    wire::field<&Summary::startingLine>(u"startingLine"),
    wire::field<&Summary::suggestionType>(u"suggestionType"),
    wire::field<&Summary::originalCode>(u"originalCode"),
    wire::field<&Summary::diffLines>(u"diffLines"),
};

constexpr wire::Field<ChangeSet> changeSetFields[] = {
    wire::field<&ChangeSet::id>(u"id"),
    wire::field<&ChangeSet::changes>(u"changes"),
};

} // namespace

QJsonObject DiffLine::toJson() const { return wire::toJson(lineFields, *this); }
DiffLine DiffLine::fromJson(const QJsonObject &object) { return wire::read(lineFields, object); }

QJsonObject Summary::toJson() const { return wire::toJson(summaryFields, *this); }
Summary Summary::fromJson(const QJsonObject &object) { return wire::read(summaryFields, object); }

QJsonObject ChangeSet::toJson() const { return wire::toJson(changeSetFields, *this); }
ChangeSet ChangeSet::fromJson(const QJsonObject &object) { return wire::read(changeSetFields, object); }

} // namespace tandro
