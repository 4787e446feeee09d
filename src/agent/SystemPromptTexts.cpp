#include "agent/SystemPromptTexts.h"

namespace tandro::systemPromptTexts {

const QString &toolUsageStrategy()
{
    static const QString text = QStringLiteral(
        "\n\n## Tool Usage Strategy\n\n"
        "When exploring or searching the codebase, follow this priority:\n"
        "1. **semantic_search** \u2014 Use FIRST for understanding code by functionality. More powerful than keyword search.\n"
        "2. **grep_project** \u2014 Use for exact keyword or pattern matching.\n"
        "3. **file_tree** \u2014 Use to understand project structure.\n"
        "4. **read_files** \u2014 Use ONLY when you already know the exact file paths.\n"
        "\n"
        "Always prefer semantic_search over read_files for initial code exploration.");
    return text;
}

QString planModeSection(bool isPlanMode)
{
    static const QString activeOpening = QStringLiteral(
        "\n\n\n## Plan Mode (ACTIVE)\n\nYou MUST use the `create_plan` tool before making ANY changes to the "
        "codebase or executing tools. Every task, regardless of complexity, requires a plan to be created and "
        "approved by the user first.\n\n");
    static const QString activeClosing = QStringLiteral(
        "\n\n**IMPORTANT:** Do NOT skip planning. Always create a plan first, even for seemingly simple tasks.");
    static const QString agentOpening = QStringLiteral(
        "\n\n\n## Plan Mode\n\nWhen the user requests a complex task that involves 3 or more steps, or "
        "modifications across multiple files, you SHOULD use the `create_plan` tool to present a structured plan "
        "before making changes.\n\n");
    static const QString agentClosing = QStringLiteral(
        "\n\n**When NOT to use plan mode:**\n- Simple single-step tasks (quick fixes, one-line changes)\n"
        "- Direct questions or explanations\n- When the user explicitly says to skip planning");
    static const QString howTo = QStringLiteral(
        "\n**How to use plan mode:**\n"
        "1. Call `create_plan` with a title and an array of steps (each with a title and optional detail)\n"
        "2. Wait for the user to approve or reject the plan\n"
        "3. If approved, execute each step and call `update_plan_step` to report progress:\n"
        "   - Set status to \"in_progress\" when starting a step\n"
        "   - Set status to \"completed\" when the step is done\n"
        "   - Set status to \"failed\" if the step encounters an error\n"
        "   - Set status to \"skipped\" if the step is no longer needed\n"
        "4. If rejected, ask the user what changes they would like to the plan");
    return isPlanMode ? activeOpening + howTo + activeClosing : agentOpening + howTo + agentClosing;
}

} // namespace tandro::systemPromptTexts
