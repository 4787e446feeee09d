// An annotation's id, and the stored names of error types and severities.
#include "model/ErrorAnnotation.h"

#include "base/CaseNames.h"

namespace tandro {

namespace {

using Type = ErrorAnnotation::ErrorType;
using Severity = ErrorAnnotation::ErrorSeverity;

// Builds an annotation's id, and turns error types and severities into stored names and back. The
// names stand only in the two rawValue switches; the reading functions hand caseNamed an array of
// cases together with rawValue, so both directions use the same words. A new case therefore needs
// a place in its switch and in its array.
constexpr Type allTypes[] = {Type::missingIdentifier, Type::missingModule, Type::importError, Type::syntaxError,
                             Type::typeError, Type::logicError, Type::unknown};
constexpr Severity allSeverities[] = {Severity::warning, Severity::error, Severity::criticalError};

} // namespace

QString ErrorAnnotation::id() const
{
    return filePath + u':' + QString::number(lineNumber) + u':' + QString::number(columnNumber.value_or(0));
}

QString rawValue(ErrorAnnotation::ErrorType type)
{
    switch (type) {
    case Type::missingIdentifier: return QStringLiteral("missing_identifier");
    case Type::missingModule: return QStringLiteral("missing_module");
    case Type::importError: return QStringLiteral("import_error");
    case Type::syntaxError: return QStringLiteral("syntax_error");
    case Type::typeError: return QStringLiteral("type_error");
    case Type::logicError: return QStringLiteral("logic_error");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case Type::unknown: break;
    }
    return QStringLiteral("unknown");
}

std::optional<ErrorAnnotation::ErrorType> errorTypeFromRaw(QStringView raw)
{
    return caseNamed(allTypes, raw, [](Type type) { return rawValue(type); });
}

QString rawValue(ErrorAnnotation::ErrorSeverity severity)
{
    switch (severity) {
    case Severity::warning: return QStringLiteral("warning");
    case Severity::error: return QStringLiteral("error");
    case Severity::criticalError: break;
    }
    return QStringLiteral("critical_error");
}

std::optional<ErrorAnnotation::ErrorSeverity> errorSeverityFromRaw(QStringView raw)
{
    return caseNamed(allSeverities, raw, [](Severity severity) { return rawValue(severity); });
}

} // namespace tandro
