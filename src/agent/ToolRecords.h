// A catalogue tool and its parameters as the agent tools settings page lists them, with its switch.
#pragma once

#include "wire/ToolDefinition.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace tandro {

// One parameter of a tool as the agent tools settings page lists it.
struct ToolParameter {
    QUuid id;
    QString name;
    // The JSON-schema type name from the catalogue ("string", "array", …).
    QString type;
    // Empty when the catalogue has none.
    QString description;
    bool isRequired = false;

    bool operator==(const ToolParameter &) const = default;

    // A new id; required exactly when the definition's required list names it.
    static ToolParameter make(const QString &name, const ToolDefinition::ParameterProperty &property,
                              const ToolDefinition::ToolParameters &parameters);
};

// One catalogue tool as the user sees it on the settings page, with its switch.
struct Tool {
    // The catalogue name, also the key of its enable setting.
    QString id;
    QString name;
    QString description;
    bool isEnabled = true;
    QString icon;
    QList<ToolParameter> parameters;

    // Equal when all fields are; parameters compare with their ids.
    bool operator==(const Tool &) const = default;

    // The first line (split at "\n") that is not empty once spaces and tabs are
    // trimmed from both ends, itself trimmed so; the whole text trimmed so when
    // every line is blank. Line breaks are not trimmed.
    static QString firstDescriptionLine(const QString &description);

    // One row per catalogue definition: display name and icon of the catalogue,
    // the first description line, one parameter per property.
    static Tool make(const ToolDefinition &definition, bool isEnabled);
};

} // namespace tandro
