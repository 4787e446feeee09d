// ProgrammingLanguage: the language of a file or of a code selection, with its names and stored form.
#pragma once

#include <QJsonObject>
#include <QString>

namespace tandro {

// The language of a file or of a code selection.
enum class ProgrammingLanguage { swift, objectiveC, c, cpp, unknown };

// "Swift", "Objective-C", "C", "C++", "Unknown".
QString displayName(ProgrammingLanguage language);

// The case name: "swift", "objectiveC", "c", "cpp", "unknown".
QString caseName(ProgrammingLanguage language);

// Stored form: {"swift":{}}. Reading needs exactly one of the five case names
// ("Invalid number of keys found, expected one." otherwise), ignores other keys
// and the members of the inner object, which must be an object.
QJsonObject toJson(ProgrammingLanguage language);
ProgrammingLanguage programmingLanguageFromJson(const QJsonObject &object);

} // namespace tandro
