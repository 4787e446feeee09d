// AppError: a notice shown to the user as a toast, with its severity, details and retry key.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

enum class AppErrorSeverity { info, warning, error, critical };

// "info", "warning", "error", "critical".
QString rawValue(AppErrorSeverity severity);
std::optional<AppErrorSeverity> appErrorSeverityFromRaw(QStringView raw);

// A notice shown to the user as a toast. Two notices are the same notice
// exactly when their ids are equal.
struct AppError {
    QUuid id;
    AppErrorSeverity severity = AppErrorSeverity::error;
    QString title;
    QString message;
    std::optional<QString> technicalDetails; // only in the copied report
    QDateTime timestamp;
    std::optional<QUuid> retryId; // key of the queue's retry action, if any

    bool operator==(const AppError &other) const { return id == other.id; }

    // The report the copy button puts on the clipboard:
    //   [SEVERITY] title \n message [\n\n Technical Details:\n details] \n\n Timestamp: <local time>
    // The time is written in the user's locale, hours to seconds, without a date.
    QString detailedDescription() const;
};

} // namespace tandro
