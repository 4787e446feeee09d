// The built-in agent tools' names: the one place each is spelled.
#pragma once

#include <QStringView>

// The catalogue offers a tool under its name, the tool's strategy answers to
// it, and the chat driver and the views compare with it: each uses the
// constant, so a name is changed here or not at all.
namespace tandro::tool_names {

inline constexpr QStringView fileTree = u"file_tree";
inline constexpr QStringView semanticSearch = u"semantic_search";
inline constexpr QStringView readFiles = u"read_files";
inline constexpr QStringView grepProject = u"grep_project";
inline constexpr QStringView executeCommand = u"execute_command";
inline constexpr QStringView compileApp = u"compile_app";
inline constexpr QStringView runApp = u"run_app";
inline constexpr QStringView analyzeBuildErrors = u"analyze_build_errors";
inline constexpr QStringView saveMemory = u"save_memory";
// Answered by the chat driver, not by a strategy.
inline constexpr QStringView createPlan = u"create_plan";
inline constexpr QStringView updatePlanStep = u"update_plan_step";

// Strategies the catalogue does not offer: the tool-server tools' runner (for
// every "mcp_" name), and tools a caller registers itself.
inline constexpr QStringView mcpTool = u"mcp_tool";
inline constexpr QStringView searchFileNames = u"search_file_names";
inline constexpr QStringView fixBuildErrors = u"fix_build_errors";
inline constexpr QStringView webSearch = u"web_search";

} // namespace tandro::tool_names
