// Reading, switching and seeding the per-tool switch rows.
#include "store/ToolSettingsRepository.h"

#include "platform/sqlite/ModelContext.h"

namespace tandro {

using namespace persistence;

// The id is taken by value, so the coroutine frame holds its own copy for as long as the task
// lives.
QCoro::Task<std::optional<ToolSettingsEntity>> ToolSettingsSwiftDataRepository::getToolSetting(QString toolId)
{
    const auto rows = m_context.fetch<ToolSettingsEntity>({equals("toolId", toolId), {}, std::nullopt});
    if (rows.isEmpty())
        co_return std::nullopt;
    // The fetch asks for no sort order, so if several rows shared the id, which one comes first is
    // not fixed here.
    co_return rows.first();
}

QCoro::Task<QList<ToolSettingsEntity>> ToolSettingsSwiftDataRepository::getAllToolSettings()
{
    co_return m_context.fetch<ToolSettingsEntity>({{}, {{"createdAt", SortOrder::forward}}, std::nullopt});
}

// Switches one tool, making its row on first use; an existing row keeps its other fields.
QCoro::Task<void> ToolSettingsSwiftDataRepository::updateToolSetting(QString toolId, bool enabled)
{
    ModelContext::OwnChanges own(m_context);
    auto row = co_await getToolSetting(toolId);
    if (row) {
        row->isEnabled = enabled;
        row->lastToggled = m_clock.now();
        // The row is a local copy, so the new values reach the context only through this call.
        m_context.update(*row);
    } else {
        m_context.insert(ToolSettingsEntity::make(toolId, enabled, m_clock.now()));
    }
    m_context.save();
}

// Switches on every stored row, even one whose id is not in toolIds, then adds rows for ids that
// have none. With A stored and toolIds A, B, B, A is updated and B inserted once.
QCoro::Task<void> ToolSettingsSwiftDataRepository::enableAllTools(QStringList toolIds)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = co_await getAllToolSettings();
    QSet<QString> stored;
    for (auto row : rows) {
        stored.insert(row.toolId);
        row.isEnabled = true;
        row.lastToggled = m_clock.now();
        m_context.update(row);
    }
    for (const QString &id : toolIds) {
        if (stored.contains(id))
            continue;
        // Recording the new id keeps a repeat later in toolIds from inserting a second row.
        stored.insert(id);
        m_context.insert(ToolSettingsEntity::make(id, true, m_clock.now()));
    }
    m_context.save();
}

// Only stored rows are switched off; a tool without a row gets none here.
QCoro::Task<void> ToolSettingsSwiftDataRepository::disableAllTools()
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = co_await getAllToolSettings();
    for (auto row : rows) {
        row.isEnabled = false;
        row.lastToggled = m_clock.now();
        m_context.update(row);
    }
    m_context.save();
}

QCoro::Task<void> ToolSettingsSwiftDataRepository::initializeToolSettings(QStringList toolIds)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = co_await getAllToolSettings();
    // A single stored row is enough to stop the seeding, so earlier choices are not overwritten,
    // and an id new to toolIds gets no row here.
    if (!rows.isEmpty())
        co_return;
    for (const QString &id : toolIds)
        m_context.insert(ToolSettingsEntity::make(id, true, m_clock.now()));
    m_context.save();
}

QCoro::Task<void> ToolSettingsSwiftDataRepository::migrateFromUserDefaults(QSet<QString> enabledToolIds,
                                                                           QStringList allToolIds)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = co_await getAllToolSettings();
    if (!rows.isEmpty())
        co_return;
    // The full list decides which rows exist, the set only their state: with A enabled out of A
    // and B, A is stored on and B off. An id found only in the set is dropped.
    for (const QString &id : allToolIds)
        m_context.insert(ToolSettingsEntity::make(id, enabledToolIds.contains(id), m_clock.now()));
    m_context.save();
}

} // namespace tandro
