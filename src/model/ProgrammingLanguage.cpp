#include "model/ProgrammingLanguage.h"

namespace tandro {

QString displayName(ProgrammingLanguage language)
{
    switch (language) {
    case ProgrammingLanguage::swift: return QStringLiteral("Swift");
    case ProgrammingLanguage::objectiveC: return QStringLiteral("Objective-C");
    case ProgrammingLanguage::c: return QStringLiteral("C");
    case ProgrammingLanguage::cpp: return QStringLiteral("C++");
    case ProgrammingLanguage::unknown: break;
    }
    return QStringLiteral("Unknown");
}

} // namespace tandro
