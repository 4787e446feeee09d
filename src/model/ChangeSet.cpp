// The stored names of diff lines, change-set states and Undo choices, and the change records' JSON.
#include "model/ChangeSet.h"

#include "model/EnumNames.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// These texts are what stored chats contain, separate from the enumerator names: an enumerator can
// be renamed freely, but a changed text no longer matches chats saved with the old one. The number
// in the type is the row count, so a fourth kind of line needs both a new row and a 4.
constexpr EnumNames<DiffLineType, 3> diffLineTypes{{
    {DiffLineType::removed, u"removed"},
    {DiffLineType::added, u"added"},
    {DiffLineType::unchanged, u"unchanged"},
}};

constexpr EnumNames<ChangeSetState, 2> changeSetStates{{
    {ChangeSetState::applied, u"applied"},
    {ChangeSetState::undone, u"undone"},
}};

constexpr EnumNames<EditedFilesChoice, 2> editedFilesChoices{{
    {EditedFilesChoice::undoAnyway, u"undoAnyway"},
    {EditedFilesChoice::keepEdits, u"keepEdits"},
}};

} // namespace

QString rawValue(DiffLineType type) { return rawOf(diffLineTypes, type); }
// The result is optional because the text comes from outside the program and may match no row.
std::optional<DiffLineType> diffLineTypeFromRaw(QStringView raw) { return fromRaw(diffLineTypes, raw); }
QString rawValue(ChangeSetState state) { return rawOf(changeSetStates, state); }
std::optional<ChangeSetState> changeSetStateFromRaw(QStringView raw) { return fromRaw(changeSetStates, raw); }
QString rawValue(EditedFilesChoice choice) { return rawOf(editedFilesChoices, choice); }
std::optional<EditedFilesChoice> editedFilesChoiceFromRaw(QStringView raw) { return fromRaw(editedFilesChoices, raw); }

namespace {

using Summary = CodeChangeSummary;

// The type goes through the two functions named in its row: DiffLineType::added is written as
// "added" by rawValue, and "added" is turned back by diffLineTypeFromRaw. rawValue has three
// overloads in this file, and the enum named first in wire::Enum tells which one is meant.
constexpr wire::Field<DiffLine> lineFields[] = {
    wire::field<&DiffLine::id>(u"id"),
    wire::field<&DiffLine::content>(u"content"),
    wire::field<&DiffLine::type, wire::Enum<DiffLineType, &diffLineTypeFromRaw, &rawValue>>(u"type"),
    wire::field<&DiffLine::lineNumber>(u"lineNumber"),
};

// suggestionType is plain text without a name table, so a directive verb is kept as written, even
// one this code does not know.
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

// Both enum members are optional in the struct, so a change set that was only suggested stays
// distinct from one that is applied or undone.
constexpr wire::Field<ChangeSet> changeSetFields[] = {
    wire::field<&ChangeSet::id>(u"id"),
    wire::field<&ChangeSet::changes>(u"changes"),
    wire::field<&ChangeSet::state, wire::Enum<ChangeSetState, &changeSetStateFromRaw, &rawValue>>(u"state"),
    wire::field<&ChangeSet::editedFilesChoice,
                wire::Enum<EditedFilesChoice, &editedFilesChoiceFromRaw, &rawValue>>(u"editedFilesChoice"),
};

} // namespace

QJsonObject DiffLine::toJson() const { return wire::toJson(lineFields, *this); }
DiffLine DiffLine::fromJson(const QJsonObject &object) { return wire::read(lineFields, object); }

// Summary is this file's alias for CodeChangeSummary, so these are the members the header
// declares.
QJsonObject Summary::toJson() const { return wire::toJson(summaryFields, *this); }
Summary Summary::fromJson(const QJsonObject &object) { return wire::read(summaryFields, object); }

QJsonObject ChangeSet::toJson() const { return wire::toJson(changeSetFields, *this); }
ChangeSet ChangeSet::fromJson(const QJsonObject &object) { return wire::read(changeSetFields, object); }

} // namespace tandro
