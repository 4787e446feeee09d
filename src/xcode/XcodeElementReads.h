// Reading an accessibility element's attributes as text or elements, telling failure from absence.
#pragma once

// Reading the attributes of an accessibility element, for the parts of
// XcodeObserver.

#include "xcode/XcodeObserver.h"

#include <QString>

#include <optional>

namespace tandro::xcodeReads {

// The attribute as text; *failed tells whether the read failed (rather than
// the attribute being absent).
inline std::optional<QString> readString(const ax::ElementPtr &element, const char *attribute, bool *failed = nullptr)
{
    const ax::Read read = element->attribute(QString::fromLatin1(attribute));
    if (failed)
        *failed = read.failed();
    return read.as<QString>();
}

inline ax::ElementPtr readElement(const ax::ElementPtr &element, const char *attribute, bool *failed = nullptr)
{
    const ax::Read read = element->attribute(QString::fromLatin1(attribute));
    if (failed)
        *failed = read.failed();
    return read.as<ax::ElementPtr>().value_or(nullptr);
}

// The context of a project whose editor shows no source file.
inline CodeContext projectOnlyContext(const QString &projectPath)
{
    CodeContext context;
    context.projectPath = projectPath;
    return context;
}

} // namespace tandro::xcodeReads
