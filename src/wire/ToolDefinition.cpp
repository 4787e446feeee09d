// The JSON fields of tool definitions, their nested parameter schemas and array element schemas.
#include "wire/ToolDefinition.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

using ParameterItem = ToolDefinition::ParameterItem;
using Property = ToolDefinition::ParameterProperty;
using Parameters = ToolDefinition::ToolParameters;
using ToolFunction = ToolDefinition::ToolFunction;

// Covers only the top level of a tool's parameters. Each schema inside the properties map is a
// ParameterProperty, whose own toJson and fromJson handle the levels below.
constexpr wire::Field<Parameters> parametersFields[] = {
    wire::field<&Parameters::type>(u"type"),
    wire::field<&Parameters::properties>(u"properties"),
    wire::field<&Parameters::required>(u"required"),
};

constexpr wire::Field<ToolFunction> toolFunctionFields[] = {
    wire::field<&ToolFunction::name>(u"name"),
    wire::field<&ToolFunction::description>(u"description"),
    wire::field<&ToolFunction::parameters, wire::Object<parametersFields>>(u"parameters"),
};

constexpr wire::Field<ToolDefinition> definitionFields[] = {
    wire::field<&ToolDefinition::type>(u"type"),
    wire::field<&ToolDefinition::function, wire::Object<toolFunctionFields>>(u"function"),
};

// The scalar keys of a parameter schema; the nested ones ("items",
// "properties") are read and written by hand, as their depth is the data's.
constexpr wire::Field<Property> propertyFields[] = {
    wire::field<&Property::type>(u"type"),
    wire::field<&Property::description>(u"description"),
    wire::field<&Property::enumValues>(u"enum"),
    wire::field<&Property::required>(u"required"),
    wire::field<&Property::defaultValue>(u"default"),
};

} // namespace

// Sets nothing but the type, so "string" yields an element schema written as {"type":"string"}.
// Even an empty type makes the item test true, because the pointer is set.
ToolDefinition::ParameterItem::ParameterItem(QString type)
{
    ParameterProperty schema;
    schema.type = std::move(type);
    m_schema = std::make_shared<const ParameterProperty>(std::move(schema));
}

// Copies of an item share this one schema, which is const so that no holder can change it for the
// others.
ToolDefinition::ParameterItem::ParameterItem(ParameterProperty schema)
    : m_schema(std::make_shared<const ParameterProperty>(std::move(schema)))
{
}

// Compares the schemas by value, so two items read separately from the same JSON are equal though
// their pointers differ.
bool ToolDefinition::ParameterItem::operator==(const ParameterItem &other) const
{
    // With either pointer null there is nothing to dereference: two empty items are equal, an
    // empty and a filled one are not.
    if (!m_schema || !other.m_schema)
        return !m_schema && !other.m_schema;
    return *m_schema == *other.m_schema;
}

// A member added to the struct must be added here too, or schemas differing only in it compare
// equal. Comparing items and properties leads back to this operator one level down. An absent list
// and an empty one count as different.
bool ToolDefinition::ParameterProperty::operator==(const ParameterProperty &other) const
{
    return type == other.type && description == other.description && enumValues == other.enumValues
        && items == other.items && properties == other.properties && required == other.required
        && defaultValue == other.defaultValue;
}

// Writes the flat keys from the table, then calls itself for the element schema and for each
// member, ending at schemas that have neither.
QJsonObject ToolDefinition::ParameterProperty::toJson() const
{
    QJsonObject out = wire::toJson(propertyFields, *this);
    if (items)
        out.insert(QStringLiteral("items"), items->toJson());
    // Tests for presence, not size: an object schema with an empty map still gets "properties":{}.
    if (properties) {
        QJsonObject members;
        for (auto it = properties->cbegin(); it != properties->cend(); ++it)
            members.insert(it.key(), it->toJson());
        out.insert(QStringLiteral("properties"), members);
    }
    return out;
}

// Recurses once per nested schema: an array of arrays of strings takes three calls, the innermost
// reading {"type":"string"}. Depth is bounded only by the input.
ToolDefinition::ParameterProperty ToolDefinition::ParameterProperty::fromJson(const QJsonObject &object)
{
    ParameterProperty p = wire::read(propertyFields, object);
    if (auto items = json::optional<QJsonObject>(object, QStringLiteral("items")))
        p.items = ParameterItem(fromJson(*items));
    if (auto members = json::optional<QJsonObject>(object, QStringLiteral("properties"))) {
        QMap<QString, ParameterProperty> map;
        for (auto it = members->begin(); it != members->end(); ++it) {
            const auto member = json::as<QJsonObject>(it.value());
            // The next line dereferences member, so this call has to leave the function by
            // failing. One bad member thus fails the whole schema instead of being dropped.
            if (!member)
                wire::failElement(QStringLiteral("properties"), json::kindName<QJsonObject>());
            map.insert(it.key(), fromJson(*member));
        }
        // Runs for an empty object as well, so {} comes back as a present, empty map, while a
        // missing key leaves the optional unset.
        p.properties = std::move(map);
    }
    return p;
}

QJsonObject ToolDefinition::toJson() const { return wire::toJson(definitionFields, *this); }
ToolDefinition ToolDefinition::fromJson(const QJsonObject &object) { return wire::read(definitionFields, object); }

} // namespace tandro
