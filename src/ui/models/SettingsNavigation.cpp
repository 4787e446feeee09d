// The settings sheet's categories and options: their titles, order and the page each one opens on.
#include "ui/models/SettingsNavigation.h"

#include <array>

namespace tandro::ui {

namespace {

// Keeps the navigation's cases and titles in constant tables and answers lookups from them. An
// enum value serves as the index into its table's titles, and a variant's alternative index serves
// as its category. Declaration order in the enums, the variant, the tables and the prefixes must
// therefore agree. Lists of options, start pages and tab names are all built from these tables.
template <class E, std::size_t N> struct NavigationTable {
    std::array<E, N> cases;
    std::array<const char *, N> titles;
};

// Both rows follow the enum's declaration order. Swapping two titles still compiles but mislabels
// the pages, and a row that is too short is filled up with zero values, which leaves a null title.
constexpr NavigationTable<SettingsCategory, 6> categoryTable{
    {SettingsCategory::account, SettingsCategory::project, SettingsCategory::models, SettingsCategory::automation,
     SettingsCategory::extensions, SettingsCategory::preferences},
    {"Account", "Project", "Models", "Automation", "Extensions", "Preferences"}};
// Titles double as raw values and as the source of tab names, so rewording one also changes what
// fromRawValue accepts and what tabName returns.
constexpr NavigationTable<AccountOption, 2> accountTable{{AccountOption::profile, AccountOption::billing},
                                                         {"Profile", "Billing & Usage"}};
constexpr NavigationTable<ProjectOption, 3> projectTable{
    {ProjectOption::codeIndexing, ProjectOption::memory, ProjectOption::customPrompts},
    {"Code Indexing", "Memory", "Custom Prompts"}};
constexpr NavigationTable<ModelsOption, 2> modelsTable{{ModelsOption::chatModels, ModelsOption::customProviders},
                                                       {"Chat Models", "Custom Providers"}};
constexpr NavigationTable<AutomationOption, 2> automationTable{
    {AutomationOption::testGenerator, AutomationOption::docGenerator}, {"Test Generator", "Doc Generator"}};
constexpr NavigationTable<ExtensionsOption, 2> extensionsTable{
    {ExtensionsOption::mcpServers, ExtensionsOption::agentTools}, {"MCP Servers", "Tools"}};
constexpr NavigationTable<PreferencesOption, 3> preferencesTable{
    {PreferencesOption::privacy, PreferencesOption::shortcuts, PreferencesOption::updates},
    {"Privacy & Data", "Shortcuts", "Updates"}};

template <class E, std::size_t N> QString navigationTitle(const NavigationTable<E, N> &table, E value)
{
    // The index is unchecked, so the value must be a declared enumerator without a custom number.
    return QString::fromUtf8(table.titles[static_cast<std::size_t>(value)]);
}

// Indexed by the variant's alternative, not by the option's own value, so the order is that of
// SettingsOption.
constexpr std::array<const char *, 6> tabPrefixes{"account_",    "project_",    "models_",
                                                  "automation_", "extensions_", "preferences_"};

} // namespace

QString rawValue(SettingsCategory value) { return navigationTitle(categoryTable, value); }
QString rawValue(AccountOption value) { return navigationTitle(accountTable, value); }
QString rawValue(ProjectOption value) { return navigationTitle(projectTable, value); }
QString rawValue(ModelsOption value) { return navigationTitle(modelsTable, value); }
QString rawValue(AutomationOption value) { return navigationTitle(automationTable, value); }
QString rawValue(ExtensionsOption value) { return navigationTitle(extensionsTable, value); }
QString rawValue(PreferencesOption value) { return navigationTitle(preferencesTable, value); }

// The specializations return views into the constant tables, which live as long as the program, so
// callers may keep the spans. Together with rawValue they let fromRawValue search by title.
template <> std::span<const SettingsCategory> allCases() { return categoryTable.cases; }
template <> std::span<const AccountOption> allCases() { return accountTable.cases; }
template <> std::span<const ProjectOption> allCases() { return projectTable.cases; }
template <> std::span<const ModelsOption> allCases() { return modelsTable.cases; }
template <> std::span<const AutomationOption> allCases() { return automationTable.cases; }
template <> std::span<const ExtensionsOption> allCases() { return extensionsTable.cases; }
template <> std::span<const PreferencesOption> allCases() { return preferencesTable.cases; }

// Relies on SettingsOption listing its alternatives in the order of SettingsCategory: a
// ModelsOption has index 2, which is SettingsCategory::models.
SettingsCategory categoryOf(const SettingsOption &option) { return static_cast<SettingsCategory>(option.index()); }

QString rawValue(const SettingsOption &option)
{
    // The lambda is instantiated per alternative, and overload resolution picks the rawValue for
    // that enum.
    return std::visit([](auto value) { return rawValue(value); }, option);
}

QList<SettingsOption> settingsOptions(SettingsCategory category)
{
    QList<SettingsOption> options;
    // Takes a span of any option enum. The enum's type alone selects the variant's alternative, so
    // equal numbers from different enums stay distinct.
    const auto append = [&options](auto cases) {
        for (const auto value : cases)
            options.append(SettingsOption(value));
    };
    switch (category) {
    case SettingsCategory::account: append(allCases<AccountOption>()); break;
    case SettingsCategory::project: append(allCases<ProjectOption>()); break;
    case SettingsCategory::models: append(allCases<ModelsOption>()); break;
    case SettingsCategory::automation: append(allCases<AutomationOption>()); break;
    case SettingsCategory::extensions: append(allCases<ExtensionsOption>()); break;
    case SettingsCategory::preferences: append(allCases<PreferencesOption>()); break;
    }
    // A category outside the enumerators gives an empty list.
    return options;
}

SettingsOption initialOption(SettingsCategory category)
{
    // Preferences opens on Updates; every other category on its first option.
    if (category == SettingsCategory::preferences)
        return PreferencesOption::updates;
    // constFirst needs a non-empty list, so each category must keep at least one option.
    return settingsOptions(category).constFirst();
}

QString tabName(const SettingsOption &option)
{
    // ModelsOption::chatModels goes from "Chat Models" to "chat_models" and ends as
    // "models_chat_models". Characters other than blanks are kept, so "Privacy & Data" gives
    // "preferences_privacy_&_data".
    QString title = rawValue(option).toLower();
    title.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QString::fromLatin1(tabPrefixes[option.index()]) + title;
}

} // namespace tandro::ui
