// Making the settings page's tool and parameter records from the catalogue's definitions.
#include "agent/ToolRecords.h"

#include "agent/ToolCatalogue.h"

namespace tandro {

namespace {

// Turns catalogue definitions into records for a settings list. Tool::make joins the display info,
// a one-line summary and a ToolParameter for each property.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

ToolParameter ToolParameter::make(const QString &name, const ToolDefinition::ParameterProperty &property,
                                  const ToolDefinition::ToolParameters &parameters)
{
    ToolParameter p;
    // Random on each call, so records made twice from one definition differ if it has parameters.
    p.id = QUuid::createUuid();
    p.name = name;
    p.type = property.type;
    p.description = property.description.value_or(QString());
    // Without a required list, no parameter is required.
    p.isRequired = parameters.required && parameters.required->contains(name);
    return p;
}

QString Tool::firstDescriptionLine(const QString &description)
{
    const QStringList lines = description.split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = trimSpacesAndTabs(line);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Reached only when every line is blank. Line feeds survive: " \n " gives "\n".
    return trimSpacesAndTabs(description);
}

Tool Tool::make(const ToolDefinition &definition, bool isEnabled)
{
    const auto info = ToolCatalogue::displayInfo(definition);
    Tool tool;
    tool.id = definition.function.name;
    tool.name = info.displayName;
    tool.description = firstDescriptionLine(definition.function.description);
    tool.isEnabled = isEnabled;
    tool.icon = info.icon;
    const auto &parameters = definition.function.parameters;
    if (parameters.properties) {
        // The map is walked in key order, so semantic_search lists "limit" before "query".
        for (auto it = parameters.properties->cbegin(); it != parameters.properties->cend(); ++it)
            tool.parameters.append(ToolParameter::make(it.key(), it.value(), parameters));
    }
    return tool;
}

} // namespace tandro
