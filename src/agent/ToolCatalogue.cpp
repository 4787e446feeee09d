// The built-in tools' definitions and parameters, and their display names and icons.
#include "agent/ToolCatalogue.h"

#include "agent/MCPToolConversion.h"
#include "agent/ToolNames.h"

#include <algorithm>

namespace tandro {

namespace {

using Property = ToolDefinition::ParameterProperty;
using Item = ToolDefinition::ParameterItem;

// Defines the tools offered to models and answers lookups of their display names and icons. Small
// builders assemble each definition, makeBuiltInTools puts them in a fixed order, and
// ToolCatalogue::builtInTools keeps the finished list in a static that the other lookups read.
// Names and icons for the interface sit in a separate table, displayRows, tied to the definitions
// by the function name alone. A new tool therefore needs an entry in both places, or it is shown
// with a capitalised raw name and the generic icon.
Property param(QString type, QString description)
{
    Property p;
    p.type = std::move(type);
    p.description = std::move(description);
    return p;
}

// An array needs its element type as well, which goes into items: arrayParam("string", …) gives
// the type "array" with "string" items.
Property arrayParam(QString itemType, QString description)
{
    Property p = param(QStringLiteral("array"), std::move(description));
    p.items = Item{std::move(itemType)};
    return p;
}

// The names in required must be spelled like keys of properties. They are matched as plain strings
// later, when ToolParameter::make decides whether a parameter is required.
ToolDefinition tool(QString name, QString description, QMap<QString, Property> properties, QStringList required)
{
    ToolDefinition def;
    def.type = QStringLiteral("function");
    def.function.name = std::move(name);
    def.function.description = std::move(description);
    def.function.parameters.type = QStringLiteral("object");
    // Assigning the map fills the optional even when the map is empty, so a tool without
    // parameters still carries an empty property map. QMap sorts by key, so the order in which
    // properties are written below is lost: "limit" comes before "query".
    def.function.parameters.properties = std::move(properties);
    def.function.parameters.required = std::move(required);
    return def;
}

// The order of the append calls is the order of the list, which the settings store keeps when it
// filters the list. The descriptions are read by the model, so their wording steers when it picks
// a tool. The first non-blank line also becomes the summary on the settings page through
// Tool::firstDescriptionLine and has to make sense alone.
QList<ToolDefinition> makeBuiltInTools()
{
    const QString string = QStringLiteral("string");
    const QString integer = QStringLiteral("integer");
    QList<ToolDefinition> tools;

    tools.append(tool(
        tool_names::fileTree.toString(),
        QStringLiteral("This function returns all the files in the project in the form of a file tree.\n"
                       "\n"
                       "Useful for knowing how the project is structured.\n"
                       "\n"
                       "This is what the response looks like:\n"
                       "\n"
                       "/full/path/to/folder/[file1.ext|file2.ext|file3.ext…]\n"
                       "/full/path/to/folder/subfolder/[file4.ext|file5.ext|file6.ext…]\n"
                       "…\n"
                       "\n"
                       "Each file name inside the bracket represents one file. Meaning, the path for file2.ext would "
                       "be: /full/path/to/folder/file2.ext"),
        {}, {}));

    // The default of 5 results is stated only in the description. The definition sets no default
    // value, so the code that runs the tool has to apply the same number.
    tools.append(tool(
        tool_names::semanticSearch.toString(),
        QStringLiteral("Search the codebase semantically using AI embeddings to find relevant code.\n"
                       "\n"
                       "This tool uses vector embeddings to understand the semantic meaning of your search query and "
                       "finds code that is conceptually related, not just keyword matches:\n"
                       "- Find code by functionality rather than exact keywords\n"
                       "- Discover similar implementations\n"
                       "- Locate relevant functions and classes by description\n"
                       "- Understand code relationships and patterns\n"
                       "- Get contextually relevant code snippets\n"
                       "\n"
                       "IMPORTANT: This tool requires the project to be indexed first. If you get an error saying the "
                       "project is not indexed, ask the user to index the project using the UI.\n"
                       "\n"
                       "Use this when you need to find code based on what it does rather than what it's called. More "
                       "powerful than grep_project for conceptual searches.\n"
                       "\n"
                       "Keywords that should trigger this tool: \"find code that\", \"where is the logic for\", "
                       "\"similar to\", \"code that handles\", \"functionality\", \"semantically\", \"conceptually\"."),
        {{QStringLiteral("query"),
          param(string, QStringLiteral("Natural language description of what code you're looking for (e.g., 'code "
                                       "that handles user authentication', 'functions that process payment data')"))},
         {QStringLiteral("limit"), param(integer, QStringLiteral("Maximum number of results to return (default: 5)"))}},
        {QStringLiteral("query")}));

    // The description names two other tools as plain text, not through the tool_names constants,
    // so renaming either of those tools means editing this text too.
    tools.append(tool(
        tool_names::readFiles.toString(),
        QStringLiteral("Read the provided file paths and return their contents. Accepts an array of full paths. Use "
                       "this ONLY when you already know the exact file paths. To discover or find relevant code, "
                       "prefer semantic_search or grep_project first."),
        {{QStringLiteral("file_paths"), arrayParam(string, QStringLiteral("Array of file paths to read"))}},
        {QStringLiteral("file_paths")}));

    // One query may hold several patterns: the example "ChatView|chat.*view" searches for either
    // of two. Unlike semantic_search, no default for limit is told to the model.
    tools.append(tool(
        tool_names::grepProject.toString(),
        QStringLiteral("Search for keywords in the project using a regular expression or multiple '|' separated "
                       "regexes. Optionally set a limit on matches.\n"
                       "\n"
                       "e.g.: query=\"ChatView|chat.*view\"\n"
                       "\n"
                       "This will return code snippets across the project that include those key search terms."),
        {{QStringLiteral("query"),
          param(string, QStringLiteral("Search query (regex or multiple regexes separated by |)"))},
         {QStringLiteral("limit"), param(integer, QStringLiteral("Maximum number of matches to return"))}},
        {QStringLiteral("query")}));

    // The keys are the argument names the model sends back, so the code running the tool must read
    // "shell" and "working_dir" exactly. Only "shell" is sure to be asked for.
    tools.append(tool(
        tool_names::executeCommand.toString(),
        QStringLiteral("Execute a shell command in the specified working directory. Use with caution."),
        {{QStringLiteral("shell"), param(string, QStringLiteral("The shell command to execute"))},
         {QStringLiteral("working_dir"),
          param(string, QStringLiteral("Working directory (optional, defaults to project root)"))}},
        {QStringLiteral("shell")}));

    // There is a property but no required name, so a call without arguments is valid.
    tools.append(tool(
        tool_names::compileApp.toString(),
        QStringLiteral("You can compile the project to see if the applied suggestions & files work as intended. The "
                       "system will return any compilation errors, if they exist.\n"
                       "\n"
                       "If no scheme is provided, the system will automatically discover and use the first available "
                       "scheme in the project."),
        {{QStringLiteral("scheme"),
          param(string, QStringLiteral("The Xcode scheme to compile (optional, will auto-discover if not provided)"))}},
        {}));

    tools.append(tool(
        tool_names::runApp.toString(),
        QStringLiteral("Once you compile the app and verify that it builds successfully, you can run the app.\n"
                       "\n"
                       "This will switch to Xcode and run with Cmd+R. You have no control over what happens with it "
                       "afterwards.\n"
                       "\n"
                       "Run the application in the simulator."),
        {}, {}));

    tools.append(tool(
        tool_names::analyzeBuildErrors.toString(),
        QStringLiteral("Analyzes build error output from xcodebuild and extracts structured information:\n"
                       "- Error types (compilation, linking, missing files, syntax errors, etc.)\n"
                       "- File paths and line numbers where errors occur\n"
                       "- Specific error messages and suggestions\n"
                       "- Categorization by severity and fixability\n"
                       "\n"
                       "Returns a JSON structure with categorized errors and suggested fixes."),
        {{QStringLiteral("error_output"), param(string, QStringLiteral("Raw build error output from xcodebuild command"))}},
        {QStringLiteral("error_output")}));

    tools.append(tool(
        tool_names::saveMemory.toString(),
        QStringLiteral("Save a memory/note for future reference in this conversation or future sessions.\n"
                       "\n"
                       "Use this tool to remember important information that the user wants you to recall later:\n"
                       "- User preferences (coding style, naming conventions, etc.)\n"
                       "- Project-specific information and context\n"
                       "- Important decisions and their rationale\n"
                       "- Technical notes and documentation\n"
                       "- Recurring patterns or configurations\n"
                       "\n"
                       "Memories are persistent and will be available in future conversations about the same "
                       "project.\n"
                       "\n"
                       "Keywords that should trigger this tool: \"remember\", \"save this\", \"note that\", \"keep in "
                       "mind\", \"don't forget\"."),
        {{QStringLiteral("title"),
          param(string, QStringLiteral("A short, descriptive title for the memory (e.g., 'User prefers tabs over "
                                       "spaces')"))},
         {QStringLiteral("content"),
          param(string, QStringLiteral("The full content of the memory - detailed information to remember"))},
         {QStringLiteral("tags"),
          arrayParam(string, QStringLiteral("Optional tags to categorize the memory for easier retrieval"))}},
        {QStringLiteral("title"), QStringLiteral("content")}));

    // arrayParam records only that each step is an "object". The inner keys "title" and "detail"
    // are told to the model in prose.
    tools.append(tool(
        tool_names::createPlan.toString(),
        QStringLiteral("Create a structured execution plan for multi-step tasks. The plan will be shown to the user "
                       "for approval before any code changes are made.\n"
                       "\n"
                       "Use this tool when:\n"
                       "- The task requires 3 or more distinct steps\n"
                       "- Complex modifications across multiple files\n"
                       "- The user would benefit from reviewing the approach before execution\n"
                       "\n"
                       "After the plan is approved, use update_plan_step to report progress on each step."),
        {{QStringLiteral("title"),
          param(string, QStringLiteral("A concise title for the plan (e.g., 'Refactor authentication module')"))},
         {QStringLiteral("steps"),
          arrayParam(QStringLiteral("object"), QStringLiteral("Ordered list of steps to execute. Each step has a "
                                                              "'title' (required) and optional 'detail'."))}},
        {QStringLiteral("title"), QStringLiteral("steps")}));

    // Built apart from the call below because param has no argument for allowed values. The four
    // values must agree with those explained in the tool's description.
    Property status = param(string, QStringLiteral("New status for the step"));
    status.enumValues = QStringList{QStringLiteral("in_progress"), QStringLiteral("completed"),
                                    QStringLiteral("failed"), QStringLiteral("skipped")};
    // Steps are counted from 1, so step_number 1 means the element at index 0 of a step list.
    tools.append(tool(
        tool_names::updatePlanStep.toString(),
        QStringLiteral("Update the status of a step in the current execution plan. Call this to report progress as "
                       "you work through each step.\n"
                       "\n"
                       "Status values:\n"
                       "- \"in_progress\": Step is currently being worked on\n"
                       "- \"completed\": Step finished successfully\n"
                       "- \"failed\": Step encountered an error\n"
                       "- \"skipped\": Step was not needed"),
        {{QStringLiteral("step_number"), param(integer, QStringLiteral("The 1-based step number to update"))},
         {QStringLiteral("status"), status}},
        {QStringLiteral("step_number"), QStringLiteral("status")}));

    return tools;
}

// Holds views and pointers to literals instead of QStrings, so the table can be constexpr. The
// pointers must end in a null character, since QString::fromUtf16 is called without a length.
struct DisplayRow {
    QStringView name;
    const char16_t *displayName;
    const char16_t *icon;
};

// Rows are found by name, so their order is free and differs from that of the definitions. A tool
// without a row still works, but "file_tree" would then show as "File_tree".
constexpr DisplayRow displayRows[] = {
    {tool_names::fileTree, u"File Tree", u"folder.fill"},
    {tool_names::readFiles, u"Read Files", u"doc.text.fill"},
    {tool_names::grepProject, u"Grep Project", u"magnifyingglass"},
    {tool_names::executeCommand, u"Execute Command", u"terminal.fill"},
    {tool_names::compileApp, u"Compile App", u"hammer.fill"},
    {tool_names::runApp, u"Run App", u"play.fill"},
    {tool_names::analyzeBuildErrors, u"Analyze Build Errors", u"exclamationmark.triangle.fill"},
    {tool_names::semanticSearch, u"Semantic Search", u"sparkles.rectangle.stack.fill"},
    {tool_names::saveMemory, u"Save Memory", u"brain.fill"},
    {tool_names::createPlan, u"Create Plan", u"list.bullet.clipboard"},
    {tool_names::updatePlanStep, u"Update Plan Step", u"list.bullet.clipboard"},
};

// Compares whole code points; the three numeric ones are the Unicode next-line, line-separator and
// paragraph-separator characters. Underscore and hyphen do not separate, so a snake_case name
// counts as one word.
bool isWordSeparator(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85
        || c == 0x2028 || c == 0x2029;
}

} // namespace

// The static is built on the first call, and C++ makes that initialisation thread-safe. The list
// is never changed afterwards, so references to its elements stay valid while the program runs.
const QList<ToolDefinition> &ToolCatalogue::builtInTools()
{
    static const QList<ToolDefinition> tools = makeBuiltInTools();
    return tools;
}

namespace {
// The name must be one that makeBuiltInTools adds: Q_ASSERT checks this in debug builds only, and
// the iterator is dereferenced right after. The result refers into the shared list and is not a
// copy.
const ToolDefinition &builtInTool(QStringView name)
{
    const QList<ToolDefinition> &tools = ToolCatalogue::builtInTools();
    const auto found = std::find_if(tools.cbegin(), tools.cend(),
                                    [name](const ToolDefinition &tool) { return tool.function.name == name; });
    Q_ASSERT(found != tools.cend());
    return *found;
}
} // namespace

const ToolDefinition &ToolCatalogue::createPlanTool()
{
    return builtInTool(tool_names::createPlan);
}

const ToolDefinition &ToolCatalogue::updatePlanStepTool()
{
    return builtInTool(tool_names::updatePlanStep);
}

ToolCatalogue::DisplayInfo ToolCatalogue::displayInfo(const ToolDefinition &definition)
{
    const QString &name = definition.function.name;
    for (const DisplayRow &row : displayRows) {
        if (name == row.name)
            return {QString::fromUtf16(row.displayName), QString::fromUtf16(row.icon)};
    }
    // Taken for definitions without a row. For example, "web_search" gives "Web_search", since the
    // underscore does not start a new word.
    return {capitalized(name), QStringLiteral("wrench.and.screwdriver")};
}

// The prefix test comes first, so a name such as "mcp_tool" goes to the tool-server formatting
// without a catalogue search. Otherwise "read_files" is found and gives "Read Files", while
// "web_search" is not in the catalogue and gives "Web_search".
QString ToolCatalogue::displayName(const QString &toolName)
{
    if (toolName.startsWith(u"mcp_"))
        return MCPToolConversion::formatMCPToolName(toolName);
    for (const ToolDefinition &def : builtInTools()) {
        if (def.function.name == toolName)
            return displayInfo(def).displayName;
    }
    return capitalized(toolName);
}

// Separators are copied as they are, so spacing is kept: "run  MY app" becomes "Run  My App". An
// empty text gives an empty result.
QString ToolCatalogue::capitalized(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool atWordStart = true;
    // Works on code points, not UTF-16 units, so a character stored as a surrogate pair is
    // converted as a whole.
    const auto codePoints = text.toUcs4();
    for (const char32_t c : codePoints) {
        // Case is changed on a string, not a single character, because upper-casing can lengthen
        // the text: "ß" becomes "SS". The reserved size above is therefore only an estimate.
        const QString one = QString::fromUcs4(&c, 1);
        if (isWordSeparator(c)) {
            out += one;
            atWordStart = true;
        } else if (atWordStart) {
            // Any non-separator ends the word start, letter or not: "3D" becomes "3d" and "(abc"
            // stays "(abc".
            out += one.toUpper();
            atWordStart = false;
        } else {
            out += one.toLower();
        }
    }
    return out;
}

} // namespace tandro
