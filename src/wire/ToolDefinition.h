// ToolDefinition: one tool offered to the model in the function-tool form, schemas nesting.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tandro {

// One tool offered to the model, in the function-tool form of chat APIs.
// Absent optional members are left out of the JSON, never written as null;
// present but empty maps and lists are written as {} and [].
struct ToolDefinition {
    struct ParameterProperty;

    // The element schema of an array: a whole schema of its own (an array of
    // objects keeps its members' names), held by pointer so schemas can nest.
    // Empty when the array names no element schema.
    class ParameterItem {
    public:
        ParameterItem() = default;
        ParameterItem(std::nullopt_t) {}
        // Elements of a plain type ("string").
        explicit ParameterItem(QString type);
        ParameterItem(ParameterProperty schema);

        explicit operator bool() const { return m_schema != nullptr; }
        const ParameterProperty &operator*() const { return *m_schema; }
        const ParameterProperty *operator->() const { return m_schema.get(); }
        bool operator==(const ParameterItem &other) const;

    private:
        std::shared_ptr<const ParameterProperty> m_schema;
    };

    // One parameter's JSON schema. Objects name their members and which are
    // required; arrays their elements, to any depth.
    struct ParameterProperty {
        using Items = ParameterItem;

        QString type;
        std::optional<QString> description = {};
        std::optional<QStringList> enumValues = {}; // JSON key "enum"
        ParameterItem items = {};
        std::optional<QMap<QString, ParameterProperty>> properties = {};
        std::optional<QStringList> required = {};
        std::optional<QJsonValue> defaultValue = {}; // JSON key "default"
        // Member by member (written out: a defaulted one cannot see through
        // the map of its own type).
        bool operator==(const ParameterProperty &other) const;

        // The schema's JSON form: "type", then whichever of "description",
        // "enum", "items", "properties", "required" and "default" it has.
        QJsonObject toJson() const;
        static ParameterProperty fromJson(const QJsonObject &object);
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
