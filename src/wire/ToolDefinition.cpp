#include "wire/ToolDefinition.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

using ParameterItem = ToolDefinition::ParameterItem;
using Property = ToolDefinition::ParameterProperty;
using Parameters = ToolDefinition::ToolParameters;
using ToolFunction = ToolDefinition::ToolFunction;

constexpr wire::Field<ParameterItem> parameterItemFields[] = {
    wire::field<&ParameterItem::type>(u"type"),
};

constexpr wire::Field<Property> propertyFields[] = {
    wire::field<&Property::type>(u"type"),
    wire::field<&Property::description>(u"description"),
    wire::field<&Property::enumValues>(u"enum"),
    wire::field<&Property::items, wire::Object<parameterItemFields>>(u"items"),
};

constexpr wire::Field<Parameters> parametersFields[] = {
    wire::field<&Parameters::type>(u"type"),
    wire::field<&Parameters::properties, wire::Map<wire::Object<propertyFields>>>(u"properties"),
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

} // namespace

QJsonObject ToolDefinition::toJson() const { return wire::toJson(definitionFields, *this); }
ToolDefinition ToolDefinition::fromJson(const QJsonObject &object) { return wire::read(definitionFields, object); }

} // namespace tandro
