// ToolCall: one tool call made by the model, its arguments kept as the text received.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tandro {

// One tool call made by the model. `arguments` is the JSON document the model
// produced, kept as text exactly as received (possibly empty).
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

    // {"id":…,"type":…,"function":{"name":…,"arguments":…}}; all five keys required.
    QJsonObject toJson() const;
    static ToolCall fromJson(const QJsonObject &object);

    static QJsonArray listToJson(const QList<ToolCall> &calls);
    // The whole list or an error: one bad element fails it.
    static QList<ToolCall> listFromJson(const QJsonArray &array);
};

} // namespace tandro
