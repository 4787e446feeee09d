#pragma once

#include "model/SystemColor.h"

#include <QString>

#include <optional>

// How a file's language is drawn beside its name (mentioned files, the
// mention suggestions): a symbol name and a named colour, from the language
// name compared without case.
namespace tandro::fileLanguageStyle {

// "swift" for Swift, "c.circle" for Objective-C and Objective-C++,
// "curlybraces" for C and C++, "doc.text" for anything else or none.
QString iconName(const std::optional<QString> &language);
// Orange, blue, purple as above; the secondary text colour otherwise.
SystemColor color(const std::optional<QString> &language);

} // namespace tandro::fileLanguageStyle
