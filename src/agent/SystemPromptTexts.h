// The fixed texts of the system messages.
#pragma once

#include <QString>

// The fixed texts of the system messages.
namespace tandro::systemPromptTexts {

// The chat request's tool-usage section: begins with two line feeds and the
// heading "## Tool Usage Strategy", no line feed at its end.
const QString &toolUsageStrategy();

// The plan-mode section for plan mode (active) or agent mode.
QString planModeSection(bool isPlanMode);

// The persona and code-block format text put in front of requests on the
// user-key and Copilot routes.
const QString &byokSystemPrompt();

} // namespace tandro::systemPromptTexts
