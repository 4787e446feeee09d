#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tandro {

// One tool offered to the model, in the function-tool form of chat APIs.
// Absent optional members are left out of the JSON, never written as null;
// present but empty maps and lists are written as {} and [].
struct ToolDefinition {
    struct ParameterItem {
        QString type;
        bool operator==(const ParameterItem &) const = default;
    };

    struct ParameterProperty {
        QString type;
        std::optional<QString> description;
        std::optional<QStringList> enumValues; // JSON key "enum"
        std::optional<ParameterItem> items;
        bool operator==(const ParameterProperty &) const = default;
    };

    struct ToolParameters {
        QString type = QStringLiteral("object");
        std::optional<QMap<QString, ParameterProperty>> properties;
        std::optional<QStringList> required;
        bool operator==(const ToolParameters &) const = default;
    };

    struct ToolFunction {
        QString name;
        QString description;
        ToolParameters parameters;
        bool operator==(const ToolFunction &) const = default;
    };

    QString type = QStringLiteral("function");
    ToolFunction function;

    bool operator==(const ToolDefinition &) const = default;

    QJsonObject toJson() const;
    static ToolDefinition fromJson(const QJsonObject &object);
};

} // namespace tandro
