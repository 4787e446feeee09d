// How a file's language is drawn beside its name: a symbol name and a named colour.
#pragma once

#include "model/ProgrammingLanguage.h"
#include "model/SystemColor.h"

#include <QString>

#include <optional>

// How a file's language is drawn beside its name: a symbol name and a named
// colour, from a language name (mentioned files, the mention suggestions) or
// from the editor's language (the focused file, captured code).
namespace tandro::fileLanguageStyle {

// "swift" for Swift, "c.circle" for Objective-C and Objective-C++,
// "curlybraces" for C and C++, "doc.text" for anything else or none.
QString iconName(const std::optional<QString> &language);
// Orange, blue, purple as above; the secondary text colour otherwise.
SystemColor color(const std::optional<QString> &language);

// The focused file's symbol: "swift", "doc.text.fill" for Objective-C,
// "curlybraces" for C and C++, "doc.text" for unknown or none.
QString focusedFileIconName(std::optional<ProgrammingLanguage> language);
// Captured code's symbol: as above, but "doc.text.fill" for unknown or none.
QString capturedCodeIconName(std::optional<ProgrammingLanguage> language);
// Orange, blue, purple as above; the secondary text colour otherwise.
SystemColor editorLanguageColor(std::optional<ProgrammingLanguage> language);

} // namespace tandro::fileLanguageStyle
