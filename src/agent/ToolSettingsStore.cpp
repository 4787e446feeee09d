// Loading the tool switches, the one-time move of the old enabled list, and writes undone on failure.
#include "agent/ToolSettingsStore.h"

#include "agent/Logging.h"
#include "agent/ToolCatalogue.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Log.h"
#include "base/Text.h"

#include <QPointer>
#include <QSettings>

namespace tandro {

// Keeps the switches of the agent's tools in memory and saves changes to them. Built-in tools are
// held as a set of enabled ids stored through the repository, tool-server tools as a set of
// disabled identifiers stored in the preferences. The constructor starts load, which sets up the
// stored switches once, reads both sets and then emits loaded. A change to a built-in switch shows
// in memory first and is saved by a spawned coroutine; if saving fails, the set is read again or
// the one switch is turned back.
const QString ToolSettingsStore::enabledToolsKey = QStringLiteral("enabledTools");
const QString ToolSettingsStore::migrationCompleteKey = QStringLiteral("toolSettingsMigratedToSwiftData");
const QString ToolSettingsStore::disabledMCPToolsKey = QStringLiteral("disabledMCPTools");

namespace {

QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

// Loading runs as a coroutine, so the switches are settled only once loaded() is emitted.
ToolSettingsStore::ToolSettingsStore(std::shared_ptr<ToolSettingsSourceProtocol> repository, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
{
    spawn(load(), QStringLiteral("tool settings load"));
}

QStringList ToolSettingsStore::catalogueNames()
{
    QStringList names;
    for (const ToolDefinition &tool : ToolCatalogue::builtInTools())
        names.append(tool.function.name);
    return names;
}

// An equal set returns early, so listeners hear only of real changes.
void ToolSettingsStore::setEnabledToolIds(QSet<QString> ids)
{
    if (m_enabledToolIds == ids)
        return;
    m_enabledToolIds = std::move(ids);
    Q_EMIT enabledToolIdsChanged();
}

void ToolSettingsStore::setDisabledMCPToolIds(QSet<QString> ids)
{
    if (m_disabledMCPToolIds == ids)
        return;
    m_disabledMCPToolIds = std::move(ids);
    Q_EMIT disabledMCPToolIdsChanged();
}

QCoro::Task<void> ToolSettingsStore::load()
{
    // The store can be destroyed while the coroutine is suspended. The QPointer then turns null,
    // and the local shared pointer keeps the repository alive; after a co_await, members may be
    // used only once self has been checked.
    const QPointer<ToolSettingsStore> self(this);
    const std::shared_ptr<ToolSettingsSourceProtocol> repository = m_repository;
    const QStringList names = catalogueNames();

    const bool migrated = appPaths::openPreferences()->value(migrationCompleteKey).toBool();
    if (!migrated) {
        bool succeeded = true;
        try {
            const auto preferences = appPaths::openPreferences();
            // Tests for the key, not for a non-empty list: a stored empty list means every tool
            // was off and is carried over as such.
            if (preferences->contains(enabledToolsKey)) {
                const QSet<QString> older = toSet(preferences->value(enabledToolsKey).toStringList());
                QSet<QString> enabled;
                // Walking the current names drops ids the catalogue does not have: an old list of
                // "read_files" and "old_tool" leaves only "read_files".
                for (const QString &name : names) {
                    if (older.contains(name))
                        enabled.insert(name);
                }
                co_await repository->migrateFromUserDefaults(enabled, names);
            } else {
                co_await repository->initializeToolSettings(names);
            }
        } catch (...) {
            succeeded = false; // tried again at the next launch
            logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[TOOLS]"),
                    QStringLiteral("Setting up the tool switches failed, will retry next launch: ")
                        + errorMessage(std::current_exception()));
        }
        // Written only after the repository call has finished, so an interrupted setup runs again.
        // It touches no member and so may come before the check of self.
        if (succeeded)
            appPaths::writePreference(*appPaths::openPreferences(), migrationCompleteKey, true);
    }
    if (!self)
        co_return;

    co_await loadFlags();
    if (!self)
        co_return;

    const auto preferences = appPaths::openPreferences();
    if (preferences->contains(disabledMCPToolsKey))
        setDisabledMCPToolIds(toSet(preferences->value(disabledMCPToolsKey).toStringList()));
    // Also reached when the setup or the reading failed, as loadFlags then falls back to all tools
    // on.
    m_loaded = true;
    Q_EMIT loaded();
}

QCoro::Task<void> ToolSettingsStore::loadFlags()
{
    const QPointer<ToolSettingsStore> self(this);
    const std::shared_ptr<ToolSettingsSourceProtocol> repository = m_repository;
    QSet<QString> enabled;
    try {
        const QList<ToolSettingsEntity> rows = co_await repository->getAllToolSettings();
        // No rows at all means nothing was stored, so every tool is on. Rows that are all switched
        // off give an empty set instead.
        if (rows.isEmpty()) {
            enabled = toSet(catalogueNames());
        } else {
            for (const ToolSettingsEntity &row : rows) {
                if (row.isEnabled)
                    enabled.insert(row.toolId);
            }
        }
    } catch (...) {
        enabled = toSet(catalogueNames());
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[TOOLS]"),
                QStringLiteral("Reading the tool switches failed, every tool is on: ")
                    + errorMessage(std::current_exception()));
    }
    if (self)
        setEnabledToolIds(std::move(enabled));
}

// Walks the catalogue, not the set, so the result keeps the catalogue's order and stored ids
// unknown to it are left out.
QList<ToolDefinition> ToolSettingsStore::enabledTools() const
{
    QList<ToolDefinition> tools;
    for (const ToolDefinition &tool : ToolCatalogue::builtInTools()) {
        if (m_enabledToolIds.contains(tool.function.name))
            tools.append(tool);
    }
    return tools;
}

void ToolSettingsStore::enableAllTools()
{
    setEnabledToolIds(toSet(catalogueNames()));
    spawn(runEnableAll(), QStringLiteral("enable all tools"));
}

void ToolSettingsStore::disableAllTools()
{
    setEnabledToolIds({});
    spawn(runDisableAll(), QStringLiteral("disable all tools"));
}

QCoro::Task<void> ToolSettingsStore::runEnableAll()
{
    const QPointer<ToolSettingsStore> self(this);
    const std::shared_ptr<ToolSettingsSourceProtocol> repository = m_repository;
    // The failure is noted in a flag because C++ does not allow co_await inside a catch block.
    bool failed = false;
    try {
        co_await repository->enableAllTools(catalogueNames());
    } catch (...) {
        failed = true;
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[TOOLS]"),
                QStringLiteral("Switching every tool on failed, the stored switches are read again: ")
                    + errorMessage(std::current_exception()));
    }
    if (failed && self)
        co_await loadFlags();
}

