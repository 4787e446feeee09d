// ErrorAnnotation: one build error or warning drawn beside a line of the editor.
#pragma once

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <optional>

namespace tandro {

// One build error or warning drawn beside a line of the editor.
struct ErrorAnnotation {
    enum class ErrorType { missingIdentifier, missingModule, importError, syntaxError, typeError, logicError, unknown };
    enum class ErrorSeverity { warning, error, criticalError };

    QString message;
    qint64 lineNumber = 0;
    std::optional<qint64> columnNumber;
    QString filePath;
    ErrorType errorType = ErrorType::unknown;
    ErrorSeverity severity = ErrorSeverity::error;
    std::optional<QPointF> screenPosition;
    bool isVisible = false;
    std::optional<QRectF> buttonFrame;

    // filePath:line:column, column 0 when unknown.
    QString id() const;

    // Equal when the ids and the messages are; kind, severity and the screen
    // fields take no part, so a moved annotation stays equal to itself.
    bool operator==(const ErrorAnnotation &other) const { return message == other.message && id() == other.id(); }
};

// "missing_identifier", …, "unknown".
QString rawValue(ErrorAnnotation::ErrorType type);
std::optional<ErrorAnnotation::ErrorType> errorTypeFromRaw(QStringView raw);
// "warning", "error", "critical_error".
QString rawValue(ErrorAnnotation::ErrorSeverity severity);
std::optional<ErrorAnnotation::ErrorSeverity> errorSeverityFromRaw(QStringView raw);

// Covers the id only.
inline size_t qHash(const ErrorAnnotation &annotation, size_t seed = 0) noexcept
{
    return qHash(annotation.id(), seed);
}

} // namespace tandro
