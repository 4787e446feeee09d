#pragma once

#include <QString>

namespace tandro {

// One tool call made by the model. `arguments` is the JSON document the model
// produced, kept as text exactly as received.
struct ToolCall {
    struct FunctionCall {
        QString name;
        QString arguments;
        bool operator==(const FunctionCall &) const = default;
    };

    QString id;
    QString type = QStringLiteral("function");
    FunctionCall function;

    bool operator==(const ToolCall &) const = default;
};

} // namespace tandro
