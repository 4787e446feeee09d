// The languages' display and case names, and their stored one-key form.
#include "model/ProgrammingLanguage.h"

#include "base/CaseNames.h"
#include "wire/JsonForms.h"

namespace tandro {

namespace {

// Gives the languages their names and converts them to and from the stored one-key object.
// caseName supplies the key for both directions: toJson writes it, and the reader builds its
// accepted names by running this array through it. A new language therefore needs an entry here as
// well as a case in both switches, or it could be written but not read back.
constexpr ProgrammingLanguage allLanguages[] = {ProgrammingLanguage::swift, ProgrammingLanguage::objectiveC,
                                                ProgrammingLanguage::c, ProgrammingLanguage::cpp,
                                                ProgrammingLanguage::unknown};

} // namespace

QString displayName(ProgrammingLanguage language)
{
    // There is no default label, so a compiler can warn when a new case is left out; unknown
    // leaves the switch for the shared return below.
    switch (language) {
    case ProgrammingLanguage::swift: return QStringLiteral("Swift");
    case ProgrammingLanguage::objectiveC: return QStringLiteral("Objective-C");
    case ProgrammingLanguage::c: return QStringLiteral("C");
    case ProgrammingLanguage::cpp: return QStringLiteral("C++");
    case ProgrammingLanguage::unknown: break;
    }
    return QStringLiteral("Unknown");
}

// These names are stored keys, so changing one would make objects saved under the old name
// unreadable.
QString caseName(ProgrammingLanguage language)
{
    switch (language) {
    case ProgrammingLanguage::swift: return QStringLiteral("swift");
    case ProgrammingLanguage::objectiveC: return QStringLiteral("objectiveC");
    case ProgrammingLanguage::c: return QStringLiteral("c");
    case ProgrammingLanguage::cpp: return QStringLiteral("cpp");
    case ProgrammingLanguage::unknown: break;
    }
    return QStringLiteral("unknown");
}

QJsonObject toJson(ProgrammingLanguage language)
{
    return QJsonObject{{caseName(language), QJsonObject()}};
}

ProgrammingLanguage programmingLanguageFromJson(const QJsonObject &object)
{
    QStringList names;
    for (ProgrammingLanguage l : allLanguages)
        names.append(caseName(l));
    const QString name = jsonform::unionCase(object, names);
    // Called for its check alone, as the result is dropped: the inner value must be an object
    // although its members are not used. For "swift" the label passed along is Key "swift".
    jsonform::requiredObjectValue(object.value(name), QStringLiteral("Key \"%1\"").arg(name));
    return caseNamed(allLanguages, name, [](ProgrammingLanguage language) { return caseName(language); })
        .value_or(ProgrammingLanguage::unknown);
}

} // namespace tandro
