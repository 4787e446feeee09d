#pragma once

#include <QString>

namespace tandro {

// The language of a file or of a code selection.
enum class ProgrammingLanguage { swift, objectiveC, c, cpp, unknown };

// "Swift", "Objective-C", "C", "C++", "Unknown".
QString displayName(ProgrammingLanguage language);

} // namespace tandro
