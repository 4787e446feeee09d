// CommandExecution: one run of an agent tool or a terminal command shown in the chat; generator errors.
#pragma once

#include "base/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <variant>

namespace tandro {

// One run of an agent tool or of a terminal command, shown in place in the chat.
struct CommandExecution {
    enum class Status { running, completed, failed, cancelled };

    // A tool run (with the tool's name and the arguments the model sent) or a
    // terminal run. JSON: {"tool":{"name":…,"arguments":…}} or {"terminal":{}}.
    struct ExecutionType {
        struct Tool {
            QString name;
            std::optional<QString> arguments;
            bool operator==(const Tool &) const = default;
        };
        struct Terminal {
            bool operator==(const Terminal &) const = default;
        };

        std::variant<Tool, Terminal> value;

        static ExecutionType tool(QString name, std::optional<QString> arguments = std::nullopt)
        {
            return {Tool{std::move(name), std::move(arguments)}};
        }
        static ExecutionType terminal() { return {Terminal{}}; }

        bool operator==(const ExecutionType &) const = default;

        QJsonObject toJson() const;
        static ExecutionType fromJson(const QJsonObject &object);
    };

    QUuid id;
    QString command;
    Status status = Status::running;
    std::optional<QString> output;
    std::optional<QString> errorMessage;
    QDateTime timestamp;
    ExecutionType type = ExecutionType::terminal();
    std::optional<QString> toolCallId;

    bool operator==(const CommandExecution &) const = default;

    // "Running", "Completed", "Failed", "Cancelled".
    static QString rawValue(Status status);
    static std::optional<Status> statusFromRaw(QStringView raw);

    // The timestamp is written as seconds since 2001-01-01 00:00:00 UTC.
    QJsonObject toJson() const;
    static CommandExecution fromJson(const QJsonObject &object);
};

enum class CommandErrorKind { featureDisabled, noCodeAvailable };

// The failure of a slash-command generator.
class CommandError : public KindError<CommandError, CommandErrorKind> {
public:
    using KindError::KindError;
    // "<feature> is disabled. Enable it in Settings > AI Features."
    static CommandError featureDisabled(const QString &featureName);
    static CommandError noCodeAvailable();
};

} // namespace tandro
