// CompletionRequest: the body of a chat completion request to the backend.
#pragma once

#include "wire/MessagePayload.h"
#include "wire/ToolDefinition.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tandro {

// The body of a chat completion request to the backend. Absent members are
// left out; a present but empty tool list is written as "tools":[].
struct CompletionRequest {
    QString model;
    QList<MessagePayload> messages;
    std::optional<qint64> max_tokens;
    std::optional<double> temperature;
    bool stream = true;
    std::optional<QList<ToolDefinition>> tools;
    std::optional<QString> tool_choice;
    std::optional<QString> intent;
    std::optional<bool> thinking_mode;

    // Fails (json::JsonError) when the temperature is not a finite number.
    QJsonObject toJson() const;
    QByteArray toBytes() const;
    static CompletionRequest fromJson(const QJsonObject &object);
};

} // namespace tandro