QCoro::Task<void> ToolSettingsStore::runDisableAll()
{
    const QPointer<ToolSettingsStore> self(this);
    const std::shared_ptr<ToolSettingsSourceProtocol> repository = m_repository;
    bool failed = false;
    try {
        co_await repository->disableAllTools();
    } catch (...) {
        failed = true;
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[TOOLS]"),
                QStringLiteral("Switching every tool off failed, the stored switches are read again: ")
                    + errorMessage(std::current_exception()));
    }
    if (failed && self)
        co_await loadFlags();
}

// Unknown names are dropped before anything is changed or saved. For a known name the save starts
// even when the set already had this state.
void ToolSettingsStore::setToolEnabled(const QString &toolName, bool enabled)
{
    if (!toolExists(toolName))
        return;
    QSet<QString> ids = m_enabledToolIds;
    if (enabled)
        ids.insert(toolName);
    else
        ids.remove(toolName);
    setEnabledToolIds(std::move(ids));
    spawn(runUpdate(toolName, enabled), QStringLiteral("tool switch"));
}

// The name is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> ToolSettingsStore::runUpdate(QString toolName, bool enabled)
{
    const QPointer<ToolSettingsStore> self(this);
    const std::shared_ptr<ToolSettingsSourceProtocol> repository = m_repository;
    bool failed = false;
    try {
        co_await repository->updateToolSetting(toolName, enabled);
    } catch (...) {
        failed = true;
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[TOOLS]"),
                QStringLiteral("Saving the switch of %1 failed, it is set back: ")
                        .arg(toolName)
                    + errorMessage(std::current_exception()));
    }
    if (!failed || !self)
        co_return;
    // Reverses only this tool in the current set instead of restoring an earlier copy, so other
    // switches changed during the save are kept.
    QSet<QString> ids = m_enabledToolIds;
    if (enabled)
        ids.remove(toolName);
    else
        ids.insert(toolName);
    setEnabledToolIds(std::move(ids));
}

bool ToolSettingsStore::toolExists(const QString &toolName) const
{
    for (const ToolDefinition &tool : ToolCatalogue::builtInTools()) {
        if (tool.function.name == toolName)
            return true;
    }
    return false;
}

// The set may hold stored ids the catalogue lacks; the first test makes those count as off.
bool ToolSettingsStore::isToolEnabled(const QString &toolName) const
{
    return toolExists(toolName) && m_enabledToolIds.contains(toolName);
}

// The server id is part of the identifier, so tools of the same name on two servers have separate
// switches.
QString ToolSettingsStore::mcpToolIdentifier(const QUuid &serverId, const QString &toolName)
{
    return text::uuidText(serverId) + QLatin1Char('-') + toolName;
}

void ToolSettingsStore::setMCPToolEnabled(const QString &identifier, bool enabled)
{
    if (enabled)
        enableMCPTools({identifier});
    else
        disableMCPTools({identifier});
}

// The whole list is applied to a copy first, giving at most one signal and a single write.
void ToolSettingsStore::enableMCPTools(const QStringList &identifiers)
{
    QSet<QString> ids = m_disabledMCPToolIds;
    for (const QString &identifier : identifiers)
        ids.remove(identifier);
    setDisabledMCPToolIds(std::move(ids));
    writeDisabledMCPTools();
}

void ToolSettingsStore::disableMCPTools(const QStringList &identifiers)
{
    QSet<QString> ids = m_disabledMCPToolIds;
    for (const QString &identifier : identifiers)
        ids.insert(identifier);
    setDisabledMCPToolIds(std::move(ids));
    writeDisabledMCPTools();
}

// An identifier without an entry counts as on, so the tools of a newly added server start enabled.
bool ToolSettingsStore::isMCPToolEnabled(const QUuid &serverId, const QString &toolName) const
{
    return !m_disabledMCPToolIds.contains(mcpToolIdentifier(serverId, toolName));
}

void ToolSettingsStore::writeDisabledMCPTools()
{
    QStringList list(m_disabledMCPToolIds.cbegin(), m_disabledMCPToolIds.cend());
    // QSet has no defined order; sorting makes equal sets give the same stored list.
    list.sort();
    appPaths::writePreference(*appPaths::openPreferences(), disabledMCPToolsKey, list);
}

} // namespace tandro
