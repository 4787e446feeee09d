// The settings sheet's two levels of navigation: six categories, each with a fixed list of pages.
#pragma once

#include "base/CaseNames.h"

#include <QList>
#include <QString>

#include <optional>
#include <span>
#include <variant>

// The settings sheet's two levels of navigation: six categories, each with a
// fixed list of options, one page per option. The raw value of a case is the
// title the sheet shows for it.
namespace tandro::ui {

enum class SettingsCategory { account, project, models, automation, extensions, preferences };
enum class AccountOption { profile, billing };
enum class ProjectOption { codeIndexing, memory, customPrompts };
enum class ModelsOption { chatModels, customProviders };
enum class AutomationOption { testGenerator, docGenerator };
enum class ExtensionsOption { mcpServers, agentTools };
enum class PreferencesOption { privacy, shortcuts, updates };

QString rawValue(SettingsCategory value);
QString rawValue(AccountOption value);
QString rawValue(ProjectOption value);
QString rawValue(ModelsOption value);
QString rawValue(AutomationOption value);
QString rawValue(ExtensionsOption value);
QString rawValue(PreferencesOption value);

// Every case in declaration order.
template <class E> std::span<const E> allCases();

// The case whose title is exactly `raw` (case-sensitive, untrimmed).
template <class E> std::optional<E> fromRawValue(const QString &raw)
{
    return caseNamed(allCases<E>(), raw, [](E value) { return rawValue(value); });
}

// One option of any category; the alternative's index is its category's.
using SettingsOption =
    std::variant<AccountOption, ProjectOption, ModelsOption, AutomationOption, ExtensionsOption, PreferencesOption>;

SettingsCategory categoryOf(const SettingsOption &option);
QString rawValue(const SettingsOption &option);
// The options of a category, in order.
QList<SettingsOption> settingsOptions(SettingsCategory category);
// The option a category starts on when the sheet opens.
SettingsOption initialOption(SettingsCategory category);
// The analytics tab name: "account_", "project_", … followed by the title in
// lower case with every blank made "_" ("account_billing_&_usage").
QString tabName(const SettingsOption &option);

// One row of the chat-model list.
struct ModelInfo {
    QString id;
    QString name;
    QString provider;
    bool isEnabled = true;
    qint64 contextSize = 0;
    QString description = QStringLiteral("No description available");
    bool isDefault = false;

    bool operator==(const ModelInfo &) const = default;
};

} // namespace tandro::ui
