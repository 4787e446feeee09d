// ToolCatalogue: the eleven built-in agent tools as offered to models, with their names and icons.
#pragma once

#include "wire/ToolDefinition.h"

#include <QList>
#include <QString>

namespace tandro {

// The built-in agent tools as they are offered to models, with the names and
// icons under which the interface shows them. Running the tools is the
// business of the agent tools; the two plan tools are answered by the chat
// driver.
class ToolCatalogue {
public:
    struct DisplayInfo {
        QString displayName;
        // A symbol name of the icon set ("folder.fill").
        QString icon;
        bool operator==(const DisplayInfo &) const = default;
    };

    // The eleven built-in definitions, always in the same order: file_tree,
    // semantic_search, read_files, grep_project, execute_command, compile_app,
    // run_app, analyze_build_errors, save_memory, create_plan, update_plan_step.
    // Built once and shared.
    static const QList<ToolDefinition> &builtInTools();

    // The two plan tools of the list above.
    static const ToolDefinition &createPlanTool();
    static const ToolDefinition &updatePlanStepTool();

    // Display name and icon of a definition, keyed by its function name; any
    // other name gives the name capitalised and "wrench.and.screwdriver".
    static DisplayInfo displayInfo(const ToolDefinition &definition);

    // The name under which a call of the tool is shown: the tool-server form
    // for "mcp_" names, the catalogue's display name, or the name capitalised.
    static QString displayName(const QString &toolName);

    // In each word delimited by spaces, tabs or line breaks the first
    // character is upper-cased and the others lower-cased.
    static QString capitalized(const QString &text);
};

} // namespace tandro
