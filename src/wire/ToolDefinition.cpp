#include "wire/ToolDefinition.h"

#include "base/Json.h"

#include <QJsonArray>

namespace tandro {

namespace {

QJsonArray stringsToJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QStringList stringsFromJson(const QJsonArray &array, const QString &key)
{
    QStringList out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (!v.isString())
            json::fail(QStringLiteral("Key \"%1\" is not an array of texts").arg(key));
        out.append(v.toString());
    }
    return out;
}

std::optional<QStringList> optionalStrings(const QJsonObject &object, const QString &key)
{
    if (auto array = json::optional<QJsonArray>(object, key))
        return stringsFromJson(*array, key);
    return std::nullopt;
}

QJsonObject propertyToJson(const ToolDefinition::ParameterProperty &p)
{
    QJsonObject out;
    out.insert(QStringLiteral("type"), p.type);
    json::putOptional(out, QStringLiteral("description"), p.description);
    if (p.enumValues)
        out.insert(QStringLiteral("enum"), stringsToJson(*p.enumValues));
    if (p.items)
        out.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), p.items->type}});
    return out;
}

ToolDefinition::ParameterProperty propertyFromJson(const QJsonObject &object)
{
    ToolDefinition::ParameterProperty p;
    p.type = json::required<QString>(object, QStringLiteral("type"));
    p.description = json::optional<QString>(object, QStringLiteral("description"));
    p.enumValues = optionalStrings(object, QStringLiteral("enum"));
    if (auto items = json::optional<QJsonObject>(object, QStringLiteral("items")))
        p.items = ToolDefinition::ParameterItem{json::required<QString>(*items, QStringLiteral("type"))};
    return p;
}

} // namespace

QJsonObject ToolDefinition::toJson() const
{
    QJsonObject params;
    params.insert(QStringLiteral("type"), function.parameters.type);
    if (function.parameters.properties) {
        QJsonObject props;
        for (auto it = function.parameters.properties->cbegin(); it != function.parameters.properties->cend(); ++it)
            props.insert(it.key(), propertyToJson(it.value()));
        params.insert(QStringLiteral("properties"), props);
    }
    if (function.parameters.required)
        params.insert(QStringLiteral("required"), stringsToJson(*function.parameters.required));

    QJsonObject fn;
    fn.insert(QStringLiteral("name"), function.name);
    fn.insert(QStringLiteral("description"), function.description);
    fn.insert(QStringLiteral("parameters"), params);

    QJsonObject out;
    out.insert(QStringLiteral("type"), type);
    out.insert(QStringLiteral("function"), fn);
    return out;
}

ToolDefinition ToolDefinition::fromJson(const QJsonObject &object)
{
    ToolDefinition def;
    def.type = json::required<QString>(object, QStringLiteral("type"));
    const auto fn = json::required<QJsonObject>(object, QStringLiteral("function"));
    def.function.name = json::required<QString>(fn, QStringLiteral("name"));
    def.function.description = json::required<QString>(fn, QStringLiteral("description"));
    const auto params = json::required<QJsonObject>(fn, QStringLiteral("parameters"));
    def.function.parameters.type = json::required<QString>(params, QStringLiteral("type"));
    if (auto props = json::optional<QJsonObject>(params, QStringLiteral("properties"))) {
        QMap<QString, ParameterProperty> map;
        for (auto it = props->begin(); it != props->end(); ++it) {
            if (!it.value().isObject())
                json::fail(QStringLiteral("Property \"%1\" is not an object").arg(it.key()));
            map.insert(it.key(), propertyFromJson(it.value().toObject()));
        }
        def.function.parameters.properties = std::move(map);
    }
    def.function.parameters.required = optionalStrings(params, QStringLiteral("required"));
    return def;
}

} // namespace tandro
